// Lane shifts by an immediate or by the low 64 bits of a vector or memory count, and the byte
// shifts of each 128-bit half.
#include "interp_vec_lanes.h"

namespace zo::vec {
namespace {

enum ShiftKind { LEFT, RIGHT, ARITH };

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
  ZoVec v = vread(cpu, insn, src);
  uint64_t n = cnt->kind == ZO_OP_IMM ? (cnt->value & 0xFF) : vread(cpu, insn, cnt).q[0];
  constexpr unsigned bits = 8 * sizeof(T);
  int count = oplen(insn) / (int)sizeof(T);
  T *l = lanes<T>(v);
  if (K == ARITH) {
    unsigned s = n >= bits ? bits - 1 : (unsigned)n;
    for (int i = 0; i < count; i++) {
      using S = std::make_signed_t<T>;
      l[i] = (T)((S)l[i] >> s);
    }
  } else if (n >= bits) {
    for (int i = 0; i < count; i++) l[i] = 0;
  } else {
    for (int i = 0; i < count; i++) l[i] = K == LEFT ? (T)(l[i] << n) : (T)(l[i] >> n);
  }
  vwrite(cpu, insn, &insn->ops[0], v, oplen(insn));
  return 1;
}

template <ShiftKind K> int byte_shift(ZoCpu *cpu, const ZoInsn *insn) {
  const ZoOperand *src, *cnt;
  shift_operands(insn, &src, &cnt);
  ZoVec v = vread(cpu, insn, src), r = zero_vec();
  unsigned n = (unsigned)(cnt->value & 0xFF);
  int L = oplen(insn);
  if (n < 16)
    for (int h = 0; h < L; h += 16) {
      if (K == LEFT) memcpy(r.b + h + n, v.b + h, 16 - n);
      if (K == RIGHT) memcpy(r.b + h, v.b + h + n, 16 - n);
    }
  vwrite(cpu, insn, &insn->ops[0], r, L);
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
