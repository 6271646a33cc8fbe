// Handler shapes shared by the families: lane-wise binary and unary operations over the operand
// length, and the per-128-bit-half walk of the forms that never cross a half; the lane shifts,
// byte shifts and byte shuffle that block-plan handlers share with the families.
#pragma once
#include <limits>
#include <type_traits>

#include "interp_vec.h"

namespace zo::vec {

// r[i] = F(a[i], b[i]) over L bytes; a fixed L lets the compiler use whole host vectors.
template <class T, auto F, int L> inline void apply_lanes(T *r, const T *a, const T *b) {
  for (int i = 0; i < L / (int)sizeof(T); i++) r[i] = F(a[i], b[i]);
}

// r[i] = F(b[i]) over L bytes.
template <class T, auto F, int L> inline void apply_unary(ZoVec &r, const ZoVec &b) {
  T *rl = lanes<T>(r);
  const T *bl = lanes<T>(b);
  for (int i = 0; i < L / (int)sizeof(T); i++) rl[i] = F(bl[i]);
}

// r = a, then r[i] = F(a[i], b[i]) for every lane of the operand length; written with L.
template <class T, auto F> int lanewise(ZoCpu *cpu, const ZoInsn *insn) {
  const ZoOperand *o = insn->ops;
  if (!insn->vex && is_vreg(&o[0]) && is_vreg(&o[1])) {  // the legacy register form, in place
    ZoVec b = cpu->v[o[1].reg];  // a copy: both operands may name one register
    T *d = lanes<T>(cpu->v[o[0].reg]);
    apply_lanes<T, F, 16>(d, d, lanes<T>(b));
    return 1;
  }
  Sources s = ops3(insn);
  ZoVec a = vread(cpu, insn, s.a), b = vread(cpu, insn, s.b), r = a;
  if (oplen(insn) == 16) {
    apply_lanes<T, F, 16>(lanes<T>(r), lanes<T>(a), lanes<T>(b));
    vwrite(cpu, insn, &insn->ops[0], r, 16);
  } else {
    apply_lanes<T, F, 32>(lanes<T>(r), lanes<T>(a), lanes<T>(b));
    vwrite(cpu, insn, &insn->ops[0], r, 32);
  }
  return 1;
}

// Scalar form: only lane 0 is computed, the other lanes keep the first source; written with 16.
template <class T, auto F> int scalar(ZoCpu *cpu, const ZoInsn *insn) {
  Sources s = ops3(insn);
  ZoVec a = vread(cpu, insn, s.a), b = vread(cpu, insn, s.b), r = a;
  lanes<T>(r)[0] = F(lanes<T>(a)[0], lanes<T>(b)[0]);
  vwrite(cpu, insn, &insn->ops[0], r, 16);
  return 1;
}

// r[i] = F(b[i]) for every lane: the unary forms read their input from the second source.
template <class T, auto F> int unary(ZoCpu *cpu, const ZoInsn *insn) {
  Sources s = ops3(insn);
  ZoVec b = vread(cpu, insn, s.b), r;
  if (oplen(insn) == 32) {
    apply_unary<T, F, 32>(r, b);
    vwrite(cpu, insn, &insn->ops[0], r, 32);
  } else {
    apply_unary<T, F, 16>(r, b);
    vwrite(cpu, insn, &insn->ops[0], r, 16);
  }
  return 1;
}

template <class T, auto F> int unary_scalar(ZoCpu *cpu, const ZoInsn *insn) {
  Sources s = ops3(insn);
  ZoVec b = vread(cpu, insn, s.b), r = vread(cpu, insn, s.a);
  lanes<T>(r)[0] = F(lanes<T>(b)[0]);
  vwrite(cpu, insn, &insn->ops[0], r, 16);
  return 1;
}

// Forms defined per 128-bit half: F(r, a, b, ctl, byte offset of the half) for each half.
template <auto F> int per_half(ZoCpu *cpu, const ZoInsn *insn) {
  Sources s = ops3(insn);
  ZoVec a = vread(cpu, insn, s.a), b = vread(cpu, insn, s.b), r = a;
  F(r, a, b, s.ctl, 0);
  if (oplen(insn) == 32) {
    F(r, a, b, s.ctl, 16);
    vwrite(cpu, insn, &insn->ops[0], r, 32);
  } else {
    vwrite(cpu, insn, &insn->ops[0], r, 16);
  }
  return 1;
}

enum ShiftKind { LEFT, RIGHT, ARITH };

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

// pshufb on one 128-bit half: each index byte picks a source byte, or 0 when its top bit is set.
// With GCC's vector extensions one table lookup (tbl on arm64); else byte by byte.
inline void shuffle_bytes_16(uint8_t *out, const uint8_t *source, const uint8_t *indices) {
#if defined(__GNUC__) && !defined(__clang__)
  typedef uint8_t Bytes __attribute__((vector_size(16)));
  typedef int8_t SignedBytes __attribute__((vector_size(16)));
  Bytes src, index;
  memcpy(&src, source, 16);
  memcpy(&index, indices, 16);
  Bytes r = __builtin_shuffle(src, (Bytes)(index & 15)) & ~(Bytes)((SignedBytes)index < 0);
  memcpy(out, &r, 16);
#else
  uint8_t src[16], r[16];
  memcpy(src, source, 16);
  for (int i = 0; i < 16; i++) r[i] = (indices[i] & 0x80) ? 0 : src[indices[i] & 15];
  memcpy(out, r, 16);
#endif
}

// comiss / ucomiss / comisd / ucomisd: unordered -> ZF PF CF, less -> CF, equal -> ZF.
template <class T> inline uint64_t comi_flags(uint64_t flags, T a, T b) {
  uint64_t f = flags & ~(uint64_t)F_ARITH;
  if (a != a || b != b)
    f |= F_ZF | F_PF | F_CF;
  else if (a < b)
    f |= F_CF;
  else if (a == b)
    f |= F_ZF;
  return f;
}

}  // namespace zo::vec
