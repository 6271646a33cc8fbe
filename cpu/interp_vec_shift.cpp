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

// Every lane of L bytes shifted by n; a fixed L lets the compiler use whole host vectors.
template <class T, ShiftKind K, int L> void shift_lanes(T *l, uint64_t n) {
  constexpr unsigned bits = 8 * sizeof(T);
  constexpr int count = L / (int)sizeof(T);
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

// One 128-bit half (two little-endian quadwords) shifted by n < 16 bytes.
template <ShiftKind K> inline void shift_half_bytes(uint64_t *q, unsigned n) {
  unsigned b = 8 * n;
  uint64_t lo = q[0], hi = q[1];
  if (b == 0) return;
  if (K == LEFT) {
    q[1] = b < 64 ? (hi << b) | (lo >> (64 - b)) : lo << (b - 64);
    q[0] = b < 64 ? lo << b : 0;
  } else {
    q[0] = b < 64 ? (lo >> b) | (hi << (64 - b)) : hi >> (b - 64);
    q[1] = b < 64 ? hi >> b : 0;
  }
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
