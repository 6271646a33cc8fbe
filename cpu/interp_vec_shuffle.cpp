// Lane rearrangements: packs and unpacks, byte and immediate shuffles, alignment, blends and the
// sign- and zero-extending widenings.
#include "interp_vec_lanes.h"

namespace zo::vec {
namespace {

// Saturating narrowing per half: the first source's lanes, then the second's.
template <class From, class To> void pack_half(ZoVec &r, const ZoVec &a, const ZoVec &b, int, int h) {
  constexpr int k = 16 / sizeof(From);
  const From *al = lanes<From>(a) + h / sizeof(From), *bl = lanes<From>(b) + h / sizeof(From);
  To *rl = lanes<To>(r) + h / sizeof(To);
  constexpr int32_t lo = std::numeric_limits<To>::min(), hi = std::numeric_limits<To>::max();
  for (int i = 0; i < k; i++) {
    int32_t x = al[i], y = bl[i];
    rl[i] = (To)(x < lo ? lo : x > hi ? hi : x);
    rl[k + i] = (To)(y < lo ? lo : y > hi ? hi : y);
  }
}

// Interleave the low (High = false) or high lanes of each half.
template <class T, bool High> void unpack_half(ZoVec &r, const ZoVec &a, const ZoVec &b, int, int h) {
  constexpr int k = 16 / sizeof(T);
  const T *al = lanes<T>(a) + h / sizeof(T) + (High ? k / 2 : 0);
  const T *bl = lanes<T>(b) + h / sizeof(T) + (High ? k / 2 : 0);
  T *rl = lanes<T>(r) + h / sizeof(T);
  for (int i = 0; i < k / 2; i++) {
    rl[2 * i] = al[i];
    rl[2 * i + 1] = bl[i];
  }
}

void pshufb_half(ZoVec &r, const ZoVec &a, const ZoVec &b, int, int h) {
  shuffle_bytes_16(r.b + h, a.b + h, b.b + h);
}

// Unary shuffles by immediate read the second source.
void pshufd_half(ZoVec &r, const ZoVec &, const ZoVec &b, int c, int h) {
  for (int i = 0; i < 4; i++) r.d[h / 4 + i] = b.d[h / 4 + ((c >> (2 * i)) & 3)];
}

void pshufhw_half(ZoVec &r, const ZoVec &, const ZoVec &b, int c, int h) {
  for (int i = 0; i < 4; i++) {
    r.w[h / 2 + i] = b.w[h / 2 + i];
    r.w[h / 2 + 4 + i] = b.w[h / 2 + 4 + ((c >> (2 * i)) & 3)];
  }
}

void pshuflw_half(ZoVec &r, const ZoVec &, const ZoVec &b, int c, int h) {
  for (int i = 0; i < 4; i++) {
    r.w[h / 2 + i] = b.w[h / 2 + ((c >> (2 * i)) & 3)];
    r.w[h / 2 + 4 + i] = b.w[h / 2 + 4 + i];
  }
}

void shufps_half(ZoVec &r, const ZoVec &a, const ZoVec &b, int c, int h) {
  int o = h / 4;
  r.d[o] = a.d[o + (c & 3)];
  r.d[o + 1] = a.d[o + ((c >> 2) & 3)];
  r.d[o + 2] = b.d[o + ((c >> 4) & 3)];
  r.d[o + 3] = b.d[o + ((c >> 6) & 3)];
}

void shufpd_half(ZoVec &r, const ZoVec &a, const ZoVec &b, int c, int h) {
  int o = h / 8;
  r.q[o] = a.q[o + ((c >> o) & 1)];
  r.q[o + 1] = b.q[o + ((c >> (o + 1)) & 1)];
}

// The pair b:a of a half (b low) shifted right by c bytes, zeros coming in from the top.
void palignr_half(ZoVec &r, const ZoVec &a, const ZoVec &b, int c, int h) {
  uint8_t t[48] = {};
  memcpy(t, b.b + h, 16);
  memcpy(t + 16, a.b + h, 16);
  if (c < 32) memcpy(r.b + h, t + c, 16);
  else memset(r.b + h, 0, 16);
}

void pblendw_half(ZoVec &r, const ZoVec &a, const ZoVec &b, int c, int h) {
  for (int i = 0; i < 8; i++) r.w[h / 2 + i] = (c >> i) & 1 ? b.w[h / 2 + i] : a.w[h / 2 + i];
}

// Immediate blends over the operand length, one control bit per lane.
template <class T> int blend_imm(ZoCpu *cpu, const ZoInsn *insn) {
  Sources s = ops3(insn);
  ZoVec a = vread(cpu, insn, s.a), b = vread(cpu, insn, s.b), r = a;
  int n = oplen(insn) / (int)sizeof(T);
  for (int i = 0; i < n; i++)
    if ((s.ctl >> i) & 1) lanes<T>(r)[i] = lanes<T>(b)[i];
  vwrite(cpu, insn, &insn->ops[0], r, oplen(insn));
  return 1;
}

// Variable blends: the top bit of each mask lane, the mask in xmm0 (legacy) or operand 3 (VEX).
template <class T, int L> inline void blend_lanes(ZoVec &r, const ZoVec &b, const ZoVec &m) {
  using S = std::make_signed_t<T>;
  for (int i = 0; i < L / (int)sizeof(T); i++) {
    T take = (T)((S)lanes<T>(m)[i] >> (8 * sizeof(T) - 1));  // all ones where the top bit is set
    lanes<T>(r)[i] = (T)((lanes<T>(r)[i] & ~take) | (lanes<T>(b)[i] & take));
  }
}

template <class T> int blend_var(ZoCpu *cpu, const ZoInsn *insn) {
  Sources s = ops3(insn);
  ZoVec r = vread(cpu, insn, s.a), b = vread(cpu, insn, s.b);
  ZoVec m = insn->vex ? vread(cpu, insn, &insn->ops[3]) : cpu->v[0];
  if (oplen(insn) == 32) {
    blend_lanes<T, 32>(r, b, m);
    vwrite(cpu, insn, &insn->ops[0], r, 32);
  } else {
    blend_lanes<T, 16>(r, b, m);
    vwrite(cpu, insn, &insn->ops[0], r, 16);
  }
  return 1;
}

// vpermilps / vpermilpd: an immediate control reads the second source; a vector control
// (operand 2) selects within each half of operand 1 by the low bits of its own lanes.
int vpermilps(ZoCpu *cpu, const ZoInsn *insn) {
  Sources s = ops3(insn);
  ZoVec a = vread(cpu, insn, s.a), b = vread(cpu, insn, s.b), r = zero_vec();
  int n = oplen(insn) / 4;
  for (int i = 0; i < n; i++) {
    int base = i & ~3;
    r.d[i] = s.ctl >= 0 ? b.d[base + ((s.ctl >> (2 * (i & 3))) & 3)] : a.d[base + (b.d[i] & 3)];
  }
  vwrite(cpu, insn, &insn->ops[0], r, oplen(insn));
  return 1;
}

int vpermilpd(ZoCpu *cpu, const ZoInsn *insn) {
  Sources s = ops3(insn);
  ZoVec a = vread(cpu, insn, s.a), b = vread(cpu, insn, s.b), r = zero_vec();
  int n = oplen(insn) / 8;
  for (int i = 0; i < n; i++) {
    int base = i & ~1;
    r.q[i] = s.ctl >= 0 ? b.q[base + ((s.ctl >> i) & 1)] : a.q[base + ((b.q[i] >> 1) & 1)];
  }
  vwrite(cpu, insn, &insn->ops[0], r, oplen(insn));
  return 1;
}

// Widening of the low lanes of the second source to the operand length.
template <class From, class To, int L> inline void widen_lanes(ZoVec &r, const ZoVec &b) {
  for (int i = 0; i < L / (int)sizeof(To); i++) lanes<To>(r)[i] = (To)lanes<From>(b)[i];
}

template <class From, class To> int widen(ZoCpu *cpu, const ZoInsn *insn) {
  Sources s = ops3(insn);
  ZoVec b = vread(cpu, insn, s.b), r;
  if (oplen(insn) == 32) {
    widen_lanes<From, To, 32>(r, b);
    vwrite(cpu, insn, &insn->ops[0], r, 32);
  } else {
    widen_lanes<From, To, 16>(r, b);
    vwrite(cpu, insn, &insn->ops[0], r, 16);
  }
  return 1;
}

}  // namespace

#define M(x) ZYDIS_MNEMONIC_##x
#define PAIR(x, ...) t.pair(M(x), M(V##x), __VA_ARGS__)

void register_shuffle(Table &t) {
  PAIR(PACKSSWB, (per_half<pack_half<int16_t, int8_t>>));
  PAIR(PACKSSDW, (per_half<pack_half<int32_t, int16_t>>));
  PAIR(PACKUSWB, (per_half<pack_half<int16_t, uint8_t>>));
  PAIR(PACKUSDW, (per_half<pack_half<int32_t, uint16_t>>));
  PAIR(PUNPCKLBW, (per_half<unpack_half<uint8_t, false>>));
  PAIR(PUNPCKLWD, (per_half<unpack_half<uint16_t, false>>));
  PAIR(PUNPCKLDQ, (per_half<unpack_half<uint32_t, false>>));
  PAIR(PUNPCKLQDQ, (per_half<unpack_half<uint64_t, false>>));
  PAIR(PUNPCKHBW, (per_half<unpack_half<uint8_t, true>>));
  PAIR(PUNPCKHWD, (per_half<unpack_half<uint16_t, true>>));
  PAIR(PUNPCKHDQ, (per_half<unpack_half<uint32_t, true>>));
  PAIR(PUNPCKHQDQ, (per_half<unpack_half<uint64_t, true>>));
  PAIR(UNPCKLPS, (per_half<unpack_half<uint32_t, false>>));
  PAIR(UNPCKLPD, (per_half<unpack_half<uint64_t, false>>));
  PAIR(UNPCKHPS, (per_half<unpack_half<uint32_t, true>>));
  PAIR(UNPCKHPD, (per_half<unpack_half<uint64_t, true>>));
  PAIR(PSHUFB, per_half<pshufb_half>);
  PAIR(PSHUFD, per_half<pshufd_half>);
  PAIR(PSHUFHW, per_half<pshufhw_half>);
  PAIR(PSHUFLW, per_half<pshuflw_half>);
  PAIR(SHUFPS, per_half<shufps_half>);
  PAIR(SHUFPD, per_half<shufpd_half>);
  PAIR(PALIGNR, per_half<palignr_half>);
  t.set(M(VPERMILPS), vpermilps);
  t.set(M(VPERMILPD), vpermilpd);
  PAIR(BLENDPS, blend_imm<uint32_t>);
  PAIR(BLENDPD, blend_imm<uint64_t>);
  PAIR(PBLENDW, per_half<pblendw_half>);
  t.set(M(VPBLENDD), blend_imm<uint32_t>);
  PAIR(BLENDVPS, blend_var<uint32_t>);
  PAIR(BLENDVPD, blend_var<uint64_t>);
  PAIR(PBLENDVB, blend_var<uint8_t>);
  PAIR(PMOVSXBW, (widen<int8_t, int16_t>));
  PAIR(PMOVSXBD, (widen<int8_t, int32_t>));
  PAIR(PMOVSXWD, (widen<int16_t, int32_t>));
  PAIR(PMOVSXDQ, (widen<int32_t, int64_t>));
  PAIR(PMOVSXBQ, (widen<int8_t, int64_t>));
  PAIR(PMOVSXWQ, (widen<int16_t, int64_t>));
  PAIR(PMOVZXBQ, (widen<uint8_t, uint64_t>));
  PAIR(PMOVZXWQ, (widen<uint16_t, uint64_t>));
  PAIR(PMOVZXBW, (widen<uint8_t, uint16_t>));
  PAIR(PMOVZXBD, (widen<uint8_t, uint32_t>));
  PAIR(PMOVZXWD, (widen<uint16_t, uint32_t>));
  PAIR(PMOVZXDQ, (widen<uint32_t, uint64_t>));
}

}  // namespace zo::vec
