// SSE and AVX instructions as NEON code. The low 16 bytes of guest vector register n live in host
// q(16 + n); the upper 16 (the YMM half) stay in ZoCpu and are loaded and stored there. A 256-bit
// form is two 16-byte halves, low half first. v0-v5 are scratch. Anything not handled here is
// refused and runs through the fallback stub, where the vector interpreter executes it.
#include <Zydis/Zydis.h>

#include "jit/a64_neon.h"
#include "jit/jit.h"
#include "jit/jit_operands.h"

namespace zo {
using namespace a64;

namespace {

constexpr int V0 = 0, V1 = 1, V2 = 2, V3 = 3, V4 = 4, X0 = 0, X1 = 1, X2 = 2, X16 = 16, X17 = 17;

// ---- registers, halves and ordering -------------------------------------------------------------
inline int hv(int n) { return 16 + n; }
inline uint32_t upper_offset(int n) { return kOffV + 32u * n + 16; }
static_assert(offsetof(ZoCpu, v) % 16 == 0 && sizeof(ZoVec) == 32, "upper halves are ldr/str q aligned");
static_assert((offsetof(ZoCpu, v) + 32 * 15 + 16) / 16 < 4096, "upper halves within ldr/str q reach");

inline bool ordered() { return !jit_switches.vec_plain; }
inline bool is_vreg(const ZoOperand *o) { return o->kind == ZO_OP_REG && o->reg_class == ZO_RC_VEC && o->reg < 16; }
inline bool is_plain_gpr(const ZoOperand *o) { return o->kind == ZO_OP_REG && o->reg_class == ZO_RC_GPR && !o->high8; }
inline int halves(const ZoInsn *insn) { return insn->vex && insn->vlen == 32 ? 2 : 1; }
inline int fp_size_code(int size) { return size == 4 ? 2 : size == 8 ? 3 : 4; }

// The two sources and the immediate, as the interpreter's ops3 picks them.
struct Sources {
  const ZoOperand *a, *b;
  int ctl;
};
Sources ops3(const ZoInsn *insn) {
  const ZoOperand *o = insn->ops;
  if (!insn->vex || insn->nops <= 2 || o[2].kind == ZO_OP_IMM)
    return {&o[0], &o[1], insn->nops >= 3 && o[2].kind == ZO_OP_IMM ? (int)(o[2].value & 0xFF) : -1};
  return {&o[1], &o[2], insn->nops >= 4 && o[3].kind == ZO_OP_IMM ? (int)(o[3].value & 0xFF) : -1};
}

// A source of size bytes (4, 8 or 16) for one half in a host register: a register's low half is
// used in place; everything else lands in scratch. -1: not a vector source.
int vload(JitEmitter *e, const ZoInsn *insn, const ZoOperand *o, int size, int half, int scratch) {
  if (is_vreg(o)) {
    if (half) {
      ldr_q(e, scratch, kCpuReg, upper_offset(o->reg));
      return scratch;
    }
    if (size == 16) return hv(o->reg);
    fmov_s(e, size == 8, scratch, hv(o->reg));
    return scratch;
  }
  if (o->kind != ZO_OP_MEM) return -1;
  address(e, insn, o, X16);
  ldr_fp(e, fp_size_code(size), scratch, X16, 16u * half);
  if (ordered()) dmb_ishld(e);
  return scratch;
}

void vstore_mem(JitEmitter *e, const ZoInsn *insn, const ZoOperand *o, int size, int half, int reg) {
  address(e, insn, o, X16);
  if (ordered()) dmb_ish(e);
  str_fp(e, fp_size_code(size), reg, X16, 16u * half);
}

// Where a half's result goes: the destination itself for the low half, scratch for the upper one
// (then vstore_reg stores it).
inline int result_reg(const ZoOperand *d, int half) { return half ? V2 : hv(d->reg); }

void vstore_reg(JitEmitter *e, const ZoOperand *d, int half, int reg) {
  if (half) str_q(e, reg, kCpuReg, upper_offset(d->reg));
  else if (reg != hv(d->reg)) mov_v(e, hv(d->reg), reg);
}

// A VEX form of 16 bytes clears the destination's upper half; a legacy one keeps it.
void finish(JitEmitter *e, const ZoInsn *insn, const ZoOperand *d) {
  if (!insn->vex || insn->vlen == 32) return;
  str(e, 3, XZR, kCpuReg, upper_offset(d->reg));
  str(e, 3, XZR, kCpuReg, upper_offset(d->reg) + 8);
}

inline int decline(int *ok) { return *ok = 0; }

// ---- lane-wise binary operations: one NEON instruction per half --------------------------------
struct LaneOp {
  uint32_t word;  // the instruction with zero registers
  bool swap;      // second source first (and-not)
};

int lanewise(JitEmitter *e, const ZoInsn *insn, LaneOp op, int *ok) {
  Sources s = ops3(insn);
  const ZoOperand *d = &insn->ops[0];
  if (!is_vreg(d)) return decline(ok);
  for (int h = 0; h < halves(insn); h++) {
    int a = vload(e, insn, s.a, 16, h, V0), b = vload(e, insn, s.b, 16, h, V1);
    if (a < 0 || b < 0) return decline(ok);
    int r = result_reg(d, h);
    emit_word(e, v3(op.word, r, op.swap ? b : a, op.swap ? a : b));
    vstore_reg(e, d, h, r);
  }
  finish(e, insn, d);
  return 0;
}

// Unary forms read their input from the second source.
template <class Body> int unary(JitEmitter *e, const ZoInsn *insn, int *ok, Body body) {
  Sources s = ops3(insn);
  const ZoOperand *d = &insn->ops[0];
  if (!is_vreg(d)) return decline(ok);
  for (int h = 0; h < halves(insn); h++) {
    int b = vload(e, insn, s.b, 16, h, V1);
    if (b < 0) return decline(ok);
    body(V2, b, s.ctl);
    vstore_reg(e, d, h, V2);
  }
  finish(e, insn, d);
  return 0;
}

// Two sources, several instructions into V2 (V3, V4 free for the body).
template <class Body> int binary(JitEmitter *e, const ZoInsn *insn, int *ok, Body body) {
  Sources s = ops3(insn);
  const ZoOperand *d = &insn->ops[0];
  if (!is_vreg(d)) return decline(ok);
  for (int h = 0; h < halves(insn); h++) {
    int a = vload(e, insn, s.a, 16, h, V0), b = vload(e, insn, s.b, 16, h, V1);
    if (a < 0 || b < 0) return decline(ok);
    body(V2, a, b, s.ctl, h);
    vstore_reg(e, d, h, V2);
  }
  finish(e, insn, d);
  return 0;
}

// ---- the table of one-instruction members (legacy and VEX mnemonic) -----------------------------
struct LaneEntry {
  ZydisMnemonic legacy, vex;
  LaneOp op;
};

#define M(x) ZYDIS_MNEMONIC_##x
#define P(x) M(x), M(V##x)
const LaneEntry kLaneTable[] = {
    {P(PADDB), {0x4E208400 | 0u << 22, false}}, {P(PADDW), {0x4E208400 | 1u << 22, false}},
    {P(PADDD), {0x4E208400 | 2u << 22, false}}, {P(PADDQ), {0x4E208400 | 3u << 22, false}},
    {P(PSUBB), {0x6E208400 | 0u << 22, false}}, {P(PSUBW), {0x6E208400 | 1u << 22, false}},
    {P(PSUBD), {0x6E208400 | 2u << 22, false}}, {P(PSUBQ), {0x6E208400 | 3u << 22, false}},
    {P(PADDSB), {0x4E200C00 | 0u << 22, false}}, {P(PADDSW), {0x4E200C00 | 1u << 22, false}},
    {P(PSUBSB), {0x4E202C00 | 0u << 22, false}}, {P(PSUBSW), {0x4E202C00 | 1u << 22, false}},
    {P(PADDUSB), {0x6E200C00 | 0u << 22, false}}, {P(PADDUSW), {0x6E200C00 | 1u << 22, false}},
    {P(PSUBUSB), {0x6E202C00 | 0u << 22, false}}, {P(PSUBUSW), {0x6E202C00 | 1u << 22, false}},
    {P(PAVGB), {0x6E201400 | 0u << 22, false}}, {P(PAVGW), {0x6E201400 | 1u << 22, false}},
    {P(PCMPEQB), {0x6E208C00 | 0u << 22, false}}, {P(PCMPEQW), {0x6E208C00 | 1u << 22, false}},
    {P(PCMPEQD), {0x6E208C00 | 2u << 22, false}}, {P(PCMPEQQ), {0x6E208C00 | 3u << 22, false}},
    {P(PCMPGTB), {0x4E203400 | 0u << 22, false}}, {P(PCMPGTW), {0x4E203400 | 1u << 22, false}},
    {P(PCMPGTD), {0x4E203400 | 2u << 22, false}}, {P(PCMPGTQ), {0x4E203400 | 3u << 22, false}},
    {P(PMAXSB), {0x4E206400 | 0u << 22, false}}, {P(PMAXSW), {0x4E206400 | 1u << 22, false}},
    {P(PMAXSD), {0x4E206400 | 2u << 22, false}}, {P(PMAXUB), {0x6E206400 | 0u << 22, false}},
    {P(PMAXUW), {0x6E206400 | 1u << 22, false}}, {P(PMAXUD), {0x6E206400 | 2u << 22, false}},
    {P(PMINSB), {0x4E206C00 | 0u << 22, false}}, {P(PMINSW), {0x4E206C00 | 1u << 22, false}},
    {P(PMINSD), {0x4E206C00 | 2u << 22, false}}, {P(PMINUB), {0x6E206C00 | 0u << 22, false}},
    {P(PMINUW), {0x6E206C00 | 1u << 22, false}}, {P(PMINUD), {0x6E206C00 | 2u << 22, false}},
    {P(PMULLW), {0x4E209C00 | 1u << 22, false}}, {P(PMULLD), {0x4E209C00 | 2u << 22, false}},
    {P(PUNPCKLBW), {0x4E003800 | 0u << 22, false}}, {P(PUNPCKLWD), {0x4E003800 | 1u << 22, false}},
    {P(PUNPCKLDQ), {0x4E003800 | 2u << 22, false}}, {P(PUNPCKLQDQ), {0x4E003800 | 3u << 22, false}},
    {P(UNPCKLPS), {0x4E003800 | 2u << 22, false}}, {P(UNPCKLPD), {0x4E003800 | 3u << 22, false}},
    {P(PUNPCKHBW), {0x4E007800 | 0u << 22, false}}, {P(PUNPCKHWD), {0x4E007800 | 1u << 22, false}},
    {P(PUNPCKHDQ), {0x4E007800 | 2u << 22, false}}, {P(PUNPCKHQDQ), {0x4E007800 | 3u << 22, false}},
    {P(UNPCKHPS), {0x4E007800 | 2u << 22, false}}, {P(UNPCKHPD), {0x4E007800 | 3u << 22, false}},
    {P(PAND), {0x4E201C00, false}}, {P(ANDPS), {0x4E201C00, false}}, {P(ANDPD), {0x4E201C00, false}},
    {P(PANDN), {0x4E601C00, true}}, {P(ANDNPS), {0x4E601C00, true}}, {P(ANDNPD), {0x4E601C00, true}},
    {P(POR), {0x4EA01C00, false}}, {P(ORPS), {0x4EA01C00, false}}, {P(ORPD), {0x4EA01C00, false}},
    {P(PXOR), {0x6E201C00, false}}, {P(XORPS), {0x6E201C00, false}}, {P(XORPD), {0x6E201C00, false}},
    {P(ADDPS), {0x4E20D400, false}}, {P(ADDPD), {0x4E20D400 | 1u << 22, false}},
    {P(SUBPS), {0x4EA0D400, false}}, {P(SUBPD), {0x4EA0D400 | 1u << 22, false}},
    {P(MULPS), {0x6E20DC00, false}}, {P(MULPD), {0x6E20DC00 | 1u << 22, false}},
    {P(DIVPS), {0x6E20FC00, false}}, {P(DIVPD), {0x6E20FC00 | 1u << 22, false}},
};

const LaneOp *lane_op(int mn) {
  static LaneOp by_mnemonic[kMnemonics];
  static bool *present = [] {
    static bool p[kMnemonics];
    for (const LaneEntry &en : kLaneTable) {
      by_mnemonic[en.legacy] = en.op;
      by_mnemonic[en.vex] = en.op;
      p[en.legacy] = p[en.vex] = true;
    }
    return p;
  }();
  return present[mn] ? &by_mnemonic[mn] : nullptr;
}

// ---- moves ---------------------------------------------------------------------------------
int full_move(JitEmitter *e, const ZoInsn *insn, int *ok) {
  const ZoOperand *d = &insn->ops[0], *s = &insn->ops[1];
  if (insn->nops != 2) return decline(ok);
  if (is_vreg(d)) {
    for (int h = 0; h < halves(insn); h++) {
      int r = vload(e, insn, s, 16, h, V0);
      if (r < 0) return decline(ok);
      vstore_reg(e, d, h, r);
    }
    finish(e, insn, d);
    return 0;
  }
  if (d->kind != ZO_OP_MEM || !is_vreg(s)) return decline(ok);
  for (int h = 0; h < halves(insn); h++) vstore_mem(e, insn, d, 16, h, vload(e, insn, s, 16, h, V0));
  return 0;
}

// movd / movq (size 4 / 8): low bytes in, the rest of the 16 zero; or the low lane out.
int move_low(JitEmitter *e, const ZoInsn *insn, int size, int *ok) {
  const ZoOperand *d = &insn->ops[0], *s = &insn->ops[1];
  if (insn->nops != 2) return decline(ok);
  if (is_vreg(d)) {
    if (is_plain_gpr(s) && s->size == size) fmov_to_vec(e, size == 8, hv(d->reg), G[s->reg]);
    else if (is_vreg(s)) fmov_s(e, size == 8, hv(d->reg), hv(s->reg));
    else if (s->kind == ZO_OP_MEM) vload(e, insn, s, size, 0, hv(d->reg));  // ldr s/d clears the rest
    else return decline(ok);
    finish(e, insn, d);
    return 0;
  }
  if (!is_vreg(s)) return decline(ok);
  if (d->kind == ZO_OP_MEM) {
    vstore_mem(e, insn, d, size, 0, hv(s->reg));
    return 0;
  }
  if (!is_plain_gpr(d) || d->size != size) return decline(ok);
  fmov_from_vec(e, size == 8, X0, hv(s->reg));
  write_op(e, insn, d, size, X0);
  return 0;
}

// movss / movsd: a load zeroes the rest, a store writes the low lane, between registers the low
// lane goes into the destination (VEX: into the first source's value).
int move_scalar(JitEmitter *e, const ZoInsn *insn, int size, int *ok) {
  if (insn->nops == 0) return decline(ok);  // movsd, the string instruction
  Lane l = size == 8 ? D64 : S32;
  const ZoOperand *d = &insn->ops[0];
  if (d->kind == ZO_OP_MEM) {
    const ZoOperand *s = &insn->ops[insn->nops - 1];
    if (!is_vreg(s)) return decline(ok);
    vstore_mem(e, insn, d, size, 0, hv(s->reg));
    return 0;
  }
  if (!is_vreg(d)) return decline(ok);
  if (insn->ops[1].kind == ZO_OP_MEM) {
    vload(e, insn, &insn->ops[1], size, 0, hv(d->reg));
    finish(e, insn, d);
    return 0;
  }
  Sources s = ops3(insn);
  if (!is_vreg(s.a) || !is_vreg(s.b)) return decline(ok);
  if (s.a == d) {
    ins_lane(e, l, hv(d->reg), 0, hv(s.b->reg), 0);
  } else {
    mov_v(e, V2, hv(s.a->reg));
    ins_lane(e, l, V2, 0, hv(s.b->reg), 0);
    mov_v(e, hv(d->reg), V2);
  }
  finish(e, insn, d);
  return 0;
}

void vzeroupper(JitEmitter *e) {
  add_imm(e, true, X17, kCpuReg, kOffV);
  for (int n = 0; n < 16; n++) stp(e, XZR, XZR, X17, 32 * n + 16);
}

// ---- floating point ------------------------------------------------------------------------
// Scalar forms put lane 0 of V2 into the first source and that into the destination.
void insert_lane0(JitEmitter *e, bool dbl, const ZoOperand *d, int a) {
  Lane l = dbl ? D64 : S32;
  if (a == hv(d->reg)) return ins_lane(e, l, a, 0, V2, 0);
  int t = a == V0 ? V0 : V3;  // a loaded first source may be changed, a register may not
  if (t != a) mov_v(e, t, a);
  ins_lane(e, l, t, 0, V2, 0);
  mov_v(e, hv(d->reg), t);
}

enum class Fp { kAdd, kSub, kMul, kDiv, kMin, kMax, kSqrt };

// max = (a > b ? a : b), min = (a < b ? a : b): a NaN or equal operands give the second source.
void select_min_max(JitEmitter *e, bool dbl, bool max, int r, int a, int b) {
  if (max) fcmgt_v(e, dbl, V3, a, b);
  else fcmgt_v(e, dbl, V3, b, a);
  bsl_v(e, V3, a, b);
  mov_v(e, r, V3);
}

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

// ---- integer shuffles, shifts and masks ------------------------------------------------------
int shift_immediate(JitEmitter *e, const ZoInsn *insn, Lane l, int kind, int *ok) {
  // kind: 0 shl, 1 logical right, 2 arithmetic right
  const ZoOperand *d = &insn->ops[0], *count = &insn->ops[insn->nops - 1];
  const ZoOperand *src = insn->nops == 3 ? &insn->ops[1] : d;
  if (!is_vreg(d) || count->kind != ZO_OP_IMM || insn->nops < 2) return decline(ok);
  int c = (int)(count->value & 0xFF), width = esize(l);
  if (kind == 2 && c >= width) c = width - 1;
  for (int h = 0; h < halves(insn); h++) {
    int s = vload(e, insn, src, 16, h, V1);
    if (s < 0) return decline(ok);
    int r = result_reg(d, h);
    if (c == 0) mov_v(e, r, s);
    else if (c >= width) movi_zero(e, r);
    else if (kind == 0) shl_v(e, l, r, s, c);
    else if (kind == 1) ushr_v(e, l, r, s, c);
    else sshr_v(e, l, r, s, c);
    vstore_reg(e, d, h, r);
  }
  finish(e, insn, d);
  return 0;
}

int byte_shift(JitEmitter *e, const ZoInsn *insn, bool left, int *ok) {
  const ZoOperand *d = &insn->ops[0], *count = &insn->ops[insn->nops - 1];
  const ZoOperand *src = insn->nops == 3 ? &insn->ops[1] : d;
  if (!is_vreg(d) || count->kind != ZO_OP_IMM) return decline(ok);
  int c = (int)(count->value & 0xFF);
  for (int h = 0; h < halves(insn); h++) {
    int s = vload(e, insn, src, 16, h, V1);
    if (s < 0) return decline(ok);
    int r = result_reg(d, h);
    if (c == 0) {
      mov_v(e, r, s);
    } else if (c >= 16) {
      movi_zero(e, r);
    } else {
      movi_zero(e, V3);
      if (left) ext_v(e, r, V3, s, 16 - c);
      else ext_v(e, r, s, V3, c);
    }
    vstore_reg(e, d, h, r);
  }
  finish(e, insn, d);
  return 0;
}

// pshufd: four lane inserts by the immediate, per half.
void shuffle_dwords(JitEmitter *e, int r, int b, int ctl) {
  for (int i = 0; i < 4; i++) ins_lane(e, S32, r, i, b, (ctl >> (2 * i)) & 3);
}

// pmovmskb / movmskps / movmskpd: the sign bits folded into the low byte of each doubleword lane.
int move_mask(JitEmitter *e, const ZoInsn *insn, Lane l, int *ok) {
  const ZoOperand *d = &insn->ops[0], *s = &insn->ops[1];
  if (!is_plain_gpr(d) || d->size < 4 || !is_vreg(s)) return decline(ok);
  int bits_per_half = 16 >> l;
  for (int h = 0; h < halves(insn); h++) {
    int v = vload(e, insn, s, 16, h, V1);
    ushr_v(e, l, V2, v, esize(l) - 1);
    // Each doubling of the lane adds the upper lane's k mask bits above the lower lane's k.
    for (int w = l; w < D64; w++) usra_v(e, (Lane)(w + 1), V2, V2, esize((Lane)w) - (1 << (w - l)));
    umov(e, B8, X1, V2, 0);
    umov(e, B8, X2, V2, 8);
    orr(e, false, X1, X1, X2, LSL, bits_per_half / 2);
    if (h == 0) mov(e, false, X0, X1);
    else orr(e, false, X0, X0, X1, LSL, bits_per_half);
  }
  write_op(e, insn, d, d->size, X0);
  return 0;
}


// ---- lane rearrangements ---------------------------------------------------------------------
// shufps: lanes 0 and 1 from the first source, 2 and 3 from the second, two immediate bits each.
void shuffle_singles(JitEmitter *e, int r, int a, int b, int c) {
  ins_lane(e, S32, r, 0, a, c & 3);
  ins_lane(e, S32, r, 1, a, (c >> 2) & 3);
  ins_lane(e, S32, r, 2, b, (c >> 4) & 3);
  ins_lane(e, S32, r, 3, b, (c >> 6) & 3);
}

// Lane j from the second source where its immediate bit is set.
void blend_immediate(JitEmitter *e, Lane l, int r, int a, int b, int bits) {
  mov_v(e, r, a);
  for (int j = 0; j < (16 >> l); j++)
    if ((bits >> j) & 1) ins_lane(e, l, r, j, b, j);
}

// blendv*: the mask's sign bit per lane selects the second source.
int blend_variable(JitEmitter *e, const ZoInsn *insn, Lane l, int *ok) {
  Sources s = ops3(insn);
  const ZoOperand *d = &insn->ops[0];
  const ZoOperand *mask = insn->vex ? &insn->ops[3] : nullptr;
  if (!is_vreg(d) || (insn->vex && (insn->nops != 4 || !is_vreg(mask)))) return decline(ok);
  for (int h = 0; h < halves(insn); h++) {
    int a = vload(e, insn, s.a, 16, h, V0), b = vload(e, insn, s.b, 16, h, V1);
    if (a < 0 || b < 0) return decline(ok);
    int m = mask ? vload(e, insn, mask, 16, h, V3) : hv(0);
    cmlt_zero_v(e, l, V2, m);
    bsl_v(e, V2, b, a);
    vstore_reg(e, d, h, V2);
  }
  finish(e, insn, d);
  return 0;
}

// pack*: the first source narrowed into the low half, the second into the high half.
void pack(JitEmitter *e, Lane narrow, bool unsigned_result, int r, int a, int b) {
  if (unsigned_result) {
    sqxtun(e, narrow, r, a);
    sqxtun2(e, narrow, r, b);
  } else {
    sqxtn(e, narrow, r, a);
    sqxtn2(e, narrow, r, b);
  }
}

// pmovsx / pmovzx (128-bit): one widening per doubling of the lane.
int widen(JitEmitter *e, const ZoInsn *insn, Lane from, int doublings, bool sign, int *ok) {
  const ZoOperand *d = &insn->ops[0], *s = &insn->ops[1];
  if (!is_vreg(d) || halves(insn) != 1) return decline(ok);
  int r = vload(e, insn, s, s->kind == ZO_OP_MEM ? 16 >> doublings : 16, 0, V1);
  if (r < 0) return decline(ok);
  for (int k = 0; k < doublings; k++) {
    if (sign) sxtl(e, (Lane)(from + k), V2, r);
    else uxtl(e, (Lane)(from + k), V2, r);
    r = V2;
  }
  vstore_reg(e, d, 0, V2);
  finish(e, insn, d);
  return 0;
}

// movddup / movsldup / movshdup; the 16-byte movddup reads 8 bytes.
int duplicate(JitEmitter *e, const ZoInsn *insn, int kind, int *ok) {
  const ZoOperand *d = &insn->ops[0], *s = &insn->ops[1];
  if (!is_vreg(d)) return decline(ok);
  for (int h = 0; h < halves(insn); h++) {
    int size = kind == 0 && s->kind == ZO_OP_MEM && halves(insn) == 1 ? 8 : 16;
    int b = vload(e, insn, s, size, h, V1);
    if (b < 0) return decline(ok);
    if (kind == 0) dup_lane(e, D64, V2, b, 0);
    else if (kind == 1) trn1_v(e, S32, V2, b, b);
    else trn2_v(e, S32, V2, b, b);
    vstore_reg(e, d, h, V2);
  }
  finish(e, insn, d);
  return 0;
}

// pinsrd / pinsrq: a general register (not high8) or memory into one lane.
int insert_integer(JitEmitter *e, const ZoInsn *insn, bool quad, int *ok) {
  Sources s = ops3(insn);
  const ZoOperand *d = &insn->ops[0];
  int size = quad ? 8 : 4;
  if (!is_vreg(d) || !is_vreg(s.a) || s.ctl < 0) return decline(ok);
  if (!(s.b->kind == ZO_OP_MEM || (is_plain_gpr(s.b) && s.b->size >= size))) return decline(ok);
  int v = read_op(e, insn, s.b, size, X0);
  mov_v(e, V2, hv(s.a->reg));
  ins_gen(e, quad ? D64 : S32, V2, s.ctl & (quad ? 1 : 3), v);
  vstore_reg(e, d, 0, V2);
  finish(e, insn, d);
  return 0;
}

// pextrd / pextrq / extractps: one lane to memory or a general register of at least 4 bytes.
int extract_integer(JitEmitter *e, const ZoInsn *insn, bool quad, int *ok) {
  const ZoOperand *d = &insn->ops[0], *s = &insn->ops[1], *c = &insn->ops[2];
  int size = quad ? 8 : 4;
  if (insn->nops != 3 || !is_vreg(s) || c->kind != ZO_OP_IMM) return decline(ok);
  if (!(d->kind == ZO_OP_MEM || (is_plain_gpr(d) && d->size >= 4))) return decline(ok);
  umov(e, quad ? D64 : S32, X0, hv(s->reg), (int)(c->value & (quad ? 1 : 3)));
  write_op(e, insn, d, d->kind == ZO_OP_MEM ? size : (quad ? 8 : 4), X0);
  return 0;
}

// insertps: source lane (register: bits 6-7; memory: 4 bytes) into lane bits 4-5, then the lanes of
// the zero mask (bits 0-3) cleared.
int insert_single(JitEmitter *e, const ZoInsn *insn, int *ok) {
  Sources s = ops3(insn);
  const ZoOperand *d = &insn->ops[0];
  if (!is_vreg(d) || !is_vreg(s.a) || s.ctl < 0) return decline(ok);
  int b = vload(e, insn, s.b, s.b->kind == ZO_OP_MEM ? 4 : 16, 0, V1);
  if (b < 0) return decline(ok);
  mov_v(e, V2, hv(s.a->reg));
  ins_lane(e, S32, V2, (s.ctl >> 4) & 3, b, s.b->kind == ZO_OP_MEM ? 0 : (s.ctl >> 6) & 3);
  for (int j = 0; j < 4; j++)
    if ((s.ctl >> j) & 1) ins_gen(e, S32, V2, j, XZR);
  vstore_reg(e, d, 0, V2);
  finish(e, insn, d);
  return 0;
}

// vbroadcastss / vbroadcastsd / vpbroadcastd / vpbroadcastq: the same value in every lane.
int broadcast(JitEmitter *e, const ZoInsn *insn, Lane l, int *ok) {
  const ZoOperand *d = &insn->ops[0], *s = &insn->ops[1];
  if (!is_vreg(d)) return decline(ok);
  if (is_vreg(s)) {
    dup_lane(e, l, V2, hv(s->reg), 0);
  } else if (s->kind == ZO_OP_MEM) {
    address(e, insn, s, X16);
    ld1r(e, l, V2, X16);
    if (ordered()) dmb_ishld(e);
  } else {
    return decline(ok);
  }
  for (int h = 0; h < halves(insn); h++) vstore_reg(e, d, h, V2);
  finish(e, insn, d);
  return 0;
}

int extract_half(JitEmitter *e, const ZoInsn *insn, int *ok) {
  const ZoOperand *d = &insn->ops[0], *s = &insn->ops[1], *c = &insn->ops[2];
  if (insn->nops != 3 || !is_vreg(s) || c->kind != ZO_OP_IMM) return decline(ok);
  int r = vload(e, insn, s, 16, (int)(c->value & 1), V0);
  if (d->kind == ZO_OP_MEM) {
    vstore_mem(e, insn, d, 16, 0, r);
    return 0;
  }
  if (!is_vreg(d)) return decline(ok);
  vstore_reg(e, d, 0, r);
  str(e, 3, XZR, kCpuReg, upper_offset(d->reg));  // an xmm destination of a VEX form
  str(e, 3, XZR, kCpuReg, upper_offset(d->reg) + 8);
  return 0;
}

// vinsertf128 / vinserti128: the upper half first, so a destination that is also the inserted
// source is read before it is written.
int insert_half(JitEmitter *e, const ZoInsn *insn, int *ok) {
  const ZoOperand *d = &insn->ops[0], *a = &insn->ops[1], *b = &insn->ops[2], *c = &insn->ops[3];
  if (insn->nops != 4 || !is_vreg(d) || !is_vreg(a) || c->kind != ZO_OP_IMM) return decline(ok);
  int which = (int)(c->value & 1);
  for (int h = 1; h >= 0; h--) {
    int r = h == which ? vload(e, insn, b, 16, 0, V1) : vload(e, insn, a, 16, h, V0);
    if (r < 0) return decline(ok);
    vstore_reg(e, d, h, r);
  }
  return 0;
}

// dpps: products of the lanes in immediate bits 4-7, summed as (p0 + p1) + (p2 + p3), into the
// lanes of bits 0-3.
void dot_product(JitEmitter *e, int r, int a, int b, int c) {
  fmul_v(e, false, r, a, b);
  for (int j = 0; j < 4; j++)
    if (!((c >> (4 + j)) & 1)) ins_gen(e, S32, r, j, XZR);
  faddp_v(e, false, r, r, r);
  faddp_v(e, false, r, r, r);
  for (int j = 0; j < 4; j++)
    if (!((c >> j) & 1)) ins_gen(e, S32, r, j, XZR);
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

}  // namespace

int translate_vector(JitEmitter *e, const ZoInsn *insn, uint32_t live, int *ok) {
  int mn = insn->mnemonic;
  if (const LaneOp *op = lane_op(mn)) return lanewise(e, insn, *op, ok);
  switch (mn) {
    case M(MOVAPS): case M(VMOVAPS): case M(MOVAPD): case M(VMOVAPD): case M(MOVUPS): case M(VMOVUPS):
    case M(MOVUPD): case M(VMOVUPD): case M(MOVDQA): case M(VMOVDQA): case M(MOVDQU): case M(VMOVDQU):
    case M(LDDQU): case M(VLDDQU): case M(MOVNTDQ): case M(VMOVNTDQ): case M(MOVNTPS): case M(VMOVNTPS):
      return full_move(e, insn, ok);
    case M(MOVD): case M(VMOVD):
      return move_low(e, insn, 4, ok);
    case M(MOVQ): case M(VMOVQ):
      return move_low(e, insn, 8, ok);
    case M(MOVSS): case M(VMOVSS):
      return move_scalar(e, insn, 4, ok);
    case M(MOVSD): case M(VMOVSD):
      return move_scalar(e, insn, 8, ok);
    case M(VZEROUPPER):
      vzeroupper(e);
      return 0;
    case M(ADDSS): case M(VADDSS): return fp_scalar(e, insn, Fp::kAdd, false, ok);
    case M(ADDSD): case M(VADDSD): return fp_scalar(e, insn, Fp::kAdd, true, ok);
    case M(SUBSS): case M(VSUBSS): return fp_scalar(e, insn, Fp::kSub, false, ok);
    case M(SUBSD): case M(VSUBSD): return fp_scalar(e, insn, Fp::kSub, true, ok);
    case M(MULSS): case M(VMULSS): return fp_scalar(e, insn, Fp::kMul, false, ok);
    case M(MULSD): case M(VMULSD): return fp_scalar(e, insn, Fp::kMul, true, ok);
    case M(DIVSS): case M(VDIVSS): return fp_scalar(e, insn, Fp::kDiv, false, ok);
    case M(DIVSD): case M(VDIVSD): return fp_scalar(e, insn, Fp::kDiv, true, ok);
    case M(MINSS): case M(VMINSS): return fp_scalar(e, insn, Fp::kMin, false, ok);
    case M(MINSD): case M(VMINSD): return fp_scalar(e, insn, Fp::kMin, true, ok);
    case M(MAXSS): case M(VMAXSS): return fp_scalar(e, insn, Fp::kMax, false, ok);
    case M(MAXSD): case M(VMAXSD): return fp_scalar(e, insn, Fp::kMax, true, ok);
    case M(SQRTSS): case M(VSQRTSS): return fp_scalar(e, insn, Fp::kSqrt, false, ok);
    case M(SQRTSD): case M(VSQRTSD): return fp_scalar(e, insn, Fp::kSqrt, true, ok);
    case M(MAXPS): case M(VMAXPS): case M(MINPS): case M(VMINPS): {
      bool max = mn == M(MAXPS) || mn == M(VMAXPS);
      return binary(e, insn, ok, [&](int r, int a, int b, int, int) { select_min_max(e, false, max, r, a, b); });
    }
    case M(SQRTPS): case M(VSQRTPS): case M(SQRTPD): case M(VSQRTPD): {
      bool dbl = mn == M(SQRTPD) || mn == M(VSQRTPD);
      return unary(e, insn, ok, [&](int r, int b, int) { fsqrt_v(e, dbl, r, b); });
    }
    case M(CVTDQ2PS): case M(VCVTDQ2PS):
      return unary(e, insn, ok, [&](int r, int b, int) { scvtf_v(e, false, r, b); });
    case M(CVTTPS2DQ): case M(VCVTTPS2DQ):
      return unary(e, insn, ok, [&](int r, int b, int) { truncate_lanes(e, r, b); });
    case M(COMISS): case M(VCOMISS): case M(UCOMISS): case M(VUCOMISS):
      return compare_flags(e, insn, false, live, ok);
    case M(COMISD): case M(VCOMISD): case M(UCOMISD): case M(VUCOMISD):
      return compare_flags(e, insn, true, live, ok);
    case M(CVTTSS2SI): case M(VCVTTSS2SI): return convert_truncating(e, insn, false, ok);
    case M(CVTTSD2SI): case M(VCVTTSD2SI): return convert_truncating(e, insn, true, ok);
    case M(CVTSI2SS): case M(VCVTSI2SS): return convert_from_int(e, insn, false, ok);
    case M(CVTSI2SD): case M(VCVTSI2SD): return convert_from_int(e, insn, true, ok);
    case M(CVTSS2SD): case M(VCVTSS2SD): return convert_precision(e, insn, true, ok);
    case M(CVTSD2SS): case M(VCVTSD2SS): return convert_precision(e, insn, false, ok);
    case M(CMPPS): case M(VCMPPS): return compare_lanes(e, insn, false, false, ok);
    case M(CMPPD): case M(VCMPPD): return compare_lanes(e, insn, true, false, ok);
    case M(CMPSS): case M(VCMPSS): return compare_lanes(e, insn, false, true, ok);
    case M(CMPSD): case M(VCMPSD): return compare_lanes(e, insn, true, true, ok);
    case M(PSLLW): case M(VPSLLW): return shift_immediate(e, insn, H16, 0, ok);
    case M(PSLLD): case M(VPSLLD): return shift_immediate(e, insn, S32, 0, ok);
    case M(PSLLQ): case M(VPSLLQ): return shift_immediate(e, insn, D64, 0, ok);
    case M(PSRLW): case M(VPSRLW): return shift_immediate(e, insn, H16, 1, ok);
    case M(PSRLD): case M(VPSRLD): return shift_immediate(e, insn, S32, 1, ok);
    case M(PSRLQ): case M(VPSRLQ): return shift_immediate(e, insn, D64, 1, ok);
    case M(PSRAW): case M(VPSRAW): return shift_immediate(e, insn, H16, 2, ok);
    case M(PSRAD): case M(VPSRAD): return shift_immediate(e, insn, S32, 2, ok);
    case M(PSLLDQ): case M(VPSLLDQ): return byte_shift(e, insn, true, ok);
    case M(PSRLDQ): case M(VPSRLDQ): return byte_shift(e, insn, false, ok);
    case M(PSHUFD): case M(VPSHUFD): {
      if (ops3(insn).ctl < 0) return decline(ok);
      return unary(e, insn, ok, [&](int r, int b, int ctl) { shuffle_dwords(e, r, b, ctl); });
    }
    case M(PSHUFB): case M(VPSHUFB):
      return binary(e, insn, ok, [&](int r, int a, int b, int, int) {
        movi_16b(e, V4, 0x8F);
        and_v(e, V4, b, V4);
        tbl_v(e, r, a, V4);
      });
    case M(PMOVMSKB): case M(VPMOVMSKB): return move_mask(e, insn, B8, ok);
    case M(MOVMSKPS): case M(VMOVMSKPS): return move_mask(e, insn, S32, ok);
    case M(MOVMSKPD): case M(VMOVMSKPD): return move_mask(e, insn, D64, ok);
    case M(SHUFPS): case M(VSHUFPS):
      if (ops3(insn).ctl < 0) return decline(ok);
      return binary(e, insn, ok, [&](int r, int a, int b, int c, int) { shuffle_singles(e, r, a, b, c); });
    case M(MOVHLPS): case M(VMOVHLPS): case M(MOVLHPS): case M(VMOVLHPS): {
      bool high_to_low = mn == M(MOVHLPS) || mn == M(VMOVHLPS);
      if (halves(insn) != 1) return decline(ok);
      return binary(e, insn, ok, [&](int r, int a, int b, int, int) {
        mov_v(e, r, a);
        if (high_to_low) ins_lane(e, D64, r, 0, b, 1);
        else ins_lane(e, D64, r, 1, b, 0);
      });
    }
    case M(MOVDDUP): case M(VMOVDDUP): return duplicate(e, insn, 0, ok);
    case M(MOVSLDUP): case M(VMOVSLDUP): return duplicate(e, insn, 1, ok);
    case M(MOVSHDUP): case M(VMOVSHDUP): return duplicate(e, insn, 2, ok);
    case M(BLENDPS): case M(VBLENDPS): case M(BLENDPD): case M(VBLENDPD): case M(PBLENDW): case M(VPBLENDW): {
      Lane l = mn == M(BLENDPS) || mn == M(VBLENDPS) ? S32 : mn == M(PBLENDW) || mn == M(VPBLENDW) ? H16 : D64;
      bool next_bits = l != H16;  // 256-bit blendps/blendpd: the upper half takes the next bits
      if (ops3(insn).ctl < 0) return decline(ok);
      return binary(e, insn, ok, [&](int r, int a, int b, int c, int h) {
        blend_immediate(e, l, r, a, b, next_bits && h ? c >> (16 >> l) : c);
      });
    }
    case M(BLENDVPS): case M(VBLENDVPS): return blend_variable(e, insn, S32, ok);
    case M(BLENDVPD): case M(VBLENDVPD): return blend_variable(e, insn, D64, ok);
    case M(PBLENDVB): case M(VPBLENDVB): return blend_variable(e, insn, B8, ok);
    case M(PACKSSWB): case M(VPACKSSWB):
      return binary(e, insn, ok, [&](int r, int a, int b, int, int) { pack(e, B8, false, r, a, b); });
    case M(PACKSSDW): case M(VPACKSSDW):
      return binary(e, insn, ok, [&](int r, int a, int b, int, int) { pack(e, H16, false, r, a, b); });
    case M(PACKUSWB): case M(VPACKUSWB):
      return binary(e, insn, ok, [&](int r, int a, int b, int, int) { pack(e, B8, true, r, a, b); });
    case M(PACKUSDW): case M(VPACKUSDW):
      return binary(e, insn, ok, [&](int r, int a, int b, int, int) { pack(e, H16, true, r, a, b); });
    case M(PMOVSXBW): case M(VPMOVSXBW): return widen(e, insn, B8, 1, true, ok);
    case M(PMOVSXBD): case M(VPMOVSXBD): return widen(e, insn, B8, 2, true, ok);
    case M(PMOVSXWD): case M(VPMOVSXWD): return widen(e, insn, H16, 1, true, ok);
    case M(PMOVSXDQ): case M(VPMOVSXDQ): return widen(e, insn, S32, 1, true, ok);
    case M(PMOVZXBW): case M(VPMOVZXBW): return widen(e, insn, B8, 1, false, ok);
    case M(PMOVZXBD): case M(VPMOVZXBD): return widen(e, insn, B8, 2, false, ok);
    case M(PMOVZXWD): case M(VPMOVZXWD): return widen(e, insn, H16, 1, false, ok);
    case M(PMOVZXDQ): case M(VPMOVZXDQ): return widen(e, insn, S32, 1, false, ok);
    case M(PINSRD): case M(VPINSRD): return insert_integer(e, insn, false, ok);
    case M(PINSRQ): case M(VPINSRQ): return insert_integer(e, insn, true, ok);
    case M(PEXTRD): case M(VPEXTRD): case M(EXTRACTPS): case M(VEXTRACTPS): return extract_integer(e, insn, false, ok);
    case M(PEXTRQ): case M(VPEXTRQ): return extract_integer(e, insn, true, ok);
    case M(INSERTPS): case M(VINSERTPS): return insert_single(e, insn, ok);
    case M(VBROADCASTSS): case M(VPBROADCASTD): return broadcast(e, insn, S32, ok);
    case M(VBROADCASTSD): case M(VPBROADCASTQ): return broadcast(e, insn, D64, ok);
    case M(VEXTRACTF128): case M(VEXTRACTI128): return extract_half(e, insn, ok);
    case M(VINSERTF128): case M(VINSERTI128): return insert_half(e, insn, ok);
    case M(VPERMILPS): {
      Sources s = ops3(insn);
      if (s.ctl < 0 || insn->nops != 3) return decline(ok);  // the register-control form
      return unary(e, insn, ok, [&](int r, int b, int ctl) { shuffle_dwords(e, r, b, ctl); });
    }
    case M(HADDPS): case M(VHADDPS): case M(HADDPD): case M(VHADDPD): {
      bool dbl = mn == M(HADDPD) || mn == M(VHADDPD);
      return binary(e, insn, ok, [&](int r, int a, int b, int, int) { faddp_v(e, dbl, r, a, b); });
    }
    case M(HSUBPS): case M(VHSUBPS):
      return binary(e, insn, ok, [&](int r, int a, int b, int, int) {
        uzp1_v(e, S32, V3, a, b);
        uzp2_v(e, S32, V4, a, b);
        fsub_v(e, false, r, V3, V4);
      });
    case M(DPPS): case M(VDPPS):
      if (ops3(insn).ctl < 0) return decline(ok);
      return binary(e, insn, ok, [&](int r, int a, int b, int c, int) { dot_product(e, r, a, b, c); });
    case M(RCPPS): case M(VRCPPS): case M(RSQRTPS): case M(VRSQRTPS): {
      bool root = mn == M(RSQRTPS) || mn == M(VRSQRTPS);
      return unary(e, insn, ok, [&](int r, int b, int) {
        if (!root) {
          fmov_v_one(e, V3);
          return fdiv_v(e, false, r, V3, b);
        }
        // 1 / sqrt in double, rounded once to single.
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
    case M(CVTPS2PD): case M(VCVTPS2PD): return convert_packed_precision(e, insn, true, ok);
    case M(CVTPD2PS): case M(VCVTPD2PS): return convert_packed_precision(e, insn, false, ok);
    default:
      return decline(ok);
  }
}

}  // namespace zo
