// Float compares to lane masks, ordered compares to flags, and the bit tests ptest / vtestps / vtestpd.
#include "interp_vec_lanes.h"
#include "scalar.h"

namespace zo::vec {
namespace {

// Legacy encodings know the eight predicates of imm[2:0]; VEX ones all 32.
inline int predicate(const ZoInsn *insn, int ctl) { return ctl & (insn->vex ? 31 : 7); }

template <class T, class U> int cmp_packed(ZoCpu *cpu, const ZoInsn *insn) {
  if (insn->nops == 0) return 0;  // cmpsd, the string instruction
  Sources s = ops3(insn);
  ZoVec a = vread(cpu, insn, s.a), b = vread(cpu, insn, s.b), r = a;
  int p = predicate(insn, s.ctl), n = oplen(insn) / (int)sizeof(T);
  for (int i = 0; i < n; i++)
    lanes<U>(r)[i] = fcompare(p, (double)lanes<T>(a)[i], (double)lanes<T>(b)[i]) ? (U)~(U)0 : 0;
  vwrite(cpu, insn, &insn->ops[0], r, oplen(insn));
  return 1;
}

template <class T, class U> int cmp_scalar(ZoCpu *cpu, const ZoInsn *insn) {
  if (insn->nops == 0) return 0;
  Sources s = ops3(insn);
  ZoVec a = vread(cpu, insn, s.a), b = vread(cpu, insn, s.b), r = a;
  lanes<U>(r)[0] = fcompare(predicate(insn, s.ctl), (double)lanes<T>(a)[0], (double)lanes<T>(b)[0]) ? (U)~(U)0 : 0;
  vwrite(cpu, insn, &insn->ops[0], r, 16);
  return 1;
}

template <class T> int compare_flags(ZoCpu *cpu, const ZoInsn *insn) {
  T a = lanes<T>(vread(cpu, insn, &insn->ops[0]))[0], b = lanes<T>(vread(cpu, insn, &insn->ops[1]))[0];
  cpu->flags = comi_flags(cpu->flags, a, b);
  return 1;
}

// ZF = ((a AND b) = 0), CF = ((NOT a AND b) = 0) over the tested bits.
template <uint64_t TestedBits> int test_flags(ZoCpu *cpu, const ZoInsn *insn) {
  ZoVec a = vread(cpu, insn, &insn->ops[0]), b = vread(cpu, insn, &insn->ops[1]);
  uint64_t z = 0, c = 0;
  int n = oplen(insn) / 8;
  for (int i = 0; i < n; i++) {
    z |= a.q[i] & b.q[i] & TestedBits;
    c |= ~a.q[i] & b.q[i] & TestedBits;
  }
  cpu->flags = (cpu->flags & ~(uint64_t)F_ARITH) | (z ? 0 : F_ZF) | (c ? 0 : F_CF);
  return 1;
}

}  // namespace

#define M(x) ZYDIS_MNEMONIC_##x
#define PAIR(x, ...) t.pair(M(x), M(V##x), __VA_ARGS__)

void register_compare(Table &t) {
  PAIR(CMPPS, (cmp_packed<float, uint32_t>));
  PAIR(CMPPD, (cmp_packed<double, uint64_t>));
  PAIR(CMPSS, (cmp_scalar<float, uint32_t>));
  PAIR(CMPSD, (cmp_scalar<double, uint64_t>));
  PAIR(COMISS, compare_flags<float>);
  PAIR(UCOMISS, compare_flags<float>);
  PAIR(COMISD, compare_flags<double>);
  PAIR(UCOMISD, compare_flags<double>);
  PAIR(PTEST, test_flags<~0ull>);
  t.set(M(VTESTPS), test_flags<0x8000000080000000ull>);
  t.set(M(VTESTPD), test_flags<0x8000000000000000ull>);
}

}  // namespace zo::vec
