// Integer lanes: wrap-around and saturating arithmetic, averages, absolute values and signs,
// minima and maxima, multiplies (with rounding and with mixed-sign bytes), sums of absolute
// differences, horizontal adds and subtracts, the horizontal minimum, and the lane compares.
#include <stdlib.h>

#include "interp_vec_lanes.h"

namespace zo::vec {
namespace {

template <class T> T sat(int64_t v, int64_t lo, int64_t hi) { return (T)(v < lo ? lo : v > hi ? hi : v); }

template <class T> T all_ones_if(bool c) { return c ? (T)~(T)0 : (T)0; }

// pmuludq / pmuldq: the low 32 bits of each 64-bit lane multiplied to a 64-bit product.
uint64_t mul_u32(uint64_t a, uint64_t b) { return (uint64_t)(uint32_t)a * (uint32_t)b; }
uint64_t mul_s32(uint64_t a, uint64_t b) { return (uint64_t)((int64_t)(int32_t)a * (int32_t)b); }

template <class T> T avg(T a, T b) { return (T)((a + b + 1) >> 1); }
template <class T> T max_of(T a, T b) { return a > b ? a : b; }
template <class T> T min_of(T a, T b) { return a < b ? a : b; }
template <class T> T gt(T a, T b) { return a > b ? (T)~(T)0 : (T)0; }
int16_t mulhi_s16(int16_t a, int16_t b) { return (int16_t)(((int32_t)a * b) >> 16); }
uint16_t mulhi_u16(uint16_t a, uint16_t b) { return (uint16_t)(((uint32_t)a * b) >> 16); }

int pmaddwd(ZoCpu *cpu, const ZoInsn *insn) {
  Sources s = ops3(insn);
  ZoVec a = vread(cpu, insn, s.a), b = vread(cpu, insn, s.b), r = a;
  int n = oplen(insn) / 4;
  for (int i = 0; i < n; i++)
    r.d[i] = (uint32_t)((int32_t)a.sw[2 * i] * b.sw[2 * i] + (int32_t)a.sw[2 * i + 1] * b.sw[2 * i + 1]);
  vwrite(cpu, insn, &insn->ops[0], r, oplen(insn));
  return 1;
}

int psadbw(ZoCpu *cpu, const ZoInsn *insn) {
  Sources s = ops3(insn);
  ZoVec a = vread(cpu, insn, s.a), b = vread(cpu, insn, s.b), r = a;
  int n = oplen(insn) / 8;
  for (int i = 0; i < n; i++) {
    uint32_t sum = 0;
    for (int k = 0; k < 8; k++) {
      int d = (int)a.b[8 * i + k] - (int)b.b[8 * i + k];
      sum += (uint32_t)(d < 0 ? -d : d);
    }
    r.q[i] = sum;
  }
  vwrite(cpu, insn, &insn->ops[0], r, oplen(insn));
  return 1;
}

// Horizontal adds per half: the pair sums of the first source, then those of the second.
template <class T> void hadd_half(ZoVec &r, const ZoVec &a, const ZoVec &b, int ctl, int h) {
  constexpr int k = 16 / sizeof(T);
  const T *al = lanes<T>(a) + h / sizeof(T), *bl = lanes<T>(b) + h / sizeof(T);
  T *rl = lanes<T>(r) + h / sizeof(T);
  for (int i = 0; i < k / 2; i++) {
    rl[i] = (T)(al[2 * i] + al[2 * i + 1]);
    rl[k / 2 + i] = (T)(bl[2 * i] + bl[2 * i + 1]);
  }
}

// Horizontal subtractions and saturating adds per half, in the same pair order.
template <class T, auto F> void hpair_half(ZoVec &r, const ZoVec &a, const ZoVec &b, int, int h) {
  constexpr int k = 16 / sizeof(T);
  const T *al = lanes<T>(a) + h / sizeof(T), *bl = lanes<T>(b) + h / sizeof(T);
  T *rl = lanes<T>(r) + h / sizeof(T);
  T out[k];
  for (int i = 0; i < k / 2; i++) {
    out[i] = F(al[2 * i], al[2 * i + 1]);
    out[k / 2 + i] = F(bl[2 * i], bl[2 * i + 1]);
  }
  memcpy(rl, out, sizeof out);
}

int16_t add_sat16(int16_t a, int16_t b) { return sat<int16_t>((int32_t)a + b, -32768, 32767); }
int16_t sub_sat16(int16_t a, int16_t b) { return sat<int16_t>((int32_t)a - b, -32768, 32767); }
template <class T> T sub_wrap(T a, T b) { return (T)(a - b); }

// pmulhrsw: the 32-bit product scaled to 16 bits, rounded by adding one at bit 14.
int16_t mulhrs(int16_t a, int16_t b) { return (int16_t)((((int32_t)a * b >> 14) + 1) >> 1); }

// psign: the first source's lane negated, zeroed or kept by the sign of the second's.
template <class T> T sign_of(T a, T b) {
  using U = std::make_unsigned_t<T>;
  return b < 0 ? (T)(U)(0 - (U)a) : b == 0 ? (T)0 : a;
}

// pmaddubsw: unsigned bytes of the first source times signed bytes of the second, pairs summed
// with signed saturation.
int pmaddubsw(ZoCpu *cpu, const ZoInsn *insn) {
  Sources s = ops3(insn);
  ZoVec a = vread(cpu, insn, s.a), b = vread(cpu, insn, s.b), r = a;
  int n = oplen(insn) / 2;
  for (int i = 0; i < n; i++)
    r.sw[i] = sat<int16_t>((int32_t)a.b[2 * i] * b.sb[2 * i] + (int32_t)a.b[2 * i + 1] * b.sb[2 * i + 1], -32768,
                           32767);
  vwrite(cpu, insn, &insn->ops[0], r, oplen(insn));
  return 1;
}

// mpsadbw per half: eight sums of absolute differences of four bytes, the first source's window
// sliding from the offset of control bit 2, the second's block fixed by bits 1-0 (the upper half
// of a 256-bit form uses bits 5-3).
void mpsadbw_half(ZoVec &r, const ZoVec &a, const ZoVec &b, int ctl, int h) {
  int c = h ? ctl >> 3 : ctl;
  const uint8_t *al = a.b + h + ((c >> 2) & 1) * 4, *bl = b.b + h + (c & 3) * 4;
  for (int i = 0; i < 8; i++) {
    unsigned sum = 0;
    for (int k = 0; k < 4; k++) sum += (unsigned)abs((int)al[i + k] - (int)bl[k]);
    r.w[h / 2 + i] = (uint16_t)sum;
  }
}

// phminposuw: the least unsigned word of the second source and its lowest index; the rest 0.
int phminposuw(ZoCpu *cpu, const ZoInsn *insn) {
  Sources s = ops3(insn);
  ZoVec b = vread(cpu, insn, s.b), r = zero_vec();
  int best = 0;
  for (int i = 1; i < 8; i++)
    if (b.w[i] < b.w[best]) best = i;
  r.w[0] = b.w[best];
  r.w[1] = (uint16_t)best;
  vwrite(cpu, insn, &insn->ops[0], r, 16);
  return 1;
}

}  // namespace

#define M(x) ZYDIS_MNEMONIC_##x
#define PAIR(x, ...) t.pair(M(x), M(V##x), __VA_ARGS__)

void register_integer(Table &t) {
  PAIR(PADDB, (lanewise<uint8_t, [](uint8_t a, uint8_t b) -> uint8_t { return a + b; }>));
  PAIR(PADDW, (lanewise<uint16_t, [](uint16_t a, uint16_t b) -> uint16_t { return a + b; }>));
  PAIR(PADDD, (lanewise<uint32_t, [](uint32_t a, uint32_t b) -> uint32_t { return a + b; }>));
  PAIR(PADDQ, (lanewise<uint64_t, [](uint64_t a, uint64_t b) -> uint64_t { return a + b; }>));
  PAIR(PSUBB, (lanewise<uint8_t, [](uint8_t a, uint8_t b) -> uint8_t { return a - b; }>));
  PAIR(PSUBW, (lanewise<uint16_t, [](uint16_t a, uint16_t b) -> uint16_t { return a - b; }>));
  PAIR(PSUBD, (lanewise<uint32_t, [](uint32_t a, uint32_t b) -> uint32_t { return a - b; }>));
  PAIR(PSUBQ, (lanewise<uint64_t, [](uint64_t a, uint64_t b) -> uint64_t { return a - b; }>));
  PAIR(PADDSB, (lanewise<int8_t, [](int8_t a, int8_t b) { return sat<int8_t>(a + b, -128, 127); }>));
  PAIR(PADDSW, (lanewise<int16_t, [](int16_t a, int16_t b) { return sat<int16_t>(a + b, -32768, 32767); }>));
  PAIR(PADDUSB, (lanewise<uint8_t, [](uint8_t a, uint8_t b) { return sat<uint8_t>(a + b, 0, 255); }>));
  PAIR(PADDUSW, (lanewise<uint16_t, [](uint16_t a, uint16_t b) { return sat<uint16_t>(a + b, 0, 65535); }>));
  PAIR(PSUBSB, (lanewise<int8_t, [](int8_t a, int8_t b) { return sat<int8_t>(a - b, -128, 127); }>));
  PAIR(PSUBSW, (lanewise<int16_t, [](int16_t a, int16_t b) { return sat<int16_t>(a - b, -32768, 32767); }>));
  PAIR(PSUBUSB, (lanewise<uint8_t, [](uint8_t a, uint8_t b) { return sat<uint8_t>(a - b, 0, 255); }>));
  PAIR(PSUBUSW, (lanewise<uint16_t, [](uint16_t a, uint16_t b) { return sat<uint16_t>(a - b, 0, 65535); }>));
  PAIR(PAVGB, lanewise<uint8_t, avg<uint8_t>>);
  PAIR(PAVGW, lanewise<uint16_t, avg<uint16_t>>);
  PAIR(PABSB, (unary<int8_t, [](int8_t x) -> int8_t { return (int8_t)(x < 0 ? -x : x); }>));
  PAIR(PABSW, (unary<int16_t, [](int16_t x) -> int16_t { return (int16_t)(x < 0 ? -x : x); }>));
  PAIR(PABSD, (unary<uint32_t, [](uint32_t x) -> uint32_t { return (int32_t)x < 0 ? 0u - x : x; }>));
  PAIR(PMAXSB, lanewise<int8_t, max_of<int8_t>>);
  PAIR(PMAXSW, lanewise<int16_t, max_of<int16_t>>);
  PAIR(PMAXSD, lanewise<int32_t, max_of<int32_t>>);
  PAIR(PMAXUB, lanewise<uint8_t, max_of<uint8_t>>);
  PAIR(PMAXUW, lanewise<uint16_t, max_of<uint16_t>>);
  PAIR(PMAXUD, lanewise<uint32_t, max_of<uint32_t>>);
  PAIR(PMINSB, lanewise<int8_t, min_of<int8_t>>);
  PAIR(PMINSW, lanewise<int16_t, min_of<int16_t>>);
  PAIR(PMINSD, lanewise<int32_t, min_of<int32_t>>);
  PAIR(PMINUB, lanewise<uint8_t, min_of<uint8_t>>);
  PAIR(PMINUW, lanewise<uint16_t, min_of<uint16_t>>);
  PAIR(PMINUD, lanewise<uint32_t, min_of<uint32_t>>);
  PAIR(PMULLW, (lanewise<uint16_t, [](uint16_t a, uint16_t b) -> uint16_t { return (uint16_t)((uint32_t)a * b); }>));
  PAIR(PMULLD, (lanewise<uint32_t, [](uint32_t a, uint32_t b) -> uint32_t { return a * b; }>));
  PAIR(PMULHW, lanewise<int16_t, mulhi_s16>);
  PAIR(PMULHUW, lanewise<uint16_t, mulhi_u16>);
  PAIR(PMULUDQ, (lanewise<uint64_t, mul_u32>));
  PAIR(PMULDQ, (lanewise<uint64_t, mul_s32>));
  PAIR(PMADDWD, pmaddwd);
  PAIR(PSADBW, psadbw);
  PAIR(PHADDW, per_half<hadd_half<uint16_t>>);
  PAIR(PHADDD, per_half<hadd_half<uint32_t>>);
  PAIR(PHADDSW, (per_half<hpair_half<int16_t, add_sat16>>));
  PAIR(PHSUBW, (per_half<hpair_half<uint16_t, sub_wrap<uint16_t>>>));
  PAIR(PHSUBD, (per_half<hpair_half<uint32_t, sub_wrap<uint32_t>>>));
  PAIR(PHSUBSW, (per_half<hpair_half<int16_t, sub_sat16>>));
  PAIR(PMULHRSW, lanewise<int16_t, mulhrs>);
  PAIR(PSIGNB, lanewise<int8_t, sign_of<int8_t>>);
  PAIR(PSIGNW, lanewise<int16_t, sign_of<int16_t>>);
  PAIR(PSIGND, lanewise<int32_t, sign_of<int32_t>>);
  PAIR(PMADDUBSW, pmaddubsw);
  PAIR(MPSADBW, per_half<mpsadbw_half>);
  PAIR(PHMINPOSUW, phminposuw);

  PAIR(PCMPEQB, (lanewise<uint8_t, [](uint8_t a, uint8_t b) { return all_ones_if<uint8_t>(a == b); }>));
  PAIR(PCMPEQW, (lanewise<uint16_t, [](uint16_t a, uint16_t b) { return all_ones_if<uint16_t>(a == b); }>));
  PAIR(PCMPEQD, (lanewise<uint32_t, [](uint32_t a, uint32_t b) { return all_ones_if<uint32_t>(a == b); }>));
  PAIR(PCMPEQQ, (lanewise<uint64_t, [](uint64_t a, uint64_t b) { return all_ones_if<uint64_t>(a == b); }>));
  PAIR(PCMPGTB, lanewise<int8_t, gt<int8_t>>);
  PAIR(PCMPGTW, lanewise<int16_t, gt<int16_t>>);
  PAIR(PCMPGTD, lanewise<int32_t, gt<int32_t>>);
  PAIR(PCMPGTQ, lanewise<int64_t, gt<int64_t>>);
}

}  // namespace zo::vec
