// Every emitter function against the cross assembler: a table of cases (registers, immediates at
// their limits, shifts, conditions), each the text an arm64 programmer would write. A mismatch
// prints both encodings through the cross disassembler.
#include <gtest/gtest.h>

#include <vector>

#include "cross_assembler.h"
#include "jit/a64.h"

using namespace zo;
using namespace zo::a64;
using namespace zo::emit_check;

namespace {

// Returns the integer rows, plus the few vector moves and counts declared beside them. The unnamed
// namespace lets the SIMD table use the same function name. Where a function takes a bool first,
// true means the 64-bit form and false the 32-bit one. Loads, stores and atomics take a size as a
// power of two instead: 0, 1, 2 and 3 are 1, 2, 4 and 8 bytes. cmp_uxt differs from both, as its
// last argument is a byte count: 1 gives uxtb and 2 gives uxth, whereas size 1 in ldr or ldapr is
// a halfword.
std::vector<Case> cases() {
  // Many rows sit at the edge of a field. Scaled load offsets end at 4095 units, so 32760 is 4095
  // * 8 and 65520 is 4095 * 16; unscaled ones run from -256 to 255, and pairs from -64 * 8 = -512
  // to 63 * 8 = 504. Branch targets are absolute addresses built from kPc, and the distance is
  // what gets encoded: b reaches -0x8000000 to 0x7fffffc, b.cond -0x100000 to 0xffffc. kPc -
  // 0x8000000 wraps below zero in uint64_t, so the emitter's subtraction has to work modulo 2^64.
  return {
      C("add x0, x1, #0", add_imm(e, true, 0, 1, 0)),
      C("add w3, w4, #4095", add_imm(e, false, 3, 4, 4095)),
      C("add x16, x23, #0x7ff000", add_imm(e, true, 16, 23, 0x7FF000)),
      C("adds x2, x19, #1", adds_imm(e, true, 2, 19, 1)),
      C("sub x23, x23, #8", sub_imm(e, true, 23, 23, 8)),
      C("subs w2, w3, #4095", subs_imm(e, false, 2, 3, 4095)),
      C("cmp x1, #0", cmp_imm(e, true, 1, 0)),
      C("cmn x1, #1", cmn_imm(e, true, 1, 1)),
      C("mov x29, sp", mov_sp(e, FP, SP)),
      C("add x17, x17, x4, lsl #4", add(e, true, 17, 17, 4, LSL, 4)),
      C("add w0, w1, w2, lsr #31", add(e, false, 0, 1, 2, LSR, 31)),
      C("adds x2, x0, x1", adds(e, true, 2, 0, 1)),
      C("sub x0, x1, x2, asr #63", sub(e, true, 0, 1, 2, ASR, 63)),
      C("subs w2, w3, w4", subs(e, false, 2, 3, 4)),
      C("cmp x21, x19, asr #63", cmp(e, true, 21, 19, ASR, 63)),
      C("cmp w0, w12, uxth", cmp_uxt(e, 0, 12, 2)),
      C("cmp w25, w3, uxtb", cmp_uxt(e, 25, 3, 1)),
      C("neg x5, x1", neg(e, true, 5, 1)),
      C("negs w2, w3", negs(e, false, 2, 3)),
      C("adc x2, x0, x1", adc(e, true, 2, 0, 1)),
      C("adcs w2, w0, w27", adcs(e, false, 2, 0, 27)),
      C("sbc x2, x0, x1", sbc(e, true, 2, 0, 1)),
      C("sbcs x2, x9, x15", sbcs(e, true, 2, 9, 15)),
      C("and x2, x0, x1", and_(e, true, 2, 0, 1)),
      C("and w2, w0, w1, ror #3", and_(e, false, 2, 0, 1, ROR, 3)),
      C("bic x2, x1, x0", bic(e, true, 2, 1, 0)),
      C("orr x2, x0, x1, lsl #8", orr(e, true, 2, 0, 1, LSL, 8)),
      C("orn w2, w0, w1", orn(e, false, 2, 0, 1)),
      C("eor x2, x0, x1", eor(e, true, 2, 0, 1)),
      C("ands w2, w0, w1", ands(e, false, 2, 0, 1)),
      C("bics x2, x1, x0", bics(e, true, 2, 1, 0)),
      C("tst x2, x2", tst(e, true, 2, 2)),
      C("mov x16, x19", mov(e, true, 16, 19)),
      C("mov w19, w19", mov(e, false, 19, 19)),
      C("mvn x2, x0", mvn(e, true, 2, 0)),
      C("and w5, w20, #31", and_imm(e, false, 5, 20, 31)),
      C("and x5, x20, #63", and_imm(e, true, 5, 20, 63)),
      C("and x0, x1, #0xfffffffffffffffe", and_imm(e, true, 0, 1, ~1ull)),
      C("orr w0, w1, #0x80000001", orr_imm(e, false, 0, 1, 0x80000001)),
      C("eor x17, x8, #0x20000000", eor_imm(e, true, 17, 8, 0x20000000)),
      C("eor x0, x0, #0x5555555555555555", eor_imm(e, true, 0, 0, 0x5555555555555555)),
      C("ands x2, x3, #0xff00", ands_imm(e, true, 2, 3, 0xFF00)),
      C("tst x16, #7", tst_imm(e, true, 16, 7)),
      C("tst x16, #1", tst_imm(e, true, 16, 1)),
      C("movz x16, #0", movz(e, true, 16, 0)),
      C("movz x16, #0xffff, lsl #48", movz(e, true, 16, 0xFFFF, 48)),
      C("movz w4, #0x100, lsl #16", movz(e, false, 4, 0x100, 16)),
      C("movn x0, #0", movn(e, true, 0, 0)),
      C("movn w0, #0x1234, lsl #16", movn(e, false, 0, 0x1234, 16)),
      C("movk x16, #0xbeef, lsl #32", movk(e, true, 16, 0xBEEF, 32)),
      C("movk w1, #1", movk(e, false, 1, 1)),
      C("sbfm x0, x1, #0, #31", sbfm(e, true, 0, 1, 0, 31)),
      C("bfm w0, w1, #8, #15", bfm(e, false, 0, 1, 8, 15)),
      C("ubfm x0, x1, #63, #62", ubfm(e, true, 0, 1, 63, 62)),
      C("lsl x2, x0, #1", lsl_imm(e, true, 2, 0, 1)),
      C("lsl w3, w0, #24", lsl_imm(e, false, 3, 0, 24)),
      C("lsl x2, x0, #63", lsl_imm(e, true, 2, 0, 63)),
      C("lsr x17, x17, #28", lsr_imm(e, true, 17, 17, 28)),
      C("lsr w2, w2, #16", lsr_imm(e, false, 2, 2, 16)),
      C("asr x21, x19, #63", asr_imm(e, true, 21, 19, 63)),
      C("asr w21, w19, #31", asr_imm(e, false, 21, 19, 31)),
      C("ubfx x4, x16, #2, #14", ubfx(e, true, 4, 16, 2, 14)),
      C("ubfx w0, w19, #8, #8", ubfx(e, false, 0, 19, 8, 8)),
      C("ubfx x3, x0, #63, #1", ubfx(e, true, 3, 0, 63, 1)),
      C("sbfx x1, x1, #0, #8", sbfx(e, true, 1, 1, 0, 8)),
      C("sbfx w1, w1, #0, #16", sbfx(e, false, 1, 1, 0, 16)),
      C("ubfiz w3, w0, #24, #8", ubfiz(e, false, 3, 0, 24, 8)),
      C("ubfiz x3, x0, #0, #64", ubfiz(e, true, 3, 0, 0, 64)),
      C("bfi x8, x17, #28, #4", bfi(e, true, 8, 17, 28, 4)),
      C("bfi x19, x0, #8, #8", bfi(e, true, 19, 0, 8, 8)),
      C("bfi x3, x21, #32, #32", bfi(e, true, 3, 21, 32, 32)),
      C("bfxil x19, x2, #0, #16", bfxil(e, true, 19, 2, 0, 16)),
      C("bfxil w0, w1, #0, #8", bfxil(e, false, 0, 1, 0, 8)),
      C("sxtw x19, w19", sxtw(e, 19, 19)),
      C("sxth w19, w19", sxth(e, false, 19, 19)),
      C("sxtb x0, w1", sxtb(e, true, 0, 1)),
      C("lsl x2, x0, x5", lslv(e, true, 2, 0, 5)),
      C("lsr w2, w0, w5", lsrv(e, false, 2, 0, 5)),
      C("asr x2, x0, x5", asrv(e, true, 2, 0, 5)),
      C("udiv x4, x3, x1", udiv(e, true, 4, 3, 1)),
      C("sdiv w4, w3, w1", sdiv(e, false, 4, 3, 1)),
      C("madd x2, x0, x1, x3", madd(e, true, 2, 0, 1, 3)),
      C("msub x5, x4, x1, x3", msub(e, true, 5, 4, 1, 3)),
      C("mul w2, w0, w1", mul(e, false, 2, 0, 1)),
      C("smull x2, w19, w1", smull(e, 2, 19, 1)),
      C("umull x2, w19, w1", umull(e, 2, 19, 1)),
      C("smulh x3, x19, x1", smulh(e, 3, 19, 1)),
      C("umulh x3, x19, x1", umulh(e, 3, 19, 1)),
      C("rbit x3, x0", rbit(e, true, 3, 0)),
      C("clz w3, w0", clz(e, false, 3, 0)),
      C("rev x19, x19", rev(e, true, 19, 19)),
      C("rev w27, w27", rev(e, false, 27, 27)),
      C("csel x19, x19, x0, eq", csel(e, true, 19, 19, 0, EQ)),
      C("csel w2, w1, w0, le", csel(e, false, 2, 1, 0, LE)),
      C("csinc x0, x1, x2, vs", csinc(e, true, 0, 1, 2, VS)),
      C("csinv x5, x5, xzr, lo", csinv(e, true, 5, 5, XZR, LO)),
      C("cset w0, hi", cset(e, false, 0, HI)),
      C("cset x4, ne", cset(e, true, 4, NE)),
      C("b .+4", b(e, kPc + 4)),
      C("b .-0x8000000", b(e, kPc - 0x8000000)),
      C("b .+0x7fffffc", b(e, kPc + 0x7FFFFFC)),
      C("bl .+0x100", bl(e, kPc + 0x100)),
      C("b.ne .+8", b_cond(e, NE, kPc + 8)),
      C("b.ls .-0x100000", b_cond(e, LS, kPc - 0x100000)),
      C("b.gt .+0xffffc", b_cond(e, GT, kPc + 0xFFFFC)),
      C("cbz w5, .+12", cbz(e, false, 5, kPc + 12)),
      C("cbnz x1, .-4", cbnz(e, true, 1, kPc - 4)),
      C("tbz w0, #0, .+16", tbz(e, 0, 0, kPc + 16)),
      C("tbnz x3, #63, .-0x8000", tbnz(e, 3, 63, kPc - 0x8000)),
      C("br x5", br(e, 5)),
      C("blr x16", blr(e, 16)),
      C("ret", ret(e)),
      C("adr x17, .", adr(e, 17, kPc)),
      C("adr x17, .-0x100000", adr(e, 17, kPc - 0x100000)),
      C("adr x0, .+0xfffff", adr(e, 0, kPc + 0xFFFFF)),
      C("str x16, [x28, #128]", str(e, 3, 16, 28, 128)),
      C("ldr x8, [x28, #776]", ldr(e, 3, 8, 28, 776)),
      C("ldr x0, [x1, #32760]", ldr(e, 3, 0, 1, 32760)),
      C("ldrb w0, [x16]", ldr(e, 0, 0, 16)),
      C("strh w1, [x16, #2]", str(e, 1, 1, 16, 2)),
      C("ldr w0, [x16, #16380]", ldr(e, 2, 0, 16, 16380)),
      C("stur x0, [x23, #-8]", stur(e, 3, 0, 23, -8)),
      C("ldur w0, [x1, #255]", ldur(e, 2, 0, 1, 255)),
      C("ldur x0, [x1, #-256]", ldur(e, 3, 0, 1, -256)),
      C("str q16, [x28, #144]", str_q(e, 16, 28, 144)),
      C("ldr q31, [x28, #624]", ldr_q(e, 31, 28, 624)),
      C("ldr q0, [x1, #65520]", ldr_q(e, 0, 1, 65520)),
      C("stp x29, x30, [sp, #-96]!", stp(e, FP, LR, SP, -96, PRE)),
      C("ldp x29, x30, [sp], #96", ldp(e, FP, LR, SP, 96, POST)),
      C("stp x19, x20, [sp, #16]", stp(e, 19, 20, SP, 16)),
      C("ldp x15, x27, [x28, #112]", ldp(e, 15, 27, 28, 112)),
      C("ldp x4, x5, [x17]", ldp(e, 4, 5, 17, 0)),
      C("ldp x0, x1, [x2, #504]", ldp(e, 0, 1, 2, 504)),
      C("stp x0, x1, [x2, #-512]", stp(e, 0, 1, 2, -512)),
      C("ldaprb w0, [x16]", ldapr(e, 0, 0, 16)),
      C("ldaprh w0, [x16]", ldapr(e, 1, 0, 16)),
      C("ldapr w0, [x16]", ldapr(e, 2, 0, 16)),
      C("ldapr x0, [x16]", ldapr(e, 3, 0, 16)),
      C("stlrb w1, [x16]", stlr(e, 0, 1, 16)),
      C("stlrh w1, [x16]", stlr(e, 1, 1, 16)),
      C("stlr w1, [x16]", stlr(e, 2, 1, 16)),
      C("stlr x2, [x16]", stlr(e, 3, 2, 16)),
      C("ldapurb w0, [x9, #-256]", ldapur(e, 0, 0, 9, -256)),
      C("ldapurh w19, [x23, #255]", ldapur(e, 1, 19, 23, 255)),
      C("ldapur w5, [x27, #-14]", ldapur(e, 2, 5, 27, -14)),
      C("ldapur x0, [x16]", ldapur(e, 3, 0, 16, 0)),
      C("stlurb w1, [x20, #1]", stlur(e, 0, 1, 20, 1)),
      C("stlurh w1, [x16, #-2]", stlur(e, 1, 1, 16, -2)),
      C("stlur w1, [x16, #100]", stlur(e, 2, 1, 16, 100)),
      C("stlur x2, [x23, #-48]", stlur(e, 3, 2, 23, -48)),
      C("ldaddalb w5, w0, [x16]", ldaddal(e, 0, 5, 0, 16)),
      C("ldaddal x1, x0, [x16]", ldaddal(e, 3, 1, 0, 16)),
      C("ldclralh w5, w0, [x16]", ldclral(e, 1, 5, 0, 16)),
      C("ldeoral w1, w0, [x16]", ldeoral(e, 2, 1, 0, 16)),
      C("ldsetal x1, x0, [x16]", ldsetal(e, 3, 1, 0, 16)),
      C("swpalb w1, w0, [x16]", swpal(e, 0, 1, 0, 16)),
      C("swpal x1, x0, [x16]", swpal(e, 3, 1, 0, 16)),
      C("casalb w0, w1, [x16]", casal(e, 0, 0, 1, 16)),
      C("casalh w0, w1, [x16]", casal(e, 1, 0, 1, 16)),
      C("casal w0, w1, [x16]", casal(e, 2, 0, 1, 16)),
      C("casal x0, x1, [x16]", casal(e, 3, 0, 1, 16)),
      C("dmb ish", dmb_ish(e)),
      C("dmb ishld", dmb_ishld(e)),
      C("mrs x17, nzcv", mrs_nzcv(e, 17)),
      C("msr nzcv, x8", msr_nzcv(e, 8)),
      C("mrs x0, cntvct_el0", mrs_cntvct(e, 0)),
      C("nop", nop(e)),
      C("fmov d0, x1", fmov_to_vec(e, true, 0, 1)),
      C("fmov s0, w1", fmov_to_vec(e, false, 0, 1)),
      C("fmov w2, s0", fmov_from_vec(e, false, 2, 0)),
      C("fmov x2, d0", fmov_from_vec(e, true, 2, 0)),
      C("cnt v0.8b, v0.8b", cnt_8b(e, 0, 0)),
      C("addv b0, v0.8b", addv_8b(e, 0, 0)),
  };
}

// Alias rows also check the rewriting behind them. "lsl w3, w0, #24" is a ubfm with rotate 32 - 24
// = 8 and top bit 31 - 24 = 7, and "cset w0, hi" is a csinc from the zero register on the inverted
// condition, ls. A wrong rewrite shows up as differing words even if the base instruction's own
// row passes.
TEST(Arm64Emitter, EveryFunctionEncodesAsTheCrossAssemblerDoes) {
  // Only the tests that need the external tools are skipped; the two below use the emitter alone
  // and run on every host.
  if (!cross_assembler_present()) GTEST_SKIP() << "no aarch64 cross assembler";
  // Mismatches are reported per row without stopping, so one run lists all the rows that differ.
  expect_cases_match_cross_assembler(cases(), "a64_emit");
}

// Callers have to ask whether a constant fits before using an immediate form. a64_logical_imm
// answers with a negative number when there is no encoding, so zero counts as a success and the
// result must not be tested as a bool.
TEST(Arm64Emitter, LogicalImmediatesThatHaveNoEncodingAreRecognised) {
  // A logical immediate is one rotated run of ones, repeated in equal elements over the register,
  // and the run may neither be empty nor fill its element. That rules out 0 and ~0. 0x5 has two
  // separate runs, at bits 0 and 2, and nothing above to make it a repeating pattern. In
  // 0x8000000000000005 bits 63 and 0 join into one run by rotation, but bit 2 still stands apart.
  for (uint64_t v : {0ull, ~0ull, 0x5ull, 0x1234ull, 0x8000000000000005ull})
    EXPECT_LT(a64_logical_imm(v, true), 0) << std::hex << v;
  // The same value depends on the width: as a 32-bit operand it is all ones and has no encoding,
  // while in 64 bits it is a run of 32 ones below 32 zeros and has one.
  EXPECT_LT(a64_logical_imm(0xFFFFFFFF, false), 0);
  EXPECT_GE(a64_logical_imm(0xFFFFFFFF, true), 0);
  // An add immediate is 12 bits, optionally shifted left by 12. 4095 is the largest unshifted
  // value and 0xFFF000 the largest shifted one.
  EXPECT_TRUE(a64_add_imm_fits(4095));
  EXPECT_TRUE(a64_add_imm_fits(0xFFF000));
  // 4097 is 0x1001: it has bits both below and above bit 12's boundary, so neither form holds it,
  // although it is far smaller than 0xFFF000.
  EXPECT_FALSE(a64_add_imm_fits(4097));
}

// Emitting past the limit drops the words but keeps counting them, and the overflow is reported
// afterwards. Callers can therefore emit a whole sequence and check once at the end, but must not
// use the buffer when jit_overflowed says true.
TEST(Arm64Emitter, ATinyLimitIsNeverWrittenPast) {
  uint32_t buf[8];
  // The marker differs both from the nop and from the zero used for patching, so a stray store of
  // either kind would be seen.
  for (uint32_t &w : buf) w = 0xDEADBEEF;
  JitEmitter e;
  // The limit is three words while the array has eight, which leaves five words behind it as a
  // guard that can be inspected without leaving the array.
  jit_emitter_init(&e, buf, 3, kPc);
  for (int i = 0; i < 6; i++) nop(&e);
  // Index 4 lies below the cursor, which is 6 by now, but beyond the limit of 3, so a bounds check
  // against the cursor alone would let this store through.
  patch_word(&e, 4, 0);  // a forward branch past the limit is a store like any other
  // Index 7 is beyond both the cursor and the limit, and still inside the array.
  patch_word(&e, 7, 0);
  EXPECT_TRUE(jit_overflowed(&e));
  // All six nops are counted although three were stored, so the cursor is a length of valid words
  // only while there is no overflow.
  EXPECT_EQ(e.cursor, 6u);
  // 0xD503201F is the encoding of nop: the words within the limit were written and stay intact
  // after the overflow.
  for (int i = 0; i < 3; i++) EXPECT_EQ(buf[i], 0xD503201Fu);
  for (int i = 3; i < 8; i++) EXPECT_EQ(buf[i], 0xDEADBEEFu);
}

}  // namespace
