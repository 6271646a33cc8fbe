// Hand-checked edge cases of the integer interpreter and its deliberate differences from the
// hardware, on every host (the instruction bytes come from the assembled forms).
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>

#include <string>
#include <utility>
#include <vector>

#include "deliberate.h"
#include "guest_step.h"
#include "interp_ops.h"

// The deliberate-difference rows live in the global namespace, where the printer looks for this.
void PrintTo(const DeliberateCase &c, std::ostream *os) { *os << c.form; }

namespace {

using Regs = std::vector<std::pair<int, uint64_t>>;

// One instruction with its input and expected state. Registers are listed as (index, value) pairs,
// and those missing from in start at reg_default. Flags outside flags_mask are not compared, so a
// row masks out the ones that the instruction leaves undefined or that it is not about.
struct EdgeCase {
  const char *what;
  const char *form;
  Regs in;
  uint64_t flags_in;
  Regs out;  // registers not listed must keep their input value
  uint64_t flags_mask, flags_out;
};

// CTest shows each case's parameter: what it checks, not a dump of its bytes.
void PrintTo(const EdgeCase &c, std::ostream *os) { *os << c.form; }

// For div_r8, AX is 0x0107 = 263, and 263 / 10 puts the quotient 26 (0x1A) in AL and the remainder
// 3 in AH, hence 0x031A. For rcr_r8_cl, nine positions are a full turn of the nine bits made of CF
// and al, so both come back unchanged. For edge_bextr_r32, the control 0x0820 means start 32 and
// length 8, past the last bit of a 32-bit source. For lahf, SF, ZF, AF, PF, CF and bit 1 add up to
// 0xD7.
const EdgeCase kEdgeCases[] = {
    {"add al, 0x7f with al = 1 sets OF, SF and AF and keeps bits 8-63", "edge_add_al_7f",
     {{ZO_RAX, 0xABCDEF01}}, 2, {{ZO_RAX, 0xABCDEF80}}, F_ARITH, F_OF | F_SF | F_AF},
    {"adc with carry-in and an all-ones operand keeps a and sets CF", "adc_r64_r64",
     {{ZO_R9, 0x1234}, {ZO_R11, ~0ull}}, 2 | F_CF, {{ZO_R9, 0x1234}}, F_CF, F_CF},
    {"sbb with borrow-in and an all-ones operand keeps a and sets CF", "sbb_r64_r64",
     {{ZO_R9, 0x1234}, {ZO_R11, ~0ull}}, 2 | F_CF, {{ZO_R9, 0x1234}}, F_CF, F_CF},
    {"shl eax, cl with cl = 0 clears bits 32-63 and keeps every flag", "shl_r32_cl",
     {{ZO_RAX, 0xFFFFFFFF12345678}, {ZO_RCX, 0x100}}, 2 | F_ARITH, {{ZO_RAX, 0x12345678}}, 0xFFF, 2 | F_ARITH},
    {"shld with a count of 0 clears bits 32-63 of a 32-bit destination", "shld_r32_cl",
     {{ZO_RSI, 0xFFFFFFFF00000003}, {ZO_RCX, 32}}, 2, {{ZO_RSI, 3}}, F_ARITH, 0},
    {"shl by 64 with a 64-bit count mask of 0 leaves rax", "shl_r64_cl",
     {{ZO_R10, 0xFFFFFFFF12345678}, {ZO_RCX, 64}}, 2, {{ZO_R10, 0xFFFFFFFF12345678}}, F_ARITH, 0},
    {"shl edx, 1 clears bits 32-63 and shifts the top bit into CF", "shl_r32_1",
     {{ZO_RDX, 0xFFFFFFFF80000001}}, 2, {{ZO_RDX, 2}}, F_CF | F_OF | F_ZF, F_CF | F_OF},
    {"rol al, 8 leaves al and sets CF from bit 0", "rol_r8_cl",
     {{ZO_RAX, 0x1281}, {ZO_RCX, 8}}, 2, {{ZO_RAX, 0x1281}}, F_CF, F_CF},
    {"sar al by 20 fills with the sign bit", "sar_r8_cl",
     {{ZO_RAX, 0x80}, {ZO_RCX, 20}}, 2, {{ZO_RAX, 0xFF}}, F_CF | F_ZF | F_SF, F_CF | F_SF},
    {"rcr through carry at 8 bits rotates nine positions", "rcr_r8_cl",
     {{ZO_RAX, 0x01}, {ZO_RCX, 9}}, 2 | F_CF, {{ZO_RAX, 0x01}}, F_CF, F_CF},
    {"cmovz with ZF = 0 still clears bits 32-63 of the destination", "cmovz_r32",
     {{ZO_RCX, 0xFFFFFFFF00000005}, {ZO_RDX, 9}}, 2, {{ZO_RCX, 5}}, 0, 0},
    {"bsf of zero sets ZF and leaves the destination", "bsf_r32_r32",
     {{ZO_RCX, 0xFFFFFFFF12345678}, {ZO_RDI, 0xFFFFFFFF00000000}}, 2, {}, F_ZF, F_ZF},
    {"tzcnt of zero is the width with CF", "tzcnt_r32_r32",
     {{ZO_RCX, 7}, {ZO_RDI, 0xFFFFFFFF00000000}}, 2, {{ZO_RCX, 32}}, F_CF | F_ZF, F_CF},
    {"popcnt clears every other arithmetic flag", "popcnt_r64_r64",
     {{ZO_R10, 0xF0}}, 2 | F_ARITH, {{ZO_R9, 4}}, F_ARITH, 0},
    {"bextr with a start beyond the width yields 0 and ZF", "edge_bextr_r32",
     {{ZO_RAX, 5}, {ZO_RCX, ~0ull}, {ZO_RDX, 0x0820}}, 2 | F_CF, {{ZO_RAX, 0}}, F_ARITH, F_ZF},
    {"blsmsk of zero is all ones with CF", "blsmsk_r64",
     {{ZO_R10, 0}}, 2, {{ZO_R9, ~0ull}}, F_ARITH, F_CF | F_SF},
    {"neg of the most negative value overflows", "neg_r32",
     {{ZO_RDI, 0x80000000}}, 2, {{ZO_RDI, 0x80000000}}, F_ARITH, F_CF | F_OF | F_SF | F_PF},
    {"inc keeps CF", "inc_r16",
     {{ZO_RSI, 0xFFFF}}, 2 | F_CF, {{ZO_RSI, 0}}, F_ARITH, F_CF | F_ZF | F_PF | F_AF},
    {"idiv truncates toward zero and the remainder takes the dividend's sign", "idiv_r64",
     {{ZO_RAX, (uint64_t)-7}, {ZO_RDX, ~0ull}, {ZO_R11, 2}}, 2, {{ZO_RAX, (uint64_t)-3}, {ZO_RDX, ~0ull}}, 0, 0},
    {"div of a byte divides AX and keeps bits 16-63", "div_r8",
     {{ZO_RAX, 0xFFFF000000000107}, {ZO_RCX, 10}}, 2, {{ZO_RAX, 0xFFFF00000000031A}}, 0, 0},
    {"mul of bytes writes AX only", "mul_r8",
     {{ZO_RAX, 0x55000000000000F0}, {ZO_RCX, 0x10}, {ZO_RDX, 0x77}}, 2, {{ZO_RAX, 0x5500000000000F00}},
     F_CF | F_OF, F_CF | F_OF},
    {"three-operand imul reports a product that does not fit", "imul_r32_r32_i32",
     {{ZO_RDI, 0x100}}, 2, {{ZO_RCX, 0x34567800}}, F_CF | F_OF, F_CF | F_OF},
    {"xadd with one register for both operands leaves the sum", "xadd_r32_same",
     {{ZO_RAX, 0xFFFFFFFF00000005}}, 2, {{ZO_RAX, 10}}, F_ARITH, F_PF},
    {"a failed 32-bit cmpxchg zero-extends the old value into rax", "cmpxchg_r32",
     {{ZO_RAX, 0xFFFFFFFF00000001}, {ZO_RCX, 0xAAAAAAAA00000007}}, 2, {{ZO_RAX, 7}}, F_ZF, 0},
    {"lahf copies SF ZF AF PF CF and bit 1 into AH", "lahf",
     {{ZO_RAX, 0xFFFF}}, 2 | F_ARITH, {{ZO_RAX, 0xD7FF}}, F_ARITH, F_ARITH},
    {"cqo spreads the sign of rax", "cqo",
     {{ZO_RAX, 0x8000000000000000}, {ZO_RDX, 5}}, 2, {{ZO_RDX, ~0ull}}, 0, 0},
    {"cwd keeps bits 16-63 of rdx", "cwd",
     {{ZO_RAX, 0x8000}, {ZO_RDX, 0x1111111111110000}}, 2, {{ZO_RDX, 0x111111111111FFFF}}, 0, 0},
    {"bswap of a 32-bit register zero-extends", "bswap_r32",
     {{ZO_RCX, 0xFFFFFFFF11223344}}, 2, {{ZO_RCX, 0x44332211}}, 0, 0},
};

// Gives each register its own nonzero value, from 0x1000 for index 0 to 0x10FF for index 15, so a
// write to the wrong register shows up in the comparison.
uint64_t reg_default(int i) { return 0x1000 + 0x11 * (uint64_t)i; }

class EdgeCases : public testing::TestWithParam<EdgeCase> {};

// Builds the input state, derives the full expected register file from it, runs one instruction
// and compares all 16 registers, so unwanted side effects fail as well as wrong results.
TEST_P(EdgeCases, MatchHandCheckedResult) {
  const EdgeCase &c = GetParam();
  ZoCpu cpu = fresh_cpu();
  for (int i = 0; i < 16; i++) cpu.r[i] = reg_default(i);
  for (auto [reg, value] : c.in) cpu.r[reg] = value;
  cpu.flags = c.flags_in;
  // The snapshot is taken after the inputs are set and before the step; the row's outputs then
  // replace just the registers that should change.
  uint64_t expected[16];
  memcpy(expected, cpu.r, sizeof expected);
  for (auto [reg, value] : c.out) expected[reg] = value;
  const ZoInsn *insn = place_form(&cpu, c.form);
  ASSERT_NE(insn, nullptr) << c.form;
  uint64_t next = zo::step(&cpu, insn);
  // zo::step returns the next address and leaves cpu.rip at the instruction, so the sum still uses
  // the old rip. No row in the table jumps, so each one must fall through.
  EXPECT_EQ(next, cpu.rip + insn->length);
  for (int i = 0; i < 16; i++) EXPECT_EQ(cpu.r[i], expected[i]) << "register " << i;
  EXPECT_EQ(cpu.flags & c.flags_mask, c.flags_out);
}

INSTANTIATE_TEST_SUITE_P(Interp, EdgeCases, testing::ValuesIn(kEdgeCases),
                         [](const testing::TestParamInfo<EdgeCase> &info) {
                           // Test names must be unique within a suite; the row index keeps them so
                           // even if two rows use the same form.
                           return std::string(info.param.form) + "_" + std::to_string(info.index);
                         });

// ---- string instructions on a buffer ---------------------------------------------------------

struct StringBuffer {
  alignas(16) uint8_t bytes[256];
};

// Each byte holds its own index, so a stray copy to offset 64 would be visible. Both pointers must
// also stay put when the count is 0.
TEST(InterpStrings, RepMovsbWithZeroCountTouchesNothing) {
  StringBuffer b;
  for (int i = 0; i < 256; i++) b.bytes[i] = (uint8_t)i;
  ZoCpu cpu = fresh_cpu();
  cpu.r[ZO_RSI] = (uint64_t)b.bytes;
  cpu.r[ZO_RDI] = (uint64_t)b.bytes + 64;
  cpu.r[ZO_RCX] = 0;
  step_form(&cpu, "rep_movsb");
  for (int i = 0; i < 256; i++) ASSERT_EQ(b.bytes[i], (uint8_t)i);
  EXPECT_EQ(cpu.r[ZO_RSI], (uint64_t)b.bytes);
  EXPECT_EQ(cpu.r[ZO_RDI], (uint64_t)b.bytes + 64);
}

// The destination is one byte ahead of the source, so each step reads the byte that the step
// before it wrote: the value 10 spreads from index 10 through 27. A copy with memmove semantics
// would instead shift the old values 10 to 26 up by one.
TEST(InterpStrings, ForwardOverlappingRepMovsbReplicatesTheFirstByte) {
  StringBuffer b;
  for (int i = 0; i < 256; i++) b.bytes[i] = (uint8_t)i;
  ZoCpu cpu = fresh_cpu();
  cpu.r[ZO_RSI] = (uint64_t)b.bytes + 10;
  cpu.r[ZO_RDI] = (uint64_t)b.bytes + 11;
  cpu.r[ZO_RCX] = 17;
  step_form(&cpu, "rep_movsb");
  for (int i = 10; i <= 27; i++) EXPECT_EQ(b.bytes[i], 10) << i;
  EXPECT_EQ(b.bytes[28], 28);
  EXPECT_EQ(cpu.r[ZO_RCX], 0u);
  EXPECT_EQ(cpu.r[ZO_RSI], (uint64_t)b.bytes + 27);
  EXPECT_EQ(cpu.r[ZO_RDI], (uint64_t)b.bytes + 28);
}

// With DF set, rdi drops by 8 after each store. The three stores land at offsets 64, 56 and 48,
// which are q[8], q[7] and q[6], and rdi ends at 64 - 24 = 40. The neighbours q[5] and q[9] catch
// a store too many or one in the wrong direction.
TEST(InterpStrings, BackwardRepStosqFillsDownwards) {
  StringBuffer b;
  memset(b.bytes, 0, sizeof b.bytes);
  ZoCpu cpu = fresh_cpu();
  cpu.flags |= F_DF;
  cpu.r[ZO_RAX] = 0x0102030405060708;
  cpu.r[ZO_RDI] = (uint64_t)b.bytes + 64;
  cpu.r[ZO_RCX] = 3;
  step_form(&cpu, "rep_stosq");
  uint64_t q[10];
  memcpy(q, b.bytes, sizeof q);
  EXPECT_EQ(q[8], 0x0102030405060708u);
  EXPECT_EQ(q[7], 0x0102030405060708u);
  EXPECT_EQ(q[6], 0x0102030405060708u);
  EXPECT_EQ(q[5], 0u);
  EXPECT_EQ(q[9], 0u);
  EXPECT_EQ(cpu.r[ZO_RDI], (uint64_t)b.bytes + 40);
}

// The match is at index 3. The matching byte is counted too, so rcx falls from 100 to 96 and rdi
// ends one past the match. The buffer is set for its first 8 bytes only, which is enough because
// the scan ends before them.
TEST(InterpStrings, RepneScasbStopsOnTheFirstMatch) {
  StringBuffer b;
  memcpy(b.bytes, "abcdefgh", 8);
  ZoCpu cpu = fresh_cpu();
  cpu.r[ZO_RAX] = 'd';
  cpu.r[ZO_RDI] = (uint64_t)b.bytes;
  cpu.r[ZO_RCX] = 100;
  step_form(&cpu, "repne_scasb");
  EXPECT_TRUE(cpu.flags & F_ZF);
  EXPECT_EQ(cpu.r[ZO_RCX], 96u);  // four bytes examined
  EXPECT_EQ(cpu.r[ZO_RDI], (uint64_t)b.bytes + 4);
}

// Five bytes match and the sixth differs. The differing byte is consumed as well, leaving rcx at 9
// - 6 = 3. The flags come from source minus destination, so the smaller source byte sets CF.
TEST(InterpStrings, RepeCmpsbStopsOnTheFirstDifference) {
  StringBuffer b;
  memcpy(b.bytes, "same-Xame", 9);
  memcpy(b.bytes + 64, "same-Yame", 9);
  ZoCpu cpu = fresh_cpu();
  cpu.r[ZO_RSI] = (uint64_t)b.bytes;
  cpu.r[ZO_RDI] = (uint64_t)b.bytes + 64;
  cpu.r[ZO_RCX] = 9;
  step_form(&cpu, "repe_cmpsb");
  EXPECT_FALSE(cpu.flags & F_ZF);
  EXPECT_TRUE(cpu.flags & F_CF);  // 'X' < 'Y'
  EXPECT_EQ(cpu.r[ZO_RCX], 3u);
}

// ---- stack, flags and control ----------------------------------------------------------------

// User code cannot clear IF or change IOPL; the other system bits it may not set either.
// An FS or GS override moves the source of movs, lods and cmps; the destination stays es:rdi.
// (Not a real-CPU form: the sandbox cannot set the segment bases.)
TEST(InterpStrings, SegmentOverrideMovesTheSourceOnly) {
  struct Case {
    const char *name;
    uint8_t bytes[4];
    int length;
    bool gs;
  } cases[] = {
      {"fs movsb", {0x64, 0xA4}, 2, false},
      {"gs rep movsb", {0xF3, 0x65, 0xA4}, 3, true},
      {"fs lodsq", {0x64, 0x48, 0xAD}, 3, false},
      {"gs repe cmpsb", {0xF3, 0x65, 0xA6}, 3, true},
  };
  uint8_t *page = guest_page();
  for (const Case &c : cases) {
    StringBuffer b;
    // Multiplying by the odd number 7 makes all 256 bytes distinct, so data read from offset 66
    // instead of 116 cannot pass for the right data.
    for (int i = 0; i < 256; i++) b.bytes[i] = (uint8_t)(i * 7 + 1);
    memset(page, 0xCC, kGuestPageSize);
    memcpy(page + 256, c.bytes, c.length);
    // Each case writes different bytes at the same address, so the cached block must be dropped or
    // the decode of the previous case could be run again.
    zocpu_invalidate((uint64_t)page, kGuestPageSize);
    ZoCpu cpu = fresh_cpu();
    cpu.rip = (uint64_t)page + 256;
    const ZoInsn *insn = &zocpu_block(cpu.rip)->insns[0];
    // Through the segment rsi names b.bytes[116]; without it, b.bytes[66].
    const uint64_t rsi = (uint64_t)b.bytes + 66;
    (c.gs ? cpu.gs_base : cpu.fs_base) = 50;
    cpu.r[ZO_RSI] = rsi;
    cpu.r[ZO_RDI] = (uint64_t)b.bytes + 200;
    cpu.r[ZO_RCX] = 24;
    memcpy(b.bytes + 200, b.bytes + 116, 8);  // cmps finds 8 equal bytes, then a difference
    b.bytes[208] ^= 0xFF;
    zo::step(&cpu, insn);
    SCOPED_TRACE(c.name);
    // The decoded mnemonic selects the checks. Both movsb cases share a branch and are told apart
    // by the rep prefix. rsi is compared without the segment base, since the base takes part in
    // the address but is never added to the register.
    switch (insn->mnemonic) {
      case ZYDIS_MNEMONIC_MOVSB:
        if (insn->rep) {
          for (int i = 0; i < 24; i++) EXPECT_EQ(b.bytes[200 + i], b.bytes[116 + i]);
          EXPECT_EQ(cpu.r[ZO_RSI], rsi + 24);
        } else {
          EXPECT_EQ(b.bytes[200], b.bytes[116]);
          EXPECT_EQ(cpu.r[ZO_RSI], rsi + 1);
        }
        break;
      case ZYDIS_MNEMONIC_LODSQ: {
        uint64_t want;
        memcpy(&want, b.bytes + 116, 8);
        EXPECT_EQ(cpu.r[ZO_RAX], want);
        EXPECT_EQ(cpu.r[ZO_RSI], rsi + 8);
        break;
      }
      default:  // repe cmpsb: stops after the ninth byte, the first that differs
        EXPECT_EQ(cpu.r[ZO_RCX], 24u - 9u);
        EXPECT_EQ(cpu.r[ZO_RSI], rsi + 9);
        EXPECT_FALSE(cpu.flags & F_ZF);
        break;
    }
  }
}

// Popping all ones gives 0x244FD7: the arithmetic flags, TF, IF, DF, NT, AC, ID and the fixed bit
// 1. IOPL stays 0 because it was 0 before. The second pop reads 0 while IOPL is 3: the result
// 0x3202 is the kept IOPL (0x3000), the forced IF (0x200) and bit 1.
TEST(InterpStack, PopfqKeepsOnlyTheWritableFlagsWithIfSetAndIoplKept) {
  alignas(8) uint64_t stack[4] = {~0ull, 0, 0, 0};
  ZoCpu cpu = fresh_cpu();
  cpu.r[ZO_RSP] = (uint64_t)stack;
  step_form(&cpu, "popfq");
  EXPECT_EQ(cpu.flags, 0x244FD7u);
  EXPECT_EQ(cpu.r[ZO_RSP], (uint64_t)&stack[1]);
  cpu.flags = 2 | 0x3000;
  cpu.r[ZO_RSP] = (uint64_t)&stack[1];
  step_form(&cpu, "popfq");
  EXPECT_EQ(cpu.flags, 0x3202u);
}

TEST(InterpControl, CallPushesTheNextAddressAndRetPopsIt) {
  alignas(8) uint64_t stack[8] = {};
  ZoCpu cpu = fresh_cpu();
  cpu.r[ZO_RSP] = (uint64_t)&stack[4];
  const ZoInsn *call = place_form(&cpu, "call_rel32");
  uint64_t target = zo::step(&cpu, call);
  EXPECT_EQ(target, cpu.rip + 0x300);
  // The record is read here, before the next step_form overwrites the page and invalidates the
  // block it came from.
  EXPECT_EQ(stack[3], cpu.rip + call->length);
  EXPECT_EQ(cpu.r[ZO_RSP], (uint64_t)&stack[3]);
  // Replacing the pushed address proves that ret takes its target from the stack. ret then frees 8
  // bytes for the address and 0x18 for its operand, so rsp ends 0x18 above &stack[4].
  stack[3] = 0x1234;
  EXPECT_EQ(step_form(&cpu, "ret_i16"), 0x1234u);
  EXPECT_EQ(cpu.r[ZO_RSP], (uint64_t)&stack[4] + 0x18);
}

// The first loop takes rcx from 1 to 0 and falls through. The second starts at 0, wraps to all
// ones and jumps. The same record can be stepped twice because the step does not move cpu.rip.
TEST(InterpControl, LoopAndJrcxzFollowRcx) {
  ZoCpu cpu = fresh_cpu();
  cpu.r[ZO_RCX] = 1;
  const ZoInsn *loop = place_form(&cpu, "loop_rel8");
  EXPECT_EQ(zo::step(&cpu, loop), cpu.rip + loop->length);
  EXPECT_EQ(cpu.r[ZO_RCX], 0u);
  EXPECT_EQ(zo::step(&cpu, loop), cpu.rip + 0x40);
  // The low half is zero and the whole register is not, so jecxz must jump while jrcxz must fall
  // through.
  cpu.r[ZO_RCX] = 0x100000000;
  const ZoInsn *jecxz = place_form(&cpu, "jecxz_rel8");
  EXPECT_EQ(zo::step(&cpu, jecxz), cpu.rip - 0x40);
  const ZoInsn *jrcxz = place_form(&cpu, "jrcxz_rel8");
  EXPECT_EQ(zo::step(&cpu, jrcxz), cpu.rip + jrcxz->length);
}

TEST(InterpControl, LoopWithA32BitAddressCountsWithEcx) {
  ZoCpu cpu = fresh_cpu();
  cpu.r[ZO_RCX] = 0x100000001;  // ecx reaches 0 although rcx would not
  const ZoInsn *loop = place_form(&cpu, "loop_rel8_a32");
  EXPECT_EQ(zo::step(&cpu, loop), cpu.rip + loop->length);
  EXPECT_EQ(cpu.r[ZO_RCX], 0u);
  cpu.r[ZO_RCX] = 0xABCD00000000;  // ecx = 0 wraps to 0xFFFFFFFF, the upper half cleared
  EXPECT_EQ(zo::step(&cpu, loop), cpu.rip + 0x40);
  EXPECT_EQ(cpu.r[ZO_RCX], 0xFFFFFFFFu);
}

// FS and GS bases are not part of the 32-bit sum: it wraps first. (Not a real-CPU form: natively
// FS is the host's thread pointer.)
TEST(InterpAddress, A32BitAddressWrapsBeforeTheSegmentBaseIsAdded) {
  static const uint8_t mov_eax_fs_ebx[] = {0x64, 0x67, 0x8B, 0x43, 0x20};  // mov eax, fs:[ebx+0x20]
  alignas(8) static uint32_t word = 0x5EED5EED;
  uint8_t *page = guest_page();
  memset(page, 0xCC, kGuestPageSize);
  memcpy(page + 256, mov_eax_fs_ebx, sizeof mov_eax_fs_ebx);
  zocpu_invalidate((uint64_t)page, kGuestPageSize);
  ZoCpu cpu = fresh_cpu();
  cpu.rip = (uint64_t)page + 256;
  const ZoInsn *insn = &zocpu_block(cpu.rip)->insns[0];
  cpu.r[ZO_RBX] = 0xDEAD0000FFFFFFF0;  // ebx + 0x20 wraps to 0x10
  // The wrapped offset 0x10 plus this base is exactly &word. A sum that did not wrap at 32 bits
  // first would land 4 GiB higher.
  cpu.fs_base = (uint64_t)&word - 0x10;
  // Operand 1 is the memory source, operand 0 being eax. Checking the address before the step
  // separates an addressing error from a load error.
  EXPECT_EQ(zocpu_addr(&cpu, insn, &insn->ops[1]), (uint64_t)&word);
  zo::step(&cpu, insn);
  EXPECT_EQ(cpu.r[ZO_RAX], 0x5EED5EEDu);
}

// edi steps past 0xFFFFFFFF to 0, not to 4 GiB. (Not a real-CPU form: the sandbox has no memory at
// the top of the low 4 GiB.)
TEST(InterpStrings, A32BitDestinationWrapsToZeroPastTheTopOfTheLow4GiB) {
  // MAP_FIXED_NOREPLACE fails if the page is in use instead of replacing it. Kernels that do not
  // know the flag treat the address as a hint, so the result is compared with the requested
  // address rather than with MAP_FAILED.
  void *top = mmap((void *)0xFFFFF000ull, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                   -1, 0);
  if (top != (void *)0xFFFFF000ull) GTEST_SKIP() << "the page below 4 GiB is taken";
  ZoCpu cpu = fresh_cpu();
  cpu.r[ZO_RAX] = 0x5A;
  cpu.r[ZO_RDI] = 0x7700000000 | 0xFFFFFFFE;  // the upper half is not part of edi
  cpu.r[ZO_RCX] = 0x100000002;                // ecx = 2
  // The two stores hit the last two bytes of the page, at 0xFFFFFFFE and 0xFFFFFFFF. edi then
  // wraps to 0, and both registers are written back with their upper halves cleared.
  step_form(&cpu, "rep_stosb_a32");
  EXPECT_EQ(((uint8_t *)top)[4094], 0x5A);
  EXPECT_EQ(((uint8_t *)top)[4095], 0x5A);
  EXPECT_EQ(cpu.r[ZO_RDI], 0u);
  EXPECT_EQ(cpu.r[ZO_RCX], 0u);
  munmap(top, 4096);
}

// A trap handler receives the 16 general registers followed by the resume address in regs[16],
// which already points past the one-byte int3. It may change any of them. Returning 1 reports the
// trap as handled, while the 0 from declining_handler leads to the stop for an unhandled int3.
int resume_elsewhere(uint64_t *regs) {
  regs[ZO_RAX] = 0xC0FFEE;
  regs[16] += 0x20;
  return 1;
}

TEST(InterpTrap, HandledInt3CopiesRegistersBackAndResumesWhereTheHandlerSays) {
  zocpu_set_trap_handler(resume_elsewhere);
  ZoCpu cpu = fresh_cpu();
  cpu.r[ZO_RBX] = 77;
  uint64_t next = step_form(&cpu, "int3");
  // The handler stays installed beyond this cpu record, so it is removed before the checks; the
  // deliberate case for int3 without a handler depends on there being none.
  zocpu_set_trap_handler(nullptr);
  EXPECT_EQ(next, cpu.rip + 1 + 0x20);
  EXPECT_EQ(cpu.r[ZO_RAX], 0xC0FFEEu);
  EXPECT_EQ(cpu.r[ZO_RBX], 77u);
}

// ---- tables ------------------------------------------------------------------------------------

TEST(InterpTables, SixteenJumpsSetsAndMovesPerConditionInEncodingOrder) {
  zo::init_condition_tables();
  int per_kind[4] = {};
  for (uint32_t m = 0; m < zocpu_mnemonic_count(); m++) {
    // Kind 0 marks a mnemonic that is not conditional; its condition entry must then hold 0xFF,
    // since 0 is itself a valid condition.
    if (zo::kind_table[m] == 0) {
      EXPECT_EQ(zo::cc_table[m], 0xFF) << zocpu_mnemonic_name((uint16_t)m);
      continue;
    }
    per_kind[zo::kind_table[m]]++;
  }
  EXPECT_EQ(per_kind[1], 16);
  EXPECT_EQ(per_kind[2], 16);
  EXPECT_EQ(per_kind[3], 16);
  EXPECT_EQ(zo::cc_table[ZYDIS_MNEMONIC_JNLE], 15);
  EXPECT_EQ(zo::cc_table[ZYDIS_MNEMONIC_SETB], 2);
  EXPECT_EQ(zo::cc_table[ZYDIS_MNEMONIC_CMOVNP], 11);
  EXPECT_EQ(zo::kind_table[ZYDIS_MNEMONIC_CMOVS], 3);
  // Mnemonic numbers start at 0, so the count is one more than the highest value.
  EXPECT_EQ(zocpu_mnemonic_count(), (uint32_t)ZYDIS_MNEMONIC_MAX_VALUE + 1);
}

// ---- deliberate differences from the hardware ---------------------------------------------------

int declining_handler(uint64_t *) { return 0; }

class Deliberate : public testing::TestWithParam<DeliberateCase> {};

// Runs one row of kDeliberateCases. Rows with a stop message must end the process, and their
// output columns are not looked at. The other rows must complete and fall through to the next
// instruction.
TEST_P(Deliberate, GivesTheIntendedResult) {
  const DeliberateCase &c = GetParam();
  ZoCpu cpu = fresh_cpu();
  cpu.r[ZO_RAX] = c.rax;
  cpu.r[ZO_RCX] = c.rcx;
  cpu.r[ZO_RDX] = c.rdx;
  // rbx starts at kKeep in every row, so a row that expects kKeep back checks that the instruction
  // left rbx alone, while the cpuid rows expect it overwritten.
  cpu.r[ZO_RBX] = kKeep;
  const ZoInsn *insn = place_form(&cpu, c.form);
  ASSERT_NE(insn, nullptr);
  // EXPECT_EXIT runs the statement in a child process, so neither the exit with code 30 nor the
  // declining handler installed there affects this process. The message must match on stderr.
  if (c.stop) {
    EXPECT_EXIT(
        {
          if (c.declining_trap_handler) zocpu_set_trap_handler(declining_handler);
          zo::step(&cpu, insn);
        },
        testing::ExitedWithCode(30), std::string("STOP: zocpu: ") + c.stop + ": ");
    return;
  }
  // The counter's value cannot be known in advance, so it is read before and after the step, and
  // the guest's value must lie between the two.
  uint64_t before = zocpu_tsc();
  uint64_t next = zo::step(&cpu, insn);
  uint64_t after = zocpu_tsc();
  EXPECT_EQ(next, cpu.rip + insn->length);
  EXPECT_EQ(cpu.r[ZO_RBX], c.out_rbx);
  EXPECT_EQ(cpu.r[ZO_RCX], c.out_rcx);
  if (c.tsc) {
    // rdtsc and rdtscp return the counter in two 32-bit halves and clear the upper half of both
    // registers. That is checked first, because leftover high bits in rax would corrupt the joined
    // value.
    EXPECT_EQ(cpu.r[ZO_RAX] >> 32, 0u);
    EXPECT_EQ(cpu.r[ZO_RDX] >> 32, 0u);
    uint64_t t = (cpu.r[ZO_RDX] << 32) | cpu.r[ZO_RAX];
    EXPECT_LE(before, t);
    EXPECT_LE(t, after);
  } else {
    EXPECT_EQ(cpu.r[ZO_RAX], c.out_rax);
    EXPECT_EQ(cpu.r[ZO_RDX], c.out_rdx);
  }
}

INSTANTIATE_TEST_SUITE_P(Interp, Deliberate, testing::ValuesIn(kDeliberateCases),
                         [](const testing::TestParamInfo<DeliberateCase> &info) {
                           // The index is required here: cpuid, int3 and div_zero each appear in
                           // several rows and would otherwise give duplicate test names.
                           return std::string(info.param.form) + "_" + std::to_string(info.index);
                         });

}  // namespace
