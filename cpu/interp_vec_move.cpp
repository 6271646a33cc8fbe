// Moves: full-register copies, scalar and half moves, general <-> vector moves, duplicates, sign
// masks, lane extract and insert, MXCSR and the register-state members.
#include <initializer_list>

#include "interp_vec_lanes.h"

namespace zo::vec {
namespace {

// Copy of the source's operand length; non-temporal hints ignored, alignment not checked.
int full_move(ZoCpu *cpu, const ZoInsn *insn) {
  vwrite(cpu, insn, &insn->ops[0], vread(cpu, insn, &insn->ops[1]), oplen(insn));
  return 1;
}

// movss (n = 4) and movsd (n = 8) with their VEX forms.
template <int n> int move_scalar(ZoCpu *cpu, const ZoInsn *insn) {
  if (insn->nops == 0) return 0;  // the string instruction of the same name
  const ZoOperand *o = insn->ops;
  if (o[0].kind == ZO_OP_MEM) {
    vwrite(cpu, insn, &o[0], vread(cpu, insn, &o[1]), n);
    return 1;
  }
  ZoVec r;
  if (o[1].kind == ZO_OP_MEM) {
    r = vread(cpu, insn, &o[1]);  // n bytes, zero-extended
  } else if (insn->nops >= 3) {
    r = vread(cpu, insn, &o[1]);
    ZoVec lo = vread(cpu, insn, &o[2]);
    memcpy(r.b, lo.b, n);
  } else {
    r = vread(cpu, insn, &o[0]);
    ZoVec lo = vread(cpu, insn, &o[1]);
    memcpy(r.b, lo.b, n);
  }
  vwrite(cpu, insn, &o[0], r, 16);
  return 1;
}

// movd (n = 4) and movq (n = 8): into a vector register zero-extended to 16 bytes, or out of one.
template <int n> int move_gv(ZoCpu *cpu, const ZoInsn *insn) {
  const ZoOperand *o = insn->ops;
  ZoVec v = vread(cpu, insn, &o[1]);
  if (is_vreg(&o[0])) {
    ZoVec r = zero_vec();
    memcpy(r.b, v.b, n);
    vwrite(cpu, insn, &o[0], r, 16);
  } else {
    if (n == 4) v.q[0] &= 0xFFFFFFFFu;
    vwrite(cpu, insn, &o[0], v, n);
  }
  return 1;
}

// movlps/movlpd (High = false) and movhps/movhpd: load into one 8-byte half, or store that half.
template <bool High> int move_half(ZoCpu *cpu, const ZoInsn *insn) {
  const ZoOperand *o = insn->ops;
  if (o[0].kind == ZO_OP_MEM) {
    ZoVec v = vread(cpu, insn, &o[1]);
    if (High) v.q[0] = v.q[1];
    vwrite(cpu, insn, &o[0], v, 8);
    return 1;
  }
  Sources s = ops3(insn);
  ZoVec r = vread(cpu, insn, s.a);
  r.q[High ? 1 : 0] = vread(cpu, insn, s.b).q[0];
  vwrite(cpu, insn, &o[0], r, 16);
  return 1;
}

int movhlps(ZoCpu *cpu, const ZoInsn *insn) {
  Sources s = ops3(insn);
  ZoVec r = vread(cpu, insn, s.a);
  r.q[0] = vread(cpu, insn, s.b).q[1];
  vwrite(cpu, insn, &insn->ops[0], r, 16);
  return 1;
}

int movlhps(ZoCpu *cpu, const ZoInsn *insn) {
  Sources s = ops3(insn);
  ZoVec r = vread(cpu, insn, s.a);
  r.q[1] = vread(cpu, insn, s.b).q[0];
  vwrite(cpu, insn, &insn->ops[0], r, 16);
  return 1;
}

void movddup_half(ZoVec &r, const ZoVec &, const ZoVec &b, int, int h) { r.q[h / 8] = r.q[h / 8 + 1] = b.q[h / 8]; }

template <int Odd> void dup_half(ZoVec &r, const ZoVec &, const ZoVec &b, int, int h) {
  int o = h / 4;
  r.d[o] = r.d[o + 1] = b.d[o + Odd];
  r.d[o + 2] = r.d[o + 3] = b.d[o + 2 + Odd];
}

// Sign bits of the lanes of the source gathered into a general register.
template <class T> int move_mask(ZoCpu *cpu, const ZoInsn *insn) {
  ZoVec v = vread(cpu, insn, &insn->ops[1]);
  int n = oplen(insn) / (int)sizeof(T);
  uint64_t m = 0;
  for (int i = 0; i < n; i++) m |= (uint64_t)(lanes<T>(v)[i] >> (8 * sizeof(T) - 1)) << i;
  write_operand(cpu, insn, &insn->ops[0], m);
  return 1;
}

// pextrb/w/d/q and extractps: the lane chosen by the immediate, to a general register or memory.
template <class T> int extract(ZoCpu *cpu, const ZoInsn *insn) {
  ZoVec v = vread(cpu, insn, &insn->ops[1]), r = zero_vec();
  int lane = (int)(insn->ops[2].value & (16 / sizeof(T) - 1));
  lanes<T>(r)[0] = lanes<T>(v)[lane];
  vwrite(cpu, insn, &insn->ops[0], r, 16);
  return 1;
}

template <class T> int insert(ZoCpu *cpu, const ZoInsn *insn) {
  Sources s = ops3(insn);
  ZoVec r = vread(cpu, insn, s.a);
  int lane = s.ctl & (int)(16 / sizeof(T) - 1);
  lanes<T>(r)[lane] = lanes<T>(vread(cpu, insn, s.b))[0];
  vwrite(cpu, insn, &insn->ops[0], r, 16);
  return 1;
}

// insertps: source lane (register form) into the destination lane, then the zero mask.
int insertps(ZoCpu *cpu, const ZoInsn *insn) {
  Sources s = ops3(insn);
  ZoVec r = vread(cpu, insn, s.a), b = vread(cpu, insn, s.b);
  uint32_t x = is_vreg(s.b) ? b.d[(s.ctl >> 6) & 3] : b.d[0];
  r.d[(s.ctl >> 4) & 3] = x;
  for (int i = 0; i < 4; i++)
    if ((s.ctl >> i) & 1) r.d[i] = 0;
  vwrite(cpu, insn, &insn->ops[0], r, 16);
  return 1;
}

int ldmxcsr(ZoCpu *cpu, const ZoInsn *insn) {
  cpu->mxcsr = (uint32_t)read_operand(cpu, insn, &insn->ops[0]);
  return 1;
}

int stmxcsr(ZoCpu *cpu, const ZoInsn *insn) {
  write_operand(cpu, insn, &insn->ops[0], cpu->mxcsr);
  return 1;
}

int vzeroupper(ZoCpu *cpu, const ZoInsn *) {
  for (ZoVec &v : cpu->v) memset(v.b + 16, 0, 16);
  return 1;
}

int vzeroall(ZoCpu *cpu, const ZoInsn *) {
  memset(cpu->v, 0, sizeof cpu->v);
  return 1;
}

int no_effect(ZoCpu *, const ZoInsn *) { return 1; }

// movnti: a general register stored with the ordering discipline of every store; the hint is
// ignored.
int movnti(ZoCpu *cpu, const ZoInsn *insn) {
  write_operand(cpu, insn, &insn->ops[0], read_operand(cpu, insn, &insn->ops[1]));
  return 1;
}

}  // namespace

#define M(x) ZYDIS_MNEMONIC_##x
#define PAIR(x, ...) t.pair(M(x), M(V##x), __VA_ARGS__)

void register_move(Table &t) {
  for (ZydisMnemonic m : {M(MOVAPS), M(MOVAPD), M(MOVUPS), M(MOVUPD), M(MOVDQA), M(MOVDQU), M(LDDQU),
                          M(MOVNTPS), M(MOVNTPD), M(MOVNTDQ), M(MOVNTDQA), M(VMOVAPS), M(VMOVAPD),
                          M(VMOVUPS), M(VMOVUPD), M(VMOVDQA), M(VMOVDQU), M(VLDDQU), M(VMOVNTPS),
                          M(VMOVNTPD), M(VMOVNTDQ), M(VMOVNTDQA)})
    t.set(m, full_move);
  PAIR(MOVSS, move_scalar<4>);
  PAIR(MOVSD, move_scalar<8>);
  PAIR(MOVD, move_gv<4>);
  PAIR(MOVQ, move_gv<8>);
  PAIR(MOVLPS, move_half<false>);
  PAIR(MOVLPD, move_half<false>);
  PAIR(MOVHPS, move_half<true>);
  PAIR(MOVHPD, move_half<true>);
  PAIR(MOVHLPS, movhlps);
  PAIR(MOVLHPS, movlhps);
  PAIR(MOVDDUP, per_half<movddup_half>);
  PAIR(MOVSHDUP, per_half<dup_half<1>>);
  PAIR(MOVSLDUP, per_half<dup_half<0>>);
  PAIR(MOVMSKPS, move_mask<uint32_t>);
  PAIR(MOVMSKPD, move_mask<uint64_t>);
  PAIR(PMOVMSKB, move_mask<uint8_t>);
  PAIR(PEXTRB, extract<uint8_t>);
  PAIR(PEXTRW, extract<uint16_t>);
  PAIR(PEXTRD, extract<uint32_t>);
  PAIR(PEXTRQ, extract<uint64_t>);
  PAIR(EXTRACTPS, extract<uint32_t>);
  PAIR(PINSRB, insert<uint8_t>);
  PAIR(PINSRW, insert<uint16_t>);
  PAIR(PINSRD, insert<uint32_t>);
  PAIR(PINSRQ, insert<uint64_t>);
  PAIR(INSERTPS, insertps);
  PAIR(LDMXCSR, ldmxcsr);
  PAIR(STMXCSR, stmxcsr);
  t.set(M(VZEROUPPER), vzeroupper);
  t.set(M(VZEROALL), vzeroall);
  t.set(M(EMMS), no_effect);
  t.set(M(FEMMS), no_effect);
  t.set(M(MOVNTI), movnti);
}

}  // namespace zo::vec
