// The function hash: FNV-1a over the decoded instructions, with thread-pointer loads reduced to
// their destination register so that a loader's re-encoding of them still matches.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/mman.h>

#include <vector>

#include "guest_arena.h"
#include "zocpu.h"

namespace {

uint64_t fnv(const std::vector<uint8_t> &bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

// Hashes `code` placed in guest code, over `length` bytes (all of them when 0).
uint64_t hash_of(const std::vector<uint8_t> &code, uint64_t length = 0) {
  uint64_t at = place_guest(code.data(), code.size(), code.size() + 16);
  return zocpu_recomp_hash((const void *)at, length ? length : code.size());
}

struct HashCase {
  const char *what;
  std::vector<uint8_t> code;
  uint64_t length;
  std::vector<uint8_t> hashed;  // the byte stream the hash must cover
};

TEST(RecompHash, CoversTheDecodedInstructionStream) {
  const HashCase cases[] = {
      {"plain bytes of mov rax, rbx; ret", {0x48, 0x89, 0xd8, 0xc3}, 0, {0x48, 0x89, 0xd8, 0xc3}},
      {"continues with the block after a ret", {0xc3, 0x90, 0xc3}, 0, {0xc3, 0x90, 0xc3}},
      {"the last instruction counts whole when it reaches past the end", {0x48, 0x89, 0xd8, 0xc3}, 1,
       {0x48, 0x89, 0xd8}},
      {"mov rax, fs:[0] is a thread-pointer load", {0x64, 0x48, 0x8b, 0x04, 0x25, 0, 0, 0, 0, 0xc3}, 0,
       {0xf5, 0, 0xc3}},
      {"mov r13, gs:[0x28] is one, whatever the displacement",
       {0x65, 0x4c, 0x8b, 0x2c, 0x25, 0x28, 0, 0, 0, 0xc3}, 0, {0xf5, 13, 0xc3}},
      {"fs with a displacement is an ordinary load", {0x64, 0x48, 0x8b, 0x04, 0x25, 8, 0, 0, 0}, 0,
       {0x64, 0x48, 0x8b, 0x04, 0x25, 8, 0, 0, 0}},
      {"a 32-bit destination is an ordinary load", {0x64, 0x8b, 0x04, 0x25, 0, 0, 0, 0}, 0,
       {0x64, 0x8b, 0x04, 0x25, 0, 0, 0, 0}},
      {"a base register makes it an ordinary load", {0x64, 0x48, 0x8b, 0x00}, 0, {0x64, 0x48, 0x8b, 0x00}},
      {"an undecodable byte contributes itself", {0x06, 0xc3}, 0, {0x06, 0xc3}},
  };
  for (const HashCase &c : cases) EXPECT_EQ(hash_of(c.code, c.length), fnv(c.hashed)) << c.what;
}

TEST(RecompHash, EquivalentEncodingsDifferExceptForThreadPointerLoads) {
  // mov eax, ebx as 89 d8 and as 8b c3: the same instruction, different bytes, a different hash.
  EXPECT_NE(hash_of({0x89, 0xd8, 0xc3}), hash_of({0x8b, 0xc3, 0xc3}));
  // The thread pointer through fs:[0] and through gs:[0x10] into rbx: the same hash.
  EXPECT_EQ(hash_of({0x64, 0x48, 0x8b, 0x1c, 0x25, 0, 0, 0, 0, 0xc3}),
            hash_of({0x65, 0x48, 0x8b, 0x1c, 0x25, 0x10, 0, 0, 0, 0xc3}));
  // ... but not into another register.
  EXPECT_NE(hash_of({0x64, 0x48, 0x8b, 0x1c, 0x25, 0, 0, 0, 0, 0xc3}),
            hash_of({0x64, 0x48, 0x8b, 0x0c, 0x25, 0, 0, 0, 0, 0xc3}));
}

// The definition: the instructions of the blocks that start at the function and after each block.
uint64_t hash_through_blocks(uint64_t p, uint64_t end) {
  uint64_t h = 0xcbf29ce484222325ull;
  auto add = [&](uint8_t b) { h = (h ^ b) * 0x100000001b3ull; };
  while (p < end) {
    const ZoBlock *block = zocpu_block(p);
    for (uint32_t i = 0; i < block->count && p < end; i++) {
      const ZoInsn &in = block->insns[i];
      const ZoOperand &d = in.ops[0], &s = in.ops[1];
      bool tp = in.nops == 2 && zocpu_mnemonic_name(in.mnemonic) == std::string("mov") && d.kind == ZO_OP_REG &&
                d.reg_class == ZO_RC_GPR && d.size == 8 && s.kind == ZO_OP_MEM && s.size == 8 &&
                s.base == ZO_REG_NONE && s.index == ZO_REG_NONE &&
                (s.segment == ZO_SEG_GS || (s.segment == ZO_SEG_FS && s.value == 0));
      if (tp) {
        add(0xf5);
        add(d.reg);
      } else {
        for (int k = 0; k < in.length; k++) add(((const uint8_t *)p)[k]);
      }
      p += in.length;
    }
  }
  return h;
}

TEST(RecompHash, AgreesWithTheBlockWalkOverRealCode) {
  FILE *f = fopen("/usr/lib/x86_64-linux-gnu/libz.so.1", "rb");
  if (!f) GTEST_SKIP() << "no x86-64 zlib";
  std::vector<uint8_t> bytes(1 << 20);
  bytes.resize(fread(bytes.data(), 1, bytes.size(), f));
  fclose(f);
  const uint64_t base = place_guest(bytes.data(), bytes.size(), bytes.size());
  for (uint64_t at = 0; at + 1000 < bytes.size(); at += 997)
    for (uint64_t length : {1, 17, 300, 1000})
      ASSERT_EQ(zocpu_recomp_hash((const void *)(base + at), length), hash_through_blocks(base + at, base + at + length))
          << at << "+" << length;
}

TEST(RecompHash, AnInstructionCutByTheEndOfGuestCodeIsSeenAsTheDecoderSeesIt) {
  // Two mapped pages, the first registered: mov rax, [rax] split across its end.
  auto *page = (uint8_t *)mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  memset(page, 0x90, 8192);
  page[4094] = 0x48, page[4095] = 0x8b, page[4096] = 0x00;
  zocpu_add_guest_code((uint64_t)page, 4096);
  const uint64_t at = (uint64_t)page + 4090;
  EXPECT_EQ(zocpu_recomp_hash((const void *)at, 6), hash_through_blocks(at, at + 6));
  EXPECT_EQ(zocpu_recomp_hash((const void *)at, 6), fnv({0x90, 0x90, 0x90, 0x90, 0x48, 0x8b}));
}

TEST(RecompHash, EmptyRangeIsTheFnvBasis) {
  EXPECT_EQ(zocpu_recomp_hash(nullptr, 0), 0xcbf29ce484222325ull);
}

}  // namespace
