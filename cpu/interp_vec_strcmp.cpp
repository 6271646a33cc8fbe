// The SSE4.2 string compares pcmpestri, pcmpestrm, pcmpistri and pcmpistrm (and their VEX forms):
// one implementation parameterised by the control byte. Bits 1-0 give the element format
// (unsigned or signed bytes or words), bits 3-2 the aggregation (equal any, ranges, equal each,
// equal ordered), bits 5-4 the polarity, bit 6 the output form (most significant index, or the
// mask expanded to elements). The explicit forms take the lengths from eax and edx (rax and rdx
// with REX.W), the implicit ones end each operand at its first zero element.
#include <stdlib.h>

#include "interp_vec.h"

namespace zo::vec {
namespace {

enum Aggregation { EQUAL_ANY, RANGES, EQUAL_EACH, EQUAL_ORDERED };

// Element i of a 16-byte operand in the format of ctl, sign-extended for the signed formats.
inline int32_t element(const ZoVec &v, int ctl, int i) {
  switch (ctl & 3) {
    case 0: return v.b[i];
    case 1: return v.w[i];
    case 2: return v.sb[i];
    default: return v.sw[i];
  }
}

// |length| saturated to the element count, as the explicit forms read eax / edx.
inline int explicit_length(const ZoCpu *cpu, const ZoInsn *insn, int reg, int n) {
  int64_t l = insn->width == 8 ? (int64_t)cpu->r[reg] : (int64_t)(int32_t)cpu->r[reg];
  uint64_t m = l < 0 ? 0 - (uint64_t)l : (uint64_t)l;
  return m > (uint64_t)n ? n : (int)m;
}

inline int implicit_length(const ZoVec &v, int ctl, int n) {
  for (int i = 0; i < n; i++)
    if (element(v, ctl, i) == 0) return i;
  return n;
}

// The result bits (IntRes2) for the aggregation and polarity of ctl; la and lb are the valid
// element counts of the first (register) and second (register or memory) operands.
uint32_t compare_strings(const ZoVec &a, const ZoVec &b, int ctl, int la, int lb, int n) {
  uint32_t r = 0;
  switch ((Aggregation)((ctl >> 2) & 3)) {
    case EQUAL_ANY:
      for (int j = 0; j < lb; j++)
        for (int i = 0; i < la; i++)
          if (element(a, ctl, i) == element(b, ctl, j)) {
            r |= 1u << j;
            break;
          }
      break;
    case RANGES:
      for (int j = 0; j < lb; j++)
        for (int i = 0; i + 1 < la; i += 2) {
          int32_t x = element(b, ctl, j);
          if (element(a, ctl, i) <= x && x <= element(a, ctl, i + 1)) {
            r |= 1u << j;
            break;
          }
        }
      break;
    case EQUAL_EACH:  // two invalid elements compare true, one invalid element false
      for (int i = 0; i < n; i++) {
        bool va = i < la, vb = i < lb;
        if (va && vb ? element(a, ctl, i) == element(b, ctl, i) : !va && !vb) r |= 1u << i;
      }
      break;
    case EQUAL_ORDERED:  // the first operand, up to its length, starts at element j of the second
      for (int j = 0; j < n; j++) {
        bool match = true;
        for (int i = 0; i < la && j + i < n && match; i++)
          match = j + i < lb && element(a, ctl, i) == element(b, ctl, j + i);
        if (match) r |= 1u << j;
      }
      break;
  }
  uint32_t all = (1u << n) - 1;
  switch ((ctl >> 4) & 3) {
    case 1: r ^= all; break;                     // negative
    case 3: r ^= (1u << lb) - 1; break;          // masked negative: only valid elements
    default: break;
  }
  return r & all;
}

template <bool Explicit, bool Index> int string_compare(ZoCpu *cpu, const ZoInsn *insn) {
  Sources s = ops3(insn);
  ZoVec a = vread(cpu, insn, s.a), b = vread(cpu, insn, s.b);
  int ctl = s.ctl < 0 ? 0 : s.ctl;
  int n = ctl & 1 ? 8 : 16;
  int la = Explicit ? explicit_length(cpu, insn, ZO_RAX, n) : implicit_length(a, ctl, n);
  int lb = Explicit ? explicit_length(cpu, insn, ZO_RDX, n) : implicit_length(b, ctl, n);
  uint32_t r = compare_strings(a, b, ctl, la, lb, n);
  if (Index) {
    cpu->r[ZO_RCX] = !r ? (uint32_t)n : ctl & 0x40 ? 31 - (uint32_t)__builtin_clz(r) : (uint32_t)__builtin_ctz(r);
  } else {
    ZoVec m = zero_vec();
    if (!(ctl & 0x40))
      m.d[0] = r;
    else
      for (int i = 0; i < n; i++) {
        if (!((r >> i) & 1)) continue;
        if (n == 16) m.b[i] = 0xFF;
        else m.w[i] = 0xFFFF;
      }
    ZoVec &x0 = cpu->v[0];
    memcpy(x0.b, m.b, 16);
    if (insn->vex) memset(x0.b + 16, 0, 16);
  }
  uint64_t f = cpu->flags & ~(uint64_t)F_ARITH;
  if (r) f |= F_CF;
  if (lb < n) f |= F_ZF;
  if (la < n) f |= F_SF;
  if (r & 1) f |= F_OF;
  cpu->flags = f;
  return 1;
}

}  // namespace

#define M(x) ZYDIS_MNEMONIC_##x

void register_string_compare(Table &t) {
  t.pair(M(PCMPESTRI), M(VPCMPESTRI), string_compare<true, true>);
  t.pair(M(PCMPESTRM), M(VPCMPESTRM), string_compare<true, false>);
  t.pair(M(PCMPISTRI), M(VPCMPISTRI), string_compare<false, true>);
  t.pair(M(PCMPISTRM), M(VPCMPISTRM), string_compare<false, false>);
}

}  // namespace zo::vec
