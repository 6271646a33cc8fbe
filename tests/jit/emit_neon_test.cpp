// The SIMD and floating-point emitter functions against the cross assembler, as the integer ones
// are: a table of cases, each the text an arm64 programmer would write.
#include <gtest/gtest.h>

#include <vector>

#include "cross_assembler.h"
#include "jit/a64_neon.h"

using namespace zo;
using namespace zo::a64;
using namespace zo::emit_check;

namespace {

// Returns the SIMD and floating-point rows; their order is free, as each is assembled in its own
// section and emitted into a fresh buffer. Registers follow the order of the text, destination
// first. Integer operations name a lane size, while and_v, bsl_v, ext_v or tbl_v work on the whole
// register and take none. In the floating-point rows a bool picks the precision: true gives 2d or
// d, false gives 4s or s. For fcvt_s it is the precision of the result, so "fcvt d2, s1" passes
// true.
std::vector<Case> cases() {
  // Some arguments are easy to swap. For the narrowing and widening rows the lane size is that of
  // the narrower side: B8 is the destination of "sqxtn v2.8b, v0.8h" but the source of "sxtl
  // v2.8h, v1.8b". ins_lane takes register and lane in pairs, so 2, 3, 1, 0 means v2.s[3] from
  // v1.s[0]. ldr_fp and str_fp take the size as a power of two: 2, 3 and 4 are 4, 8 and 16 bytes,
  // and offsets are in bytes, so 672 for a q register is 42 units of 16. Register 31 in ins_gen is
  // wzr.
  return {
      C("add v2.16b, v16.16b, v31.16b", add_v(e, B8, 2, 16, 31)),
      C("add v17.2d, v0.2d, v1.2d", add_v(e, D64, 17, 0, 1)),
      C("sub v2.8h, v3.8h, v4.8h", sub_v(e, H16, 2, 3, 4)),
      C("sqadd v2.16b, v0.16b, v1.16b", sqadd_v(e, B8, 2, 0, 1)),
      C("uqadd v2.8h, v0.8h, v1.8h", uqadd_v(e, H16, 2, 0, 1)),
      C("sqsub v2.8h, v0.8h, v1.8h", sqsub_v(e, H16, 2, 0, 1)),
      C("uqsub v2.16b, v0.16b, v1.16b", uqsub_v(e, B8, 2, 0, 1)),
      C("urhadd v2.8h, v0.8h, v1.8h", urhadd_v(e, H16, 2, 0, 1)),
      C("cmeq v2.2d, v0.2d, v1.2d", cmeq_v(e, D64, 2, 0, 1)),
      C("cmgt v2.4s, v0.4s, v1.4s", cmgt_v(e, S32, 2, 0, 1)),
      C("smax v2.4s, v0.4s, v1.4s", smax_v(e, S32, 2, 0, 1)),
      C("umax v2.16b, v0.16b, v1.16b", umax_v(e, B8, 2, 0, 1)),
      C("smin v2.8h, v0.8h, v1.8h", smin_v(e, H16, 2, 0, 1)),
      C("umin v2.4s, v0.4s, v1.4s", umin_v(e, S32, 2, 0, 1)),
      C("mul v2.4s, v0.4s, v1.4s", mul_v(e, S32, 2, 0, 1)),
      C("zip1 v2.16b, v0.16b, v1.16b", zip1_v(e, B8, 2, 0, 1)),
      C("zip2 v2.2d, v0.2d, v1.2d", zip2_v(e, D64, 2, 0, 1)),
      C("uzp1 v2.4s, v0.4s, v1.4s", uzp1_v(e, S32, 2, 0, 1)),
      C("uzp2 v2.4s, v0.4s, v1.4s", uzp2_v(e, S32, 2, 0, 1)),
      C("trn1 v2.4s, v0.4s, v1.4s", trn1_v(e, S32, 2, 0, 1)),
      C("trn2 v2.4s, v0.4s, v1.4s", trn2_v(e, S32, 2, 0, 1)),
      C("and v2.16b, v0.16b, v1.16b", and_v(e, 2, 0, 1)),
      C("bic v2.16b, v0.16b, v1.16b", bic_v(e, 2, 0, 1)),
      C("orr v2.16b, v0.16b, v1.16b", orr_v(e, 2, 0, 1)),
      C("eor v2.16b, v0.16b, v1.16b", eor_v(e, 2, 0, 1)),
      C("bsl v2.16b, v0.16b, v1.16b", bsl_v(e, 2, 0, 1)),
      C("not v2.16b, v0.16b", not_v(e, 2, 0)),
      C("mov v16.16b, v2.16b", mov_v(e, 16, 2)),
      C("fadd v2.4s, v0.4s, v1.4s", fadd_v(e, false, 2, 0, 1)),
      C("fsub v2.2d, v0.2d, v1.2d", fsub_v(e, true, 2, 0, 1)),
      C("fmul v2.4s, v0.4s, v1.4s", fmul_v(e, false, 2, 0, 1)),
      C("fdiv v2.2d, v0.2d, v1.2d", fdiv_v(e, true, 2, 0, 1)),
      C("fcmeq v2.4s, v0.4s, v1.4s", fcmeq_v(e, false, 2, 0, 1)),
      C("fcmge v2.2d, v0.2d, v1.2d", fcmge_v(e, true, 2, 0, 1)),
      C("fcmgt v2.4s, v0.4s, v1.4s", fcmgt_v(e, false, 2, 0, 1)),
      C("fsqrt v2.2d, v0.2d", fsqrt_v(e, true, 2, 0)),
      C("fcvtzs v2.4s, v0.4s", fcvtzs_v(e, false, 2, 0)),
      C("scvtf v2.4s, v0.4s", scvtf_v(e, false, 2, 0)),
      C("fadd s2, s0, s1", fadd_s(e, false, 2, 0, 1)),
      C("fsub d2, d0, d1", fsub_s(e, true, 2, 0, 1)),
      C("fmul s2, s0, s1", fmul_s(e, false, 2, 0, 1)),
      C("fdiv d2, d0, d1", fdiv_s(e, true, 2, 0, 1)),
      C("fsqrt s2, s1", fsqrt_s(e, false, 2, 1)),
      C("fcmp d0, d1", fcmp_s(e, true, 0, 1)),
      C("fcvt d2, s1", fcvt_s(e, true, 2, 1)),
      C("fcvt s2, d1", fcvt_s(e, false, 2, 1)),
      C("fcvtzs x0, d0", fcvtzs_g(e, true, true, 0, 0)),
      C("fcvtzs w0, s1", fcvtzs_g(e, false, false, 0, 1)),
      C("scvtf d2, x19", scvtf_g(e, true, true, 2, 19)),
      C("scvtf s2, w0", scvtf_g(e, false, false, 2, 0)),
      C("fmov d2, d17", fmov_s(e, true, 2, 17)),
      C("fmov s2, s17", fmov_s(e, false, 2, 17)),
      C("mov v2.s[3], v1.s[0]", ins_lane(e, S32, 2, 3, 1, 0)),
      C("mov v2.b[15], v1.b[7]", ins_lane(e, B8, 2, 15, 1, 7)),
      C("mov v2.d[1], v1.d[0]", ins_lane(e, D64, 2, 1, 1, 0)),
      C("mov v2.h[5], v1.h[2]", ins_lane(e, H16, 2, 5, 1, 2)),
      C("mov v2.s[1], w3", ins_gen(e, S32, 2, 1, 3)),
      C("mov v2.d[1], x19", ins_gen(e, D64, 2, 1, 19)),
      C("umov w0, v2.s[3]", umov(e, S32, 0, 2, 3)),
      C("umov w0, v2.h[7]", umov(e, H16, 0, 2, 7)),
      C("mov x0, v2.d[1]", umov(e, D64, 0, 2, 1)),
      C("dup v2.4s, v17.s[0]", dup_lane(e, S32, 2, 17, 0)),
      C("dup v2.2d, v17.d[0]", dup_lane(e, D64, 2, 17, 0)),
      C("ext v2.16b, v0.16b, v1.16b, #5", ext_v(e, 2, 0, 1, 5)),
      C("tbl v2.16b, {v0.16b}, v1.16b", tbl_v(e, 2, 0, 1)),
      C("rev64 v17.4s, v21.4s", rev64_4s(e, 17, 21)),
      C("shl v2.8h, v0.8h, #15", shl_v(e, H16, 2, 0, 15)),
      C("shl v2.2d, v0.2d, #1", shl_v(e, D64, 2, 0, 1)),
      C("ushr v2.4s, v0.4s, #31", ushr_v(e, S32, 2, 0, 31)),
      C("ushr v2.16b, v0.16b, #7", ushr_v(e, B8, 2, 0, 7)),
      C("sshr v2.8h, v0.8h, #15", sshr_v(e, H16, 2, 0, 15)),
      C("usra v2.8h, v0.8h, #7", usra_v(e, H16, 2, 0, 7)),
      C("usra v2.2d, v0.2d, #28", usra_v(e, D64, 2, 0, 28)),
      C("cmlt v2.4s, v0.4s, #0", cmlt_zero_v(e, S32, 2, 0)),
      C("movi v2.2d, #0", movi_zero(e, 2)),
      C("movi v1.4s, #0x80, lsl #24", movi_4s_lsl24(e, 1, 0x80)),
      C("mvni v4.4s, #0x80, lsl #24", mvni_4s_lsl24(e, 4, 0x80)),
      C("ldr s0, [x16, #4]", ldr_fp(e, 2, 0, 16, 4)),
      C("ldr d1, [x16]", ldr_fp(e, 3, 1, 16, 0)),
      C("ldr q0, [x16, #16]", ldr_fp(e, 4, 0, 16, 16)),
      C("str s2, [x16]", str_fp(e, 2, 2, 16, 0)),
      C("str d2, [x16, #8]", str_fp(e, 3, 2, 16, 8)),
      C("str q18, [x28, #672]", str_fp(e, 4, 18, 28, 672)),
      C("ld1r {v2.4s}, [x16]", ld1r(e, S32, 2, 16)),
      C("ld1r {v2.2d}, [x16]", ld1r(e, D64, 2, 16)),
      C("movi v4.16b, #0x8f", movi_16b(e, 4, 0x8F)),
      C("sqxtn v2.8b, v0.8h", sqxtn(e, B8, 2, 0)),
      C("sqxtn2 v2.8h, v1.4s", sqxtn2(e, H16, 2, 1)),
      C("sqxtun v2.4h, v0.4s", sqxtun(e, H16, 2, 0)),
      C("sqxtun2 v2.16b, v1.8h", sqxtun2(e, B8, 2, 1)),
      C("sxtl v2.8h, v1.8b", sxtl(e, B8, 2, 1)),
      C("sxtl v2.2d, v1.2s", sxtl(e, S32, 2, 1)),
      C("uxtl v2.4s, v1.4h", uxtl(e, H16, 2, 1)),
      C("faddp v2.4s, v0.4s, v1.4s", faddp_v(e, false, 2, 0, 1)),
      C("faddp v2.2d, v0.2d, v1.2d", faddp_v(e, true, 2, 0, 1)),
      C("fmov v3.4s, #1.0", fmov_v_one(e, 3)),
      C("fcvtl v2.2d, v1.2s", fcvtl(e, 2, 1)),
      C("fcvtn v2.2s, v1.2d", fcvtn(e, 2, 1)),
      C("fcvtl2 v2.2d, v1.4s", fcvtl2(e, 2, 1)),
      C("fcvtn2 v2.4s, v1.2d", fcvtn2(e, 2, 1)),
      C("fmov v0.2d, #1.0", fmov_v_one_2d(e, 0)),
      C("mov v2.s[2], wzr", ins_gen(e, S32, 2, 2, 31)),
  };
}

// Shift rows check the arithmetic on the lane width, since left and right shifts are encoded in
// opposite directions. A left shift is stored as width plus amount, so "shl v2.8h, v0.8h, #15"
// holds 16 + 15 = 31; a right shift is stored as twice the width minus amount, so "ushr v2.4s,
// v0.4s, #31" holds 64 - 31 = 33. The test walks the table and nothing else, so a new emitter
// function is covered only once a row is added for it.
TEST(Arm64NeonEmitter, EveryFunctionEncodesAsTheCrossAssemblerDoes) {
  // GTEST_SKIP returns from the test body, so a host without the tools reports a skip; going on
  // would fail the assertion on assembling instead.
  if (!cross_assembler_present()) GTEST_SKIP() << "no aarch64 cross assembler";
  // The tag becomes part of the temporary file names and differs from the one the integer table
  // uses, which keeps the two sets of files apart.
  expect_cases_match_cross_assembler(cases(), "a64_neon");
}

}  // namespace
