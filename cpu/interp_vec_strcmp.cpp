// The SSE4.2 string compares pcmpestri, pcmpestrm, pcmpistri and pcmpistrm (and their VEX forms):
// one implementation parameterised by the control byte. Bits 1-0 give the element format
// (unsigned or signed bytes or words), bits 3-2 the aggregation (equal any, ranges, equal each,
// equal ordered), bits 5-4 the polarity, bit 6 the output form (most significant index, or the
// mask expanded to elements). The explicit forms take the lengths from eax and edx (rax and rdx
// with REX.W), the implicit ones end each operand at its first zero element.
#include <type_traits>

#include "interp_vec.h"

namespace zo::vec {
namespace {

enum Aggregation { EQUAL_ANY, RANGES, EQUAL_EACH, EQUAL_ORDERED };

// |length| saturated to the element count, as the explicit forms read eax / edx.
inline int explicit_length(const ZoCpu *cpu, const ZoInsn *insn, int reg, int n) {
  int64_t l = insn->width == 8 ? (int64_t)cpu->r[reg] : (int64_t)(int32_t)cpu->r[reg];
  uint64_t m = l < 0 ? 0 - (uint64_t)l : (uint64_t)l;
  return m > (uint64_t)n ? n : (int)m;
}

// Lane masks over the low 16 bytes, lanes of Size bytes, bit i for lane i: each 64-bit half is
// tested as a whole (the top bit of every zero lane, without false hits), the flags then gathered
// by one multiply whose partial products never meet.
template <int Size> inline uint32_t zero_lanes(uint64_t lo, uint64_t hi) {
  constexpr uint64_t low7 = Size == 1 ? 0x7F7F7F7F7F7F7F7Full : 0x7FFF7FFF7FFF7FFFull;
  uint32_t mask = 0;
  const uint64_t half[2] = {lo, hi};
  for (int h = 0; h < 2; h++) {
    uint64_t x = half[h], top = ~(((x & low7) + low7) | x | low7);
    uint64_t bits = Size == 1 ? ((top >> 7) * 0x0102040810204080ull) >> 56 : ((top >> 15) * 0x1000200040008000ull) >> 60;
    mask |= (uint32_t)bits << (h * 8 / Size);
  }
  return mask;
}

// Lanes of b equal to the lane value x.
template <class T> inline uint32_t lanes_equal_to(const ZoVec &b, T x) {
  constexpr uint64_t ones = sizeof(T) == 1 ? 0x0101010101010101ull : 0x0001000100010001ull;
  uint64_t spread = (uint64_t)(std::make_unsigned_t<T>)x * ones;
  return zero_lanes<sizeof(T)>(b.q[0] ^ spread, b.q[1] ^ spread);
}

// The index of the first zero element (bytes when n is 16, words when 8), or n.
inline int implicit_length(const ZoVec &v, int n) {
  uint32_t zero = n == 16 ? zero_lanes<1>(v.q[0], v.q[1]) : zero_lanes<2>(v.q[0], v.q[1]);
  return zero ? __builtin_ctz(zero) : n;
}

// The result bits before polarity (IntRes1) for elements of type T; la and lb are the valid
// element counts of the first (register) and second (register or memory) operands.
template <class T> uint32_t aggregate(ZoVec &va, ZoVec &vb, int agg, int la, int lb) {
  constexpr int n = 16 / sizeof(T);
  constexpr uint32_t all = (1u << n) - 1;
  const T *a = lanes<T>(va), *b = lanes<T>(vb);
  uint32_t valid_a = (1u << la) - 1, valid_b = (1u << lb) - 1, r = 0;
  switch ((Aggregation)agg) {
    case EQUAL_ANY:  // element j of b equals some valid element of a
      for (int i = 0; i < la; i++) r |= lanes_equal_to<T>(vb, a[i]);
      return r & valid_b;
    case RANGES:  // element j of b lies in one of a's valid pairs [a[2k], a[2k+1]]
      for (int i = 0; i + 1 < la; i += 2)
        for (int j = 0; j < n; j++) r |= (uint32_t)(a[i] <= b[j] && b[j] <= a[i + 1]) << j;
      return r & valid_b;
    case EQUAL_EACH:  // two invalid elements compare true, one invalid element false
      r = zero_lanes<sizeof(T)>(va.q[0] ^ vb.q[0], va.q[1] ^ vb.q[1]);
      return (r & valid_a & valid_b) | (~valid_a & ~valid_b & all);
    default:  // EQUAL_ORDERED: a, up to its length, starts at element j of b; b may end first
      r = all;
      for (int i = 0; i < la; i++) r &= ((lanes_equal_to<T>(vb, a[i]) & valid_b) >> i) | ~((1u << (n - i)) - 1);
      return r & all;
  }
}

// The result bits (IntRes2) for the element format, aggregation and polarity of ctl.
uint32_t compare_strings(ZoVec &a, ZoVec &b, int ctl, int la, int lb, int n) {
  int agg = (ctl >> 2) & 3;
  uint32_t r;
  switch (ctl & 3) {
    case 0: r = aggregate<uint8_t>(a, b, agg, la, lb); break;
    case 1: r = aggregate<uint16_t>(a, b, agg, la, lb); break;
    case 2: r = aggregate<int8_t>(a, b, agg, la, lb); break;
    default: r = aggregate<int16_t>(a, b, agg, la, lb); break;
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
  int la = Explicit ? explicit_length(cpu, insn, ZO_RAX, n) : implicit_length(a, n);
  int lb = Explicit ? explicit_length(cpu, insn, ZO_RDX, n) : implicit_length(b, n);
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
