// Handler shapes shared by the families: lane-wise binary and unary operations over the operand
// length, and the per-128-bit-half walk of the forms that never cross a half.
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

}  // namespace zo::vec
