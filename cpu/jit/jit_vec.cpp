// SSE and AVX instructions as NEON code: source loads, result stores and the upper-half rules
// shared by every family, the one-instruction members, moves, and the dispatch by mnemonic.
// Anything not handled is refused and runs through the fallback stub, where the vector
// interpreter executes it.
#include "jit/jit_vec.h"

namespace zo::jitvec {

// Gives back the number of a host register holding `size` bytes of the operand, or -1 when it is
// neither a vector register nor memory. `half` 0 is the low 16 bytes, 1 the upper 16. The caller
// must use the returned number, not assume `scratch`, since a full low half comes back as the
// guest register's own host register.
int vload(JitEmitter *e, const ZoInsn *insn, const ZoOperand *o, int size, int half, int scratch) {
  if (is_vreg(o)) {
    if (half) {
      // Upper halves have no host register; they live in the CPU state block, so half 1 of a
      // register operand is always a full 16-byte load from there, whatever `size` says.
      ldr_q(e, scratch, kCpuReg, upper_offset(o->reg));
      return scratch;
    }
    // No copy is made here, so writing to the returned register would change the guest's source
    // operand.
    if (size == 16) return hv(o->reg);
    // A scalar fmov also clears the bits above the low lane, so `scratch` holds the value with
    // zeros above it.
    fmov_s(e, size == 8, scratch, hv(o->reg));
    return scratch;
  }
  if (o->kind != ZO_OP_MEM) return -1;
  address(e, insn, o, X16);
  // With `half` 1 the access starts 16 bytes past the operand's address; the address is worked out
  // anew on each call, so X16 need not survive between halves.
  ldr_fp(e, fp_size_code(size), scratch, X16, 16u * half);
  // The barrier follows the load so that later loads and stores cannot be seen ahead of it, as x86
  // ordering requires and plain ARM loads do not ensure.
  if (ordered()) dmb_ishld(e);
  return scratch;
}

// Writes `size` bytes of `reg` to the memory operand, with the same 16-byte step for the upper
// half as `vload`. X16 is overwritten, so `reg` must be ready beforehand and nothing else may be
// kept in X16.
void vstore_mem(JitEmitter *e, const ZoInsn *insn, const ZoOperand *o, int size, int half, int reg) {
  address(e, insn, o, X16);
  // Here the barrier comes before the access: earlier loads and stores must become visible before
  // this store. Together with the barrier after each load in `vload` this keeps x86 order.
  if (ordered()) dmb_ish(e);
  str_fp(e, fp_size_code(size), reg, X16, 16u * half);
}

// Half 1 goes to the state block and half 0 to the host register. When the result was already
// computed in the destination's host register, no move is emitted.
void vstore_reg(JitEmitter *e, const ZoOperand *d, int half, int reg) {
  if (half) str_q(e, reg, kCpuReg, upper_offset(d->reg));
  else if (reg != hv(d->reg)) mov_v(e, hv(d->reg), reg);
}

// Applies the rule for bits 128 to 255 after a register write. A legacy SSE instruction leaves
// them alone, a 128-bit VEX one clears them, and a 256-bit one has already written them through
// `vstore_reg` with half 1. It must run after the sources are read, since the destination may also
// be a source.
void finish(JitEmitter *e, const ZoInsn *insn, const ZoOperand *d) {
  if (!insn->vex || insn->vlen == 32) return;
  str(e, 3, XZR, kCpuReg, upper_offset(d->reg));
  str(e, 3, XZR, kCpuReg, upper_offset(d->reg) + 8);
}

namespace {

// ---- lane-wise binary operations: one NEON instruction per half --------------------------------
struct LaneOp {
  uint32_t word;  // the instruction with zero registers
  bool swap;      // second source first (and-not)
};

// Runs the same NEON instruction once per 16-byte half. This fits the 256-bit forms because AVX
// versions of these operations, unpacks included, work inside each 128-bit lane. Writing the low
// half first cannot spoil the second pass, which reads upper halves from the state block or
// memory.
int lanewise(JitEmitter *e, const ZoInsn *insn, LaneOp op, int *ok) {
  Sources s = ops3(insn);
  const ZoOperand *d = &insn->ops[0];
  if (!is_vreg(d)) return decline(ok);
  for (int h = 0; h < halves(insn); h++) {
    // The two sources get different scratch registers because both may need loading, and both
    // values must be live at once for the instruction below.
    int a = vload(e, insn, s.a, 16, h, V0), b = vload(e, insn, s.b, 16, h, V1);
    if (a < 0 || b < 0) return decline(ok);
    int r = result_reg(d, h);
    // PANDN computes ~a & b, while NEON BIC computes n & ~m, so the swap passes b as n and a as m.
    emit_word(e, v3(op.word, r, op.swap ? b : a, op.swap ? a : b));
    vstore_reg(e, d, h, r);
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
// Expands to two initialisers, the legacy name and its V-prefixed twin: P(PADDB) fills `legacy`
// with the PADDB mnemonic and `vex` with VPADDB. It fits only instructions for which both names
// exist.
#define P(x) M(x), M(V##x)
// For the integer arithmetic, compare and unpack rows, bits 22 and 23 hold the element size: 0
// bytes, 1 words, 2 dwords, 3 qwords. PADDD is thus 0x4E208400 | 0x00800000 = 0x4EA08400. In the
// floating-point rows bit 22 alone selects doubles. Bitwise operations have no element size, so
// the PS, PD and integer names share one word. MINPS and MAXPS cannot be added here: x86 returns
// the second source for a NaN or two zeros, which FMIN and FMAX do not.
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

// Turns the table into an array indexed by mnemonic, so each lookup is one flag test and not a
// search. `mn` must be below `kMnemonics`, as it is used as an index unchecked. The returned
// pointer refers to static storage and stays valid.
const LaneOp *lane_op(int mn) {
  static LaneOp by_mnemonic[kMnemonics];
  // The lambda runs once, on the first call, and C++ makes concurrent first callers wait until it
  // ends. It fills `by_mnemonic` as a side effect, so the flags and the entries become usable
  // together.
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
      // For a register source `vload` ignores this scratch choice in half 0 and returns the
      // source's own register, and `vstore_reg` then emits the move. Half 1 passes through V0 on
      // its way to the state block.
      int r = vload(e, insn, s, 16, h, h ? V0 : hv(d->reg));  // a load lands in the destination itself
      if (r < 0) return decline(ok);
      vstore_reg(e, d, h, r);
    }
    finish(e, insn, d);
    return 0;
  }
  if (d->kind != ZO_OP_MEM || !is_vreg(s)) return decline(ok);
  // The source is known to be a vector register here, so `vload` cannot return -1. It also leaves
  // X16 alone, and being an argument it is emitted before the address calculation.
  for (int h = 0; h < halves(insn); h++) vstore_mem(e, insn, d, 16, h, vload(e, insn, s, 16, h, V0));
  return 0;
}

// movd / movq (size 4 / 8): low bytes in, the rest of the 16 zero; or the low lane out.
int move_low(JitEmitter *e, const ZoInsn *insn, int size, int *ok) {
  const ZoOperand *d = &insn->ops[0], *s = &insn->ops[1];
  if (insn->nops != 2) return decline(ok);
  if (is_vreg(d)) {
    // The sizes must agree because fmov copies exactly 4 or 8 bytes; writing an S or D register
    // this way also zeroes the rest of the 16 bytes.
    if (is_plain_gpr(s) && s->size == size) fmov_to_vec(e, size == 8, hv(d->reg), G[s->reg]);
    else if (is_vreg(s)) fmov_s(e, size == 8, hv(d->reg), hv(s->reg));
    else if (s->kind == ZO_OP_MEM) vload(e, insn, s, size, 0, hv(d->reg));  // ldr s/d clears the rest
    else return decline(ok);
    finish(e, insn, d);
    return 0;
  }
  if (!is_vreg(s)) return decline(ok);
  if (d->kind == ZO_OP_MEM) {
    // The source's host register can be stored directly, since the store writes only its low
    // `size` bytes.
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
    // The last operand is taken as the source.
    const ZoOperand *s = &insn->ops[insn->nops - 1];
    if (!is_vreg(s)) return decline(ok);
    vstore_mem(e, insn, d, size, 0, hv(s->reg));
    return 0;
  }
  if (!is_vreg(d)) return decline(ok);
  // The load form must be caught before `ops3`, because it zeroes the rest of the register where
  // the register form merges.
  if (insn->ops[1].kind == ZO_OP_MEM) {
    vload(e, insn, &insn->ops[1], size, 0, hv(d->reg));
    finish(e, insn, d);
    return 0;
  }
  Sources s = ops3(insn);
  if (!is_vreg(s.a) || !is_vreg(s.b)) return decline(ok);
  // `ops3` hands back the destination operand itself as first source when the instruction has no
  // separate one. Then only the low lane changes and the other lanes are already right.
  if (s.a == d) {
    ins_lane(e, l, hv(d->reg), 0, hv(s.b->reg), 0);
  } else {
    // The result is built in V2 because the destination may be the same register as the second
    // source. For vmovss xmm1, xmm2, xmm3 the order would not matter, but for vmovss xmm1, xmm2,
    // xmm1 copying xmm2 into xmm1 first would destroy the lane still to be inserted.
    mov_v(e, V2, hv(s.a->reg));
    ins_lane(e, l, V2, 0, hv(s.b->reg), 0);
    mov_v(e, hv(d->reg), V2);
  }
  finish(e, insn, d);
  return 0;
}

// Clears just the upper halves in the state block; the low halves in host registers are not
// touched.
void vzeroupper(JitEmitter *e) {
  // The base is moved to the start of the vector area so that the pair stores can reach every
  // slot. Slots are 32 bytes with the upper half at 16, so the last offset is 32 * 15 + 16 = 496,
  // within the limit of 504 for a 64-bit stp.
  add_imm(e, true, X17, kCpuReg, kOffV);
  for (int n = 0; n < 16; n++) stp(e, XZR, XZR, X17, 32 * n + 16);
}

}  // namespace

}  // namespace zo::jitvec

namespace zo {
using namespace jitvec;

// Tries the lane table first and then the switch, so a mnemonic present in the table never reaches
// a case below. The chosen member's return value is passed on as it is, and a refusal is reported
// through `ok`. `live` matters only to the compares that set flags.
int translate_vector(JitEmitter *e, const ZoInsn *insn, uint32_t live, int *ok) {
  int mn = insn->mnemonic;
  if (const LaneOp *op = lane_op(mn)) return lanewise(e, insn, *op, ok);
  switch (mn) {
    // Aligned, unaligned and non-temporal moves share one path, so MOVNTDQ becomes an ordinary
    // store; its cache hint does not affect the data.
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
    // In the scalar arithmetic cases the boolean selects double precision.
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
    case M(MAXPS): case M(VMAXPS): return min_max_packed(e, insn, true, ok);
    case M(MINPS): case M(VMINPS): return min_max_packed(e, insn, false, ok);
    case M(SQRTPS): case M(VSQRTPS): return sqrt_packed(e, insn, false, ok);
    case M(SQRTPD): case M(VSQRTPD): return sqrt_packed(e, insn, true, ok);
    case M(CVTDQ2PS): case M(VCVTDQ2PS): return convert_dwords_to_singles(e, insn, ok);
    case M(CVTTPS2DQ): case M(VCVTTPS2DQ): return truncate_singles_to_dwords(e, insn, ok);
    // The ordered and unordered compares set the same flags and differ only in which NaNs raise
    // the invalid exception, so they share a path.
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
    // The first boolean selects doubles, the second the scalar form that compares the low lane
    // only.
    case M(CMPPS): case M(VCMPPS): return compare_lanes(e, insn, false, false, ok);
    case M(CMPPD): case M(VCMPPD): return compare_lanes(e, insn, true, false, ok);
    case M(CMPSS): case M(VCMPSS): return compare_lanes(e, insn, false, true, ok);
    case M(CMPSD): case M(VCMPSD): return compare_lanes(e, insn, true, true, ok);
    // The lane gives the element width, and the number the kind of shift: 0 left, 1 logical right,
    // 2 arithmetic right.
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
    // VPERMILPS with an immediate picks each dword by a two-bit field within its 128-bit lane,
    // exactly as PSHUFD does.
    case M(PSHUFD): case M(VPSHUFD): case M(VPERMILPS): return shuffle_dwords(e, insn, ok);
    case M(PSHUFB): case M(VPSHUFB): return shuffle_bytes(e, insn, ok);
    case M(PMOVMSKB): case M(VPMOVMSKB): return move_mask(e, insn, B8, ok);
    case M(MOVMSKPS): case M(VMOVMSKPS): return move_mask(e, insn, S32, ok);
    case M(MOVMSKPD): case M(VMOVMSKPD): return move_mask(e, insn, D64, ok);
    case M(SHUFPS): case M(VSHUFPS): return shuffle_singles(e, insn, ok);
    case M(MOVHLPS): case M(VMOVHLPS): return move_halves(e, insn, true, ok);
    case M(MOVLHPS): case M(VMOVLHPS): return move_halves(e, insn, false, ok);
    case M(MOVDDUP): case M(VMOVDDUP): return duplicate(e, insn, 0, ok);
    case M(MOVSLDUP): case M(VMOVSLDUP): return duplicate(e, insn, 1, ok);
    case M(MOVSHDUP): case M(VMOVSHDUP): return duplicate(e, insn, 2, ok);
    case M(BLENDPS): case M(VBLENDPS): return blend_immediate(e, insn, S32, ok);
    case M(BLENDPD): case M(VBLENDPD): return blend_immediate(e, insn, D64, ok);
    case M(PBLENDW): case M(VPBLENDW): return blend_immediate(e, insn, H16, ok);
    case M(BLENDVPS): case M(VBLENDVPS): return blend_variable(e, insn, S32, ok);
    case M(BLENDVPD): case M(VBLENDVPD): return blend_variable(e, insn, D64, ok);
    case M(PBLENDVB): case M(VPBLENDVB): return blend_variable(e, insn, B8, ok);
    // The lane names the narrowed result, so words packed to bytes pass B8. The boolean selects
    // unsigned saturation of the result; the source elements are signed in all four.
    case M(PACKSSWB): case M(VPACKSSWB): return pack(e, insn, B8, false, ok);
    case M(PACKSSDW): case M(VPACKSSDW): return pack(e, insn, H16, false, ok);
    case M(PACKUSWB): case M(VPACKUSWB): return pack(e, insn, B8, true, ok);
    case M(PACKUSDW): case M(VPACKUSDW): return pack(e, insn, H16, true, ok);
    // The lane is the source width and the number counts doublings: PMOVSXBD goes from 8 to 16 to
    // 32 bits, hence B8 and 2. The boolean selects sign extension over zero extension.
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
    // EXTRACTPS moves the raw 32 bits of a lane without conversion, so it is the same operation as
    // PEXTRD.
    case M(PEXTRD): case M(VPEXTRD): case M(EXTRACTPS): case M(VEXTRACTPS): return extract_integer(e, insn, false, ok);
    case M(PEXTRQ): case M(VPEXTRQ): return extract_integer(e, insn, true, ok);
    case M(INSERTPS): case M(VINSERTPS): return insert_single(e, insn, ok);
    case M(VBROADCASTSS): case M(VPBROADCASTD): return broadcast(e, insn, S32, ok);
    case M(VBROADCASTSD): case M(VPBROADCASTQ): return broadcast(e, insn, D64, ok);
    case M(VEXTRACTF128): case M(VEXTRACTI128): return extract_half(e, insn, ok);
    case M(VINSERTF128): case M(VINSERTI128): return insert_half(e, insn, ok);
    // The first boolean selects doubles, the second subtraction.
    case M(HADDPS): case M(VHADDPS): return horizontal(e, insn, false, false, ok);
    case M(HADDPD): case M(VHADDPD): return horizontal(e, insn, true, false, ok);
    case M(HSUBPS): case M(VHSUBPS): return horizontal(e, insn, false, true, ok);
    case M(DPPS): case M(VDPPS): return dot_product(e, insn, ok);
    case M(RCPPS): case M(VRCPPS): return reciprocal(e, insn, false, ok);
    case M(RSQRTPS): case M(VRSQRTPS): return reciprocal(e, insn, true, ok);
    case M(CVTPS2PD): case M(VCVTPS2PD): return convert_packed_precision(e, insn, true, ok);
    case M(CVTPD2PS): case M(VCVTPD2PS): return convert_packed_precision(e, insn, false, ok);
    default:
      return decline(ok);
  }
}

}  // namespace zo
