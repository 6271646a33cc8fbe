// Lane shifts by an immediate or by the low 64 bits of a vector or memory count, and the byte
// shifts of each 128-bit half.
#include "interp_vec_lanes.h"

namespace zo::vec {
namespace {

// Legacy forms shift operand 0 by operand 1; VEX forms shift operand 1 by operand 2.
inline void shift_operands(const ZoInsn *insn, const ZoOperand **src, const ZoOperand **count) {
  if (insn->vex) {
    *src = &insn->ops[1];
    *count = &insn->ops[2];
  } else {
    *src = &insn->ops[0];
    *count = &insn->ops[1];
  }
}

template <class T, ShiftKind K> int shift(ZoCpu *cpu, const ZoInsn *insn) {
  const ZoOperand *src, *cnt;
  shift_operands(insn, &src, &cnt);
  uint64_t n = cnt->kind == ZO_OP_IMM ? (cnt->value & 0xFF) : vread(cpu, insn, cnt).q[0];
  if (!insn->vex && is_vreg(src)) {  // the legacy register form, in place
    shift_lanes<T, K, 16>(lanes<T>(cpu->v[src->reg]), n);
    return 1;
  }
  ZoVec v = vread(cpu, insn, src);
  if (oplen(insn) == 16) {
    shift_lanes<T, K, 16>(lanes<T>(v), n);
    vwrite(cpu, insn, &insn->ops[0], v, 16);
  } else {
    shift_lanes<T, K, 32>(lanes<T>(v), n);
    vwrite(cpu, insn, &insn->ops[0], v, 32);
  }
  return 1;
}

template <ShiftKind K> int byte_shift(ZoCpu *cpu, const ZoInsn *insn) {
  const ZoOperand *src, *cnt;
  shift_operands(insn, &src, &cnt);
  ZoVec v = vread(cpu, insn, src);
  unsigned n = (unsigned)(cnt->value & 0xFF);
  int L = oplen(insn);
  for (int h = 0; h < L / 8; h += 2) {
    if (n < 16)
      shift_half_bytes<K>(v.q + h, n);
    else
      v.q[h] = v.q[h + 1] = 0;
  }
  vwrite(cpu, insn, &insn->ops[0], v, L);
  return 1;
}

}  // namespace

#define M(x) ZYDIS_MNEMONIC_##x
#define PAIR(x, ...) t.pair(M(x), M(V##x), __VA_ARGS__)

void register_shift(Table &t) {
  PAIR(PSLLW, (shift<uint16_t, LEFT>));
  PAIR(PSLLD, (shift<uint32_t, LEFT>));
  PAIR(PSLLQ, (shift<uint64_t, LEFT>));
  PAIR(PSRLW, (shift<uint16_t, RIGHT>));
  PAIR(PSRLD, (shift<uint32_t, RIGHT>));
  PAIR(PSRLQ, (shift<uint64_t, RIGHT>));
  PAIR(PSRAW, (shift<uint16_t, ARITH>));
  PAIR(PSRAD, (shift<uint32_t, ARITH>));
  PAIR(PSLLDQ, byte_shift<LEFT>);
  PAIR(PSRLDQ, byte_shift<RIGHT>);
}

}  // namespace zo::vec
