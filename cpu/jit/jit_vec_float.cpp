// Floating-point members as NEON code: scalar and packed arithmetic, compares to masks and to
// flags, conversions, horizontal sums, dot products and exact reciprocals. Host floating point
// under the default control (round to nearest even); MXCSR is neither read nor written.
#include "jit/jit_vec.h"

namespace zo::jitvec {

namespace {

// Scalar forms put lane 0 of V2 into the first source and that into the destination.
void insert_lane0(JitEmitter *e, bool dbl, const ZoOperand *d, int a) {
  Lane l = dbl ? D64 : S32;
  if (a == hv(d->reg)) return ins_lane(e, l, a, 0, V2, 0);
  int t = a == V0 ? V0 : V3;  // a loaded first source may be changed, a register may not
  if (t != a) mov_v(e, t, a);
  ins_lane(e, l, t, 0, V2, 0);
  mov_v(e, hv(d->reg), t);
}

// max = (a > b ? a : b), min = (a < b ? a : b): a NaN or equal operands give the second source.
void select_min_max(JitEmitter *e, bool dbl, bool max, int r, int a, int b) {
  if (max) fcmgt_v(e, dbl, V3, a, b);
  else fcmgt_v(e, dbl, V3, b, a);
  bsl_v(e, V3, a, b);
  mov_v(e, r, V3);
}

// cmpps / cmppd / cmpss / cmpsd: legacy encodings use predicates 0-7, VEX ones 0-31 (16-31 give
// the results of 0-15).
void compare_mask(JitEmitter *e, bool dbl, int p, int r, int a, int b) {
  switch (p & 15) {
    case 0: fcmeq_v(e, dbl, r, a, b); break;
    case 1: fcmgt_v(e, dbl, r, b, a); break;
    case 2: fcmge_v(e, dbl, r, b, a); break;
    case 3: case 7:
      fcmeq_v(e, dbl, r, a, a);
      fcmeq_v(e, dbl, V4, b, b);
      and_v(e, r, r, V4);
      if ((p & 15) == 3) not_v(e, r, r);
      break;
    case 4: fcmeq_v(e, dbl, r, a, b); not_v(e, r, r); break;
    case 5: fcmgt_v(e, dbl, r, b, a); not_v(e, r, r); break;
    case 6: fcmge_v(e, dbl, r, b, a); not_v(e, r, r); break;
    case 8: case 12:
      fcmgt_v(e, dbl, r, a, b);
      fcmgt_v(e, dbl, V4, b, a);
      orr_v(e, r, r, V4);
      if ((p & 15) == 8) not_v(e, r, r);
      break;
    case 9: fcmge_v(e, dbl, r, a, b); not_v(e, r, r); break;
    case 10: fcmgt_v(e, dbl, r, a, b); not_v(e, r, r); break;
    case 11: movi_zero(e, r); break;
    case 13: fcmge_v(e, dbl, r, a, b); break;
    case 14: fcmgt_v(e, dbl, r, a, b); break;
    case 15: movi_zero(e, r); not_v(e, r, r); break;
  }
}

// cvttps2dq: lanes that are NaN or out of range become 0x80000000.
void truncate_lanes(JitEmitter *e, int r, int b) {
  fcvtzs_v(e, false, V3, b);
  fcmeq_v(e, false, r, b, b);           // ordered lanes
  mvni_4s_lsl24(e, V4, 0x80);           // 0x7FFFFFFF, what a positive overflow saturates to
  cmeq_v(e, S32, V4, V3, V4);
  bic_v(e, r, r, V4);                   // keep: ordered and not saturated
  movi_4s_lsl24(e, V4, 0x80);
  bsl_v(e, r, V3, V4);
}
// dpps: products of the lanes in immediate bits 4-7, summed as (p0 + p1) + (p2 + p3), into the
// lanes of bits 0-3.
void dot_lanes(JitEmitter *e, int r, int a, int b, int c) {
  fmul_v(e, false, r, a, b);
  for (int j = 0; j < 4; j++)
    if (!((c >> (4 + j)) & 1)) ins_gen(e, S32, r, j, XZR);
  faddp_v(e, false, r, r, r);
  faddp_v(e, false, r, r, r);
  for (int j = 0; j < 4; j++)
    if (!((c >> j) & 1)) ins_gen(e, S32, r, j, XZR);
}

}  // namespace

int fp_scalar(JitEmitter *e, const ZoInsn *insn, Fp op, bool dbl, int *ok) {
  Sources s = ops3(insn);
  const ZoOperand *d = &insn->ops[0];
  if (!is_vreg(d)) return decline(ok);
  int size = dbl ? 8 : 4;
  int a = vload(e, insn, s.a, 16, 0, V0);
  int b = vload(e, insn, s.b, s.b->kind == ZO_OP_MEM ? size : 16, 0, V1);
  if (a < 0 || b < 0) return decline(ok);
  switch (op) {
    case Fp::kAdd: fadd_s(e, dbl, V2, a, b); break;
    case Fp::kSub: fsub_s(e, dbl, V2, a, b); break;
    case Fp::kMul: fmul_s(e, dbl, V2, a, b); break;
    case Fp::kDiv: fdiv_s(e, dbl, V2, a, b); break;
    case Fp::kSqrt: fsqrt_s(e, dbl, V2, b); break;
    case Fp::kMin: case Fp::kMax: select_min_max(e, dbl, op == Fp::kMax, V2, a, b); break;
  }
  insert_lane0(e, dbl, d, a);
  finish(e, insn, d);
  return 0;
}

// comiss / ucomiss / comisd / ucomisd: ZF and CF from the host compare, ZF = PF = CF = 1 when
// unordered, SF = OF = AF = 0.
int compare_flags(JitEmitter *e, const ZoInsn *insn, bool dbl, uint32_t live, int *ok) {
  const ZoOperand *a = &insn->ops[0], *b = &insn->ops[1];
  if (!is_vreg(a)) return decline(ok);
  int size = dbl ? 8 : 4;
  int rb = vload(e, insn, b, b->kind == ZO_OP_MEM ? size : 16, 0, V1);
  if (rb < 0) return decline(ok);
  if (!live) return 0;
  fcmp_s(e, dbl, hv(a->reg), rb);
  mrs_nzcv(e, X17);
  cset(e, false, kParityReg, VC);                  // x7 = 1 ordered (PF = 0), 0 unordered (PF = 1)
  and_imm(e, true, X17, X17, 0x60000000);          // keep Z and C
  movz(e, true, X2, 0x4000, 16);                   // unordered: Z = 1, C = 0 (ZF = CF = 1)
  csel(e, true, X17, X2, X17, VS);
  lsr_imm(e, true, X17, X17, 28);
  bfi(e, true, kFlagsReg, X17, 28, 4);
  mov(e, true, kAuxReg, kParityReg);               // AF = 0
  return 0;
}

// cvttss2si / cvttsd2si: NaN and out-of-range values give the integer indefinite value.
int convert_truncating(JitEmitter *e, const ZoInsn *insn, bool dbl, int *ok) {
  const ZoOperand *d = &insn->ops[0], *s = &insn->ops[1];
  if (!is_plain_gpr(d) || (d->size != 4 && d->size != 8)) return decline(ok);
  int r = vload(e, insn, s, s->kind == ZO_OP_MEM ? (dbl ? 8 : 4) : 16, 0, V1);
  if (r < 0) return decline(ok);
  fcvtzs_g(e, true, dbl, X0, r);
  if (d->size == 4) {
    movz(e, true, X2, 0x8000, 16);
    sxtw(e, X1, X0);
    cmp(e, true, X1, X0);  // outside the 32-bit range
    csel(e, true, X0, X2, X0, NE);
  } else {
    movz(e, true, X2, 0x8000, 48);
    cmn_imm(e, true, X0, 1);  // saturated at the top (a genuine INT64_MAX is not representable)
    csel(e, true, X0, X2, X0, VS);
  }
  fcmp_s(e, dbl, r, r);
  csel(e, true, X0, X2, X0, VS);
  write_op(e, insn, d, d->size, X0);
  return 0;
}

int convert_from_int(JitEmitter *e, const ZoInsn *insn, bool dbl, int *ok) {
  Sources s = ops3(insn);
  const ZoOperand *d = &insn->ops[0];
  if (!is_vreg(d) || !is_vreg(s.a)) return decline(ok);
  int size = s.b->size;
  if ((size != 4 && size != 8) || !(is_plain_gpr(s.b) || s.b->kind == ZO_OP_MEM)) return decline(ok);
  int r = read_op(e, insn, s.b, size, X0);
  scvtf_g(e, size == 8, dbl, V2, r);
  insert_lane0(e, dbl, d, hv(s.a->reg));
  finish(e, insn, d);
  return 0;
}

int convert_precision(JitEmitter *e, const ZoInsn *insn, bool to_double, int *ok) {
  Sources s = ops3(insn);
  const ZoOperand *d = &insn->ops[0];
  if (!is_vreg(d)) return decline(ok);
  int a = vload(e, insn, s.a, 16, 0, V0);
  int b = vload(e, insn, s.b, s.b->kind == ZO_OP_MEM ? (to_double ? 4 : 8) : 16, 0, V1);
  if (a < 0 || b < 0) return decline(ok);
  fcvt_s(e, to_double, V2, b);
  insert_lane0(e, to_double, d, a);
  finish(e, insn, d);
  return 0;
}

int compare_lanes(JitEmitter *e, const ZoInsn *insn, bool dbl, bool scalar, int *ok) {
  if (insn->nops == 0) return decline(ok);  // cmpsd, the string instruction
  Sources s = ops3(insn);
  if (s.ctl < 0) return decline(ok);
  int p = s.ctl & (insn->vex ? 31 : 7);
  if (!scalar) return binary(e, insn, ok, [&](int r, int a, int b, int, int) { compare_mask(e, dbl, p, r, a, b); });
  const ZoOperand *d = &insn->ops[0];
  if (!is_vreg(d)) return decline(ok);
  int a = vload(e, insn, s.a, 16, 0, V0);
  int b = vload(e, insn, s.b, s.b->kind == ZO_OP_MEM ? (dbl ? 8 : 4) : 16, 0, V1);
  if (a < 0 || b < 0) return decline(ok);
  compare_mask(e, dbl, p, V2, a, b);
  insert_lane0(e, dbl, d, a);
  finish(e, insn, d);
  return 0;
}

// 128-bit only: cvtps2pd (low two singles; memory 8 bytes) and cvtpd2ps (upper 8 bytes zero).
int convert_packed_precision(JitEmitter *e, const ZoInsn *insn, bool to_double, int *ok) {
  const ZoOperand *d = &insn->ops[0], *s = &insn->ops[1];
  if (!is_vreg(d) || halves(insn) != 1 || insn->nops != 2) return decline(ok);
  int b = vload(e, insn, s, s->kind == ZO_OP_MEM && to_double ? 8 : 16, 0, V1);
  if (b < 0) return decline(ok);
  if (to_double) fcvtl(e, V2, b);
  else fcvtn(e, V2, b);
  vstore_reg(e, d, 0, V2);
  finish(e, insn, d);
  return 0;
}

int min_max_packed(JitEmitter *e, const ZoInsn *insn, bool max, int *ok) {
  return binary(e, insn, ok, [&](int r, int a, int b, int, int) { select_min_max(e, false, max, r, a, b); });
}

int sqrt_packed(JitEmitter *e, const ZoInsn *insn, bool dbl, int *ok) {
  return unary(e, insn, ok, [&](int r, int b, int) { fsqrt_v(e, dbl, r, b); });
}

// rcpps / rsqrtps: exact, not the hardware's approximations; 1 / sqrt in double, rounded once.
int reciprocal(JitEmitter *e, const ZoInsn *insn, bool root, int *ok) {
  return unary(e, insn, ok, [&](int r, int b, int) {
    if (!root) {
      fmov_v_one(e, V3);
      return fdiv_v(e, false, r, V3, b);
    }
    fcvtl(e, V3, b);
    fcvtl2(e, V4, b);
    fsqrt_v(e, true, V3, V3);
    fsqrt_v(e, true, V4, V4);
    fmov_v_one_2d(e, V0);
    fdiv_v(e, true, V3, V0, V3);
    fdiv_v(e, true, V4, V0, V4);
    fcvtn(e, r, V3);
    fcvtn2(e, r, V4);
  });
}

// haddps / haddpd: pairwise sums; hsubps: even lanes minus odd lanes.
int horizontal(JitEmitter *e, const ZoInsn *insn, bool dbl, bool subtract, int *ok) {
  return binary(e, insn, ok, [&](int r, int a, int b, int, int) {
    if (!subtract) return faddp_v(e, dbl, r, a, b);
    uzp1_v(e, S32, V3, a, b);
    uzp2_v(e, S32, V4, a, b);
    fsub_v(e, false, r, V3, V4);
  });
}

int dot_product(JitEmitter *e, const ZoInsn *insn, int *ok) {
  if (ops3(insn).ctl < 0) return decline(ok);
  return binary(e, insn, ok, [&](int r, int a, int b, int c, int) { dot_lanes(e, r, a, b, c); });
}

int convert_dwords_to_singles(JitEmitter *e, const ZoInsn *insn, int *ok) {
  return unary(e, insn, ok, [&](int r, int b, int) { scvtf_v(e, false, r, b); });
}

int truncate_singles_to_dwords(JitEmitter *e, const ZoInsn *insn, int *ok) {
  return unary(e, insn, ok, [&](int r, int b, int) { truncate_lanes(e, r, b); });
}

}  // namespace zo::jitvec
