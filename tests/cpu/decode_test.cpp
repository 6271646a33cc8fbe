// Guest code ranges and the block cache, with the host's disassembler as the oracle for
// instruction boundaries and block ends.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "guest_arena.h"
#include "zocpu.h"

// Checks the blocks that zocpu_block decodes and caches against an objdump listing of the same
// fixture image. Tests place a new copy of the image, find a snippet by symbol and ask for blocks
// at its addresses; the listing counts from the image base, so the base is taken off or added back
// when the two meet. Two tests map hand-written bytes instead, which must be registered with
// zocpu_add_guest_code before a block is requested. Pointers stand for identity: the same pointer
// means the cached record, another one a new decode.
TARV_GUEST_DECLARE(cpu_blocks)

namespace {

struct ListedInsn {
  int length;
  std::string text;
};

// Instruction offset -> length and text, from `objdump -d --insn-width=16` of the fixture image.
const std::map<uint64_t, ListedInsn> &listing() {
  // Parsed on the first call and kept for the process. If the file cannot be opened the map stays
  // empty, which the first test asserts against.
  static std::map<uint64_t, ListedInsn> insns = [] {
    std::map<uint64_t, ListedInsn> out;
    std::ifstream in(BLOCKS_LISTING);
    // Group 2 holds two digits and a space per byte, so its length divided by 3 is the instruction
    // length: "48 89 e5 " has 9 characters, hence 3 bytes. Lines of another shape, such as
    // headings and labels, do not match and are skipped.
    std::regex line(R"(^\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*\t?(.*)$)");
    std::string s;
    std::smatch m;
    while (std::getline(in, s))
      if (std::regex_match(s, m, line))
        out[std::stoull(m[1], nullptr, 16)] = {(int)(m[2].length() / 3), m[3]};
    return out;
  }();
  return insns;
}

// Judges by the first word of the listed text. A leading 'j' takes in the conditional and
// unconditional jumps at once; the other names also match with a "q" suffix, so "callq" counts as
// "call".
bool listed_as_block_end(const std::string &text) {
  std::string op = text.substr(0, text.find_first_of(" \t"));
  static const char *enders[] = {"call", "ret", "loop", "jrcxz", "hlt", "int3", "ud2", "syscall", "int", "(bad)"};
  if (op[0] == 'j') return true;
  for (const char *e : enders)
    if (op == e || op.rfind(std::string(e) + "q", 0) == 0) return true;
  return false;
}

struct Image {
  uint64_t base;
  uint64_t symbol(const char *name, uint64_t *size = nullptr) const {
    return guest_symbol(base, cpu_blocks_syms, cpu_blocks_sym_count, name, size);
  }
};

// A fresh copy of the fixture image, so no block of it is cached yet.
Image fresh_image() { return {place_guest(cpu_blocks_image, cpu_blocks_image_size, cpu_blocks_mem_size)}; }

TEST(BlockCache, BlocksAreCutWhereTheDisassemblerSays) {
  ASSERT_FALSE(listing().empty()) << "no objdump listing at " << BLOCKS_LISTING;
  Image img = fresh_image();
  for (const char *snippet : {"snip_operands", "snip_straight", "snip_enders", "snip_bad"}) {
    uint64_t size = 0, start = img.symbol(snippet, &size);
    ASSERT_GT(size, 0u) << snippet;
    // The loop has no step of its own: p moves on by the length of every decoded instruction, so
    // the next request starts right behind the previous block.
    for (uint64_t p = start; p < start + size;) {
      ZoBlock *b = zocpu_block(p);
      ASSERT_EQ(b->start, p);
      ASSERT_GE(b->count, 1u);
      ASSERT_LE(b->count, 64u);
      for (uint32_t i = 0; i < b->count; i++) {
        const ZoInsn &insn = b->insns[i];
        auto it = listing().find(p - img.base);
        ASSERT_NE(it, listing().end()) << snippet << ": no instruction at +" << std::hex << (p - img.base);
        EXPECT_EQ(insn.length, it->second.length) << it->second.text;
        // Mnemonic 0 is the decoder's mark for bytes it cannot decode, which objdump prints as
        // "(bad)".
        EXPECT_EQ(insn.mnemonic == 0, it->second.text.rfind("(bad)", 0) == 0) << it->second.text;
        bool last = i + 1 == b->count;
        EXPECT_EQ(insn.ends != 0, listed_as_block_end(it->second.text)) << it->second.text;
        // An ender may stand only in last place. A block whose last instruction is no ender must
        // have been cut by the 64-instruction limit, so its count has to be exactly 64.
        if (!last) {
          EXPECT_FALSE(insn.ends) << it->second.text;
        } else if (!insn.ends) {
          EXPECT_EQ(b->count, 64u) << "a block ends early at " << it->second.text;
        }
        p += insn.length;
      }
    }
  }
}

TEST(BlockCache, OperandFieldsOfEachKind) {
  Image img = fresh_image();
  uint64_t at = img.symbol("snip_operands");
  ZoBlock *b = zocpu_block(at);
  // The whole snippet is one block, so in[n] below is its instruction n counted from 0. The checks
  // depend on the order of instructions in the fixture.
  ASSERT_EQ(b->count, 18u);
  const ZoInsn *in = b->insns;
  // Compares the address parts but not the operand size, which is checked separately where it
  // matters. A negative displacement is expected as its 64-bit two's complement, so adding it
  // wraps to the lower address.
  auto mem = [](const ZoOperand &o, int kind, int base, int index, int scale, uint64_t value, int seg) {
    EXPECT_EQ(o.kind, kind);
    EXPECT_EQ(o.base, base);
    EXPECT_EQ(o.index, index);
    EXPECT_EQ(o.scale, scale);
    EXPECT_EQ(o.value, value);
    EXPECT_EQ(o.segment, seg);
  };
  auto reg = [](const ZoOperand &o, int cls, int r, int size, int high8) {
    EXPECT_EQ(o.kind, ZO_OP_REG);
    EXPECT_EQ(o.reg_class, cls);
    EXPECT_EQ(o.reg, r);
    EXPECT_EQ(o.size, size);
    EXPECT_EQ(o.high8, high8);
  };
  // mov eax, [rbx + rcx*4 + 0x10]
  EXPECT_EQ(in[0].width, 4);
  EXPECT_EQ(in[0].nops, 2);
  reg(in[0].ops[0], ZO_RC_GPR, ZO_RAX, 4, 0);
  mem(in[0].ops[1], ZO_OP_MEM, ZO_RBX, ZO_RCX, 4, 0x10, ZO_SEG_NONE);
  EXPECT_EQ(in[0].ops[1].size, 4);
  EXPECT_EQ(in[0].ops[2].kind, ZO_OP_NONE);
  // lea rdx, [rip + 0x20]
  reg(in[1].ops[0], ZO_RC_GPR, ZO_RDX, 8, 0);
  // lea yields the address itself, hence ZO_OP_ADDR instead of ZO_OP_MEM. The displacement stays
  // 0x20 as written, without the instruction length, unlike the branch immediate at the end of
  // this test.
  mem(in[1].ops[1], ZO_OP_ADDR, ZO_BASE_RIP, ZO_REG_NONE, 1, 0x20, ZO_SEG_NONE);
  // add al, 0x7f
  reg(in[2].ops[0], ZO_RC_GPR, ZO_RAX, 1, 0);
  EXPECT_EQ(in[2].ops[1].kind, ZO_OP_IMM);
  EXPECT_EQ(in[2].ops[1].value, 0x7fu);
  EXPECT_EQ(in[2].flags_written, F_ARITH);
  // mov ah, bl
  reg(in[3].ops[0], ZO_RC_GPR, 0, 1, 1);
  // ah above is register 0 with high8 set, not a register number of its own; bl is the low byte,
  // so its high8 is 0.
  reg(in[3].ops[1], ZO_RC_GPR, ZO_RBX, 1, 0);
  // fs:[0], gs:[0x28]
  mem(in[4].ops[1], ZO_OP_MEM, ZO_REG_NONE, ZO_REG_NONE, 1, 0, ZO_SEG_FS);
  mem(in[5].ops[1], ZO_OP_MEM, ZO_REG_NONE, ZO_REG_NONE, 1, 0x28, ZO_SEG_GS);
  // movzx r9d, word [r13]
  reg(in[6].ops[0], ZO_RC_GPR, ZO_R9, 4, 0);
  mem(in[6].ops[1], ZO_OP_MEM, ZO_R13, ZO_REG_NONE, 1, 0, ZO_SEG_NONE);
  EXPECT_EQ(in[6].ops[1].size, 2);
  // mov byte [rsp - 8], 0x5a
  mem(in[7].ops[0], ZO_OP_MEM, ZO_RSP, ZO_REG_NONE, 1, (uint64_t)-8, ZO_SEG_NONE);
  EXPECT_EQ(in[7].ops[0].size, 1);
  EXPECT_EQ(in[7].ops[1].value, 0x5au);
  // fld st(1): an x87 register operand numbered 1
  bool st1 = false;
  // Searches all operands, so the test does not depend on the position at which the decoder lists
  // st(1).
  for (int i = 0; i < in[8].nops; i++)
    st1 |= in[8].ops[i].reg_class == ZO_RC_X87 && in[8].ops[i].reg == 1;
  EXPECT_TRUE(st1);
  // mov ax, ds
  EXPECT_EQ(in[9].ops[1].reg_class, ZO_RC_OTHER);
  // vaddps ymm0, ymm1, [rax]
  EXPECT_EQ(in[10].vex, 1);
  // vlen counts bytes: 32 for a ymm register.
  EXPECT_EQ(in[10].vlen, 32);
  reg(in[10].ops[0], ZO_RC_VEC, 0, 32, 0);
  reg(in[10].ops[1], ZO_RC_VEC, 1, 32, 0);
  mem(in[10].ops[2], ZO_OP_MEM, ZO_RAX, ZO_REG_NONE, 1, 0, ZO_SEG_NONE);
  // movdqa xmm1, xmm2
  EXPECT_EQ(in[11].vex, 0);
  reg(in[11].ops[0], ZO_RC_VEC, 1, 16, 0);
  reg(in[11].ops[1], ZO_RC_VEC, 2, 16, 0);
  // prefixes
  EXPECT_EQ(in[12].lock, 1);
  EXPECT_EQ(in[13].rep, 1);
  EXPECT_EQ(in[13].repne, 0);
  EXPECT_EQ(in[14].repne, 1);
  EXPECT_EQ(in[14].rep, 0);
  // flag masks
  EXPECT_EQ(in[15].flags_read, 0);
  EXPECT_EQ(in[15].flags_written, F_ARITH);
  EXPECT_EQ(in[16].flags_read, F_CF);
  // jne: the relative immediate includes the length, so target = address + value
  uint64_t jne_at = at;
  // Adding the lengths of the 17 instructions before it gives the address of the jne.
  for (int i = 0; i < 17; i++) jne_at += in[i].length;
  EXPECT_TRUE(in[17].ends);
  EXPECT_EQ(in[17].ops[0].kind, ZO_OP_IMM);
  // This jne targets the instruction right behind it, so its value equals its own length: with a
  // 2-byte encoding the stored displacement is 0 and the value 2.
  EXPECT_EQ(jne_at + in[17].ops[0].value, jne_at + in[17].length);
  for (uint32_t i = 0; i < b->count; i++) EXPECT_EQ(b->insns[i].ends, i == 17);
}

TEST(BlockCache, StraightRunIsCutAfter64Instructions) {
  Image img = fresh_image();
  uint64_t at = img.symbol("snip_straight");
  ZoBlock *first = zocpu_block(at);
  ASSERT_EQ(first->count, 64u);
  // The block stops because it is full, not because of a branch, so its last instruction must not
  // be marked as an end.
  EXPECT_FALSE(first->insns[63].ends);
  uint64_t next = at;
  // No instruction follows in the record, so the address to go on from is the start plus all 64
  // lengths.
  for (uint32_t i = 0; i < 64; i++) next += first->insns[i].length;
  ZoBlock *second = zocpu_block(next);
  EXPECT_EQ(second->count, 7u);  // six more adds and the ret
  EXPECT_TRUE(second->insns[6].ends);
}

TEST(BlockCache, UndecodableByteIsALengthOneBlockEnd) {
  Image img = fresh_image();
  uint64_t at = img.symbol("snip_bad");
  ZoBlock *b = zocpu_block(at);
  // Two decodable instructions, then the bad byte, which closes the block.
  ASSERT_EQ(b->count, 3u);
  EXPECT_EQ(b->insns[2].mnemonic, 0);
  EXPECT_EQ(b->insns[2].length, 1);
  EXPECT_TRUE(b->insns[2].ends);
  // A request for the bad byte itself still returns a block, holding just the undecodable entry.
  ZoBlock *alone = zocpu_block(at + b->insns[0].length + b->insns[1].length);
  ASSERT_EQ(alone->count, 1u);
  EXPECT_EQ(alone->insns[0].mnemonic, 0);
}

TEST(BlockCache, RequestInsideACachedBlockDecodesAnOverlappingBlock) {
  Image img = fresh_image();
  uint64_t at = img.symbol("snip_straight");
  ZoBlock *whole = zocpu_block(at);
  uint64_t blocks0, insns0, blocks1, insns1;
  // Only differences of the counters are compared, since earlier tests in the same run may have
  // decoded blocks too.
  zocpu_decode_stats(&blocks0, &insns0);
  ZoBlock *inner = zocpu_block(at + whole->insns[0].length);
  zocpu_decode_stats(&blocks1, &insns1);
  EXPECT_NE(inner, whole);
  EXPECT_EQ(inner->start, at + whole->insns[0].length);
  EXPECT_EQ(blocks1, blocks0 + 1);
  // The inner block is decoded in full and shares nothing with the outer one: of the 70
  // instructions left after the first, it takes 64.
  EXPECT_EQ(insns1, insns0 + inner->count);
  EXPECT_EQ(zocpu_block(at), whole);  // cached: the same record again
}

TEST(BlockCache, InvalidationRemovesEveryBlockHoldingTheAddress) {
  Image img = fresh_image();
  uint64_t at = img.symbol("snip_straight");
  ZoBlock *whole = zocpu_block(at);
  uint64_t second_insn = at + whole->insns[0].length;
  uint64_t x = second_insn + whole->insns[1].length;  // the third instruction
  ZoBlock *inner = zocpu_block(second_insn);
  ZoBlock *from_x = zocpu_block(x);
  uint64_t tail_at = at;
  for (uint32_t i = 0; i < 64; i++) tail_at += whole->insns[i].length;
  ZoBlock *tail = zocpu_block(tail_at);  // starts after x and does not hold it

  zocpu_invalidate(x, 1);
  // Comparing pointers works only while unlinked records keep their memory; if it were reused, a
  // new block could get the old address and look like the cached one.
  EXPECT_NE(zocpu_block(at), whole);
  EXPECT_NE(zocpu_block(second_insn), inner);
  EXPECT_NE(zocpu_block(x), from_x);
  // A block that does not hold x must survive, so the same record comes back.
  EXPECT_EQ(zocpu_block(tail_at), tail);
  // The unlinked records stay readable for threads that still hold them.
  EXPECT_EQ(whole->start, at);
}

TEST(BlockCache, InvalidationReachesTheLongestBlockFromItsLastByteForSmallAndLargeRanges) {
  // 64 instructions of 15 bytes: the furthest a block's start can lie before a byte it holds.
  static const uint8_t nop15[15] = {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x2e, 0x0f, 0x1f, 0x84, 0, 0, 0, 0, 0};
  // 64 * 15 = 960 bytes, so the last byte of the block lies 959 bytes behind its start.
  const size_t span = 64 * sizeof nop15;
  // A range of 1 covers just byte 959 of the code; a range of 1 << 20 has the same end but starts
  // far below the mapping. Both must find a block that starts well before its last byte.
  for (uint64_t range : {uint64_t{1}, uint64_t{1} << 20}) {
    auto *code = static_cast<uint8_t *>(mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(code, MAP_FAILED);
    zocpu_add_guest_code((uint64_t)code, 8192);
    for (size_t i = 0; i < 64; i++) memcpy(code + i * sizeof nop15, nop15, sizeof nop15);
    code[span] = 0xc3;
    const uint64_t at = (uint64_t)code;
    ZoBlock *longest = zocpu_block(at);
    ASSERT_EQ(longest->count, 64u);
    ASSERT_EQ(longest->insns[63].length, 15);
    ZoBlock *after = zocpu_block(at + span);  // the ret, just past the range
    zocpu_invalidate(at + span - range, range);  // ends with the block's last byte
    EXPECT_NE(zocpu_block(at), longest) << "range " << range;
    EXPECT_EQ(zocpu_block(at + span), after) << "range " << range;
  }
}

TEST(BlockCache, DecoderNeverReadsPastTheEndOfItsRange) {
  long page = sysconf(_SC_PAGESIZE);
  auto *two = static_cast<uint8_t *>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(two, MAP_FAILED);
  // The second page is inaccessible, so a read even one byte past the registered range faults
  // instead of passing unnoticed.
  ASSERT_EQ(mprotect(two + page, page, PROT_NONE), 0);
  uint8_t *end = two + page;
  memset(two, 0x90, page);
  end[-4] = 0xc3;  // ret: complete with a 1-byte window
  end[-3] = 0x90;
  end[-2] = 0x48;  // movabs rax, imm64 needs 10 bytes, only 2 are left
  end[-1] = 0xb8;
  zocpu_add_guest_code((uint64_t)two, page);
  ZoBlock *ret = zocpu_block((uint64_t)end - 4);
  ASSERT_EQ(ret->count, 1u);
  EXPECT_EQ(ret->insns[0].length, 1);
  EXPECT_NE(ret->insns[0].mnemonic, 0);
  // The nop decodes; the cut movabs becomes a length-1 undecodable entry, not an instruction
  // completed from bytes outside the range.
  ZoBlock *cut = zocpu_block((uint64_t)end - 3);
  ASSERT_EQ(cut->count, 2u);
  EXPECT_EQ(cut->insns[1].mnemonic, 0);
  EXPECT_EQ(cut->insns[1].length, 1);
  // 0xb8 alone would begin a mov eax, imm32 of 5 bytes, with just 1 available.
  ZoBlock *last = zocpu_block((uint64_t)end - 1);
  EXPECT_EQ(last->insns[0].mnemonic, 0);
}

TEST(BlockCache, ConcurrentRequestsPublishOneBlockPerStart) {
  constexpr int kThreads = 8, kCopies = 6;
  for (int copy = 0; copy < kCopies; copy++) {
    // A new copy for every round, so the threads race for blocks that are not cached yet.
    Image img = fresh_image();
    uint64_t size, at = img.symbol("snip_straight", &size);
    std::vector<uint64_t> starts;
    for (auto &[off, insn] : listing())
      if (off >= at - img.base && off < at - img.base + size) starts.push_back(img.base + off);
    ASSERT_EQ(starts.size(), 71u);
    uint64_t blocks0, blocks1;
    zocpu_decode_stats(&blocks0, nullptr);
    // One row per thread and one column per start: the threads write to separate elements and need
    // no lock.
    std::vector<std::vector<ZoBlock *>> seen(kThreads, std::vector<ZoBlock *>(starts.size()));
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
      threads.emplace_back([&, t] {
        std::vector<size_t> order(starts.size());
        for (size_t i = 0; i < order.size(); i++) order[i] = i;
        // Threads 0 and 2 go forwards and 1 and 3 backwards; 4 to 7 shuffle with a fixed seed per
        // thread and copy, so they meet at different starts.
        if (t & 1) std::reverse(order.begin(), order.end());
        if (t >= 4) std::shuffle(order.begin(), order.end(), std::mt19937(t * 7919 + copy));
        ready.fetch_add(1);
        // Spins until all threads have arrived, so that they begin their requests together.
        while (ready.load() < kThreads) {
        }
        for (size_t i : order) seen[t][i] = zocpu_block(starts[i]);
      });
    for (auto &th : threads) th.join();
    zocpu_decode_stats(&blocks1, nullptr);
    // 71 starts must count as 71 blocks, although 8 threads made 568 requests.
    EXPECT_EQ(blocks1 - blocks0, starts.size());
    for (size_t i = 0; i < starts.size(); i++) {
      EXPECT_EQ(seen[0][i]->start, starts[i]);
      EXPECT_EQ(zocpu_block(starts[i]), seen[0][i]);
      for (int t = 1; t < kThreads; t++) EXPECT_EQ(seen[t][i], seen[0][i]);
    }
  }
}

TEST(GuestRanges, MembershipUsesHalfOpenRanges) {
  uint64_t base = fresh_image().base;
  EXPECT_TRUE(zocpu_is_guest(base));
  EXPECT_TRUE(zocpu_is_guest_code(base + 100));
  EXPECT_FALSE(zocpu_is_guest(0));
  // A function of the test program is host code and lies outside the registered ranges.
  EXPECT_FALSE(zocpu_is_guest_code((uint64_t)&listing));
}

TEST(GuestRangesDeathTest, SeventeenthRangeAborts) {
  // The statement runs in a child process, so its ranges do not stay registered for other tests.
  // They lie 4 GiB apart and cannot touch.
  EXPECT_DEATH(
      {
        for (int i = 0; i < 17; i++) zocpu_add_guest_code(0x100000000ull * (i + 1), 0x1000);
      },
      "zocpu: too many guest code ranges");
}

TEST(Decoder, MnemonicTablesFollowTheInstalledDecoder) {
  EXPECT_GE(zocpu_mnemonic_count(), 1700u);
  EXPECT_STREQ(zocpu_mnemonic_name(0), "?");
  Image img = fresh_image();
  ZoBlock *b = zocpu_block(img.symbol("snip_operands"));
  EXPECT_STREQ(zocpu_mnemonic_name(b->insns[0].mnemonic), "mov");
  EXPECT_STREQ(zocpu_mnemonic_name(b->insns[1].mnemonic), "lea");
  // Mnemonic numbers index the name table, so they must stay below its count.
  EXPECT_LT(b->insns[0].mnemonic, zocpu_mnemonic_count());
}

}  // namespace
