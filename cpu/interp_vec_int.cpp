// Integer lanes: wrap-around and saturating arithmetic, averages, absolute values, minima and
// maxima, multiplies, sums of absolute differences, horizontal adds, and the lane compares.
#include "interp_vec_lanes.h"

namespace zo::vec {
namespace {

template <class T> T sat(int64_t v, int64_t lo, int64_t hi) { return (T)(v < lo ? lo : v > hi ? hi : v); }

template <class T> T all_ones_if(bool c) { return c ? (T)~(T)0 : (T)0; }

// pmuludq / pmuldq: the low 32 bits of each 64-bit lane multiplied to a 64-bit product.
uint64_t mul_u32(uint64_t a, uint64_t b) { return (uint64_t)(uint32_t)a * (uint32_t)b; }
uint64_t mul_s32(uint64_t a, uint64_t b) { return (uint64_t)((int64_t)(int32_t)a * (int32_t)b); }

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

}  // namespace

#define M(x) ZYDIS_MNEMONIC_##x
#define PAIR(x, fn) t.pair(M(x), M(V##x), fn)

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
  PAIR(PAVGB, (lanewise<uint8_t, [](uint8_t a, uint8_t b) -> uint8_t { return (a + b + 1) >> 1; }>));
  PAIR(PAVGW, (lanewise<uint16_t, [](uint16_t a, uint16_t b) -> uint16_t { return (a + b + 1) >> 1; }>));
  PAIR(PABSB, (unary<int8_t, [](int8_t x) -> int8_t { return (int8_t)(x < 0 ? -x : x); }>));
  PAIR(PABSW, (unary<int16_t, [](int16_t x) -> int16_t { return (int16_t)(x < 0 ? -x : x); }>));
  PAIR(PABSD, (unary<uint32_t, [](uint32_t x) -> uint32_t { return (int32_t)x < 0 ? 0u - x : x; }>));
  PAIR(PMAXSB, (lanewise<int8_t, [](int8_t a, int8_t b) { return a > b ? a : b; }>));
  PAIR(PMAXSW, (lanewise<int16_t, [](int16_t a, int16_t b) { return a > b ? a : b; }>));
  PAIR(PMAXSD, (lanewise<int32_t, [](int32_t a, int32_t b) { return a > b ? a : b; }>));
  PAIR(PMAXUB, (lanewise<uint8_t, [](uint8_t a, uint8_t b) { return a > b ? a : b; }>));
  PAIR(PMAXUW, (lanewise<uint16_t, [](uint16_t a, uint16_t b) { return a > b ? a : b; }>));
  PAIR(PMAXUD, (lanewise<uint32_t, [](uint32_t a, uint32_t b) { return a > b ? a : b; }>));
  PAIR(PMINSB, (lanewise<int8_t, [](int8_t a, int8_t b) { return a < b ? a : b; }>));
  PAIR(PMINSW, (lanewise<int16_t, [](int16_t a, int16_t b) { return a < b ? a : b; }>));
  PAIR(PMINSD, (lanewise<int32_t, [](int32_t a, int32_t b) { return a < b ? a : b; }>));
  PAIR(PMINUB, (lanewise<uint8_t, [](uint8_t a, uint8_t b) { return a < b ? a : b; }>));
  PAIR(PMINUW, (lanewise<uint16_t, [](uint16_t a, uint16_t b) { return a < b ? a : b; }>));
  PAIR(PMINUD, (lanewise<uint32_t, [](uint32_t a, uint32_t b) { return a < b ? a : b; }>));
  PAIR(PMULLW, (lanewise<uint16_t, [](uint16_t a, uint16_t b) -> uint16_t { return (uint16_t)((uint32_t)a * b); }>));
  PAIR(PMULLD, (lanewise<uint32_t, [](uint32_t a, uint32_t b) -> uint32_t { return a * b; }>));
  PAIR(PMULHW, (lanewise<int16_t, [](int16_t a, int16_t b) -> int16_t { return (int16_t)(((int32_t)a * b) >> 16); }>));
  PAIR(PMULHUW, (lanewise<uint16_t, [](uint16_t a, uint16_t b) -> uint16_t { return (uint16_t)(((uint32_t)a * b) >> 16); }>));
  PAIR(PMULUDQ, (lanewise<uint64_t, mul_u32>));
  PAIR(PMULDQ, (lanewise<uint64_t, mul_s32>));
  PAIR(PMADDWD, pmaddwd);
  PAIR(PSADBW, psadbw);
  PAIR(PHADDW, per_half<hadd_half<uint16_t>>);
  PAIR(PHADDD, per_half<hadd_half<uint32_t>>);

  PAIR(PCMPEQB, (lanewise<uint8_t, [](uint8_t a, uint8_t b) { return all_ones_if<uint8_t>(a == b); }>));
  PAIR(PCMPEQW, (lanewise<uint16_t, [](uint16_t a, uint16_t b) { return all_ones_if<uint16_t>(a == b); }>));
  PAIR(PCMPEQD, (lanewise<uint32_t, [](uint32_t a, uint32_t b) { return all_ones_if<uint32_t>(a == b); }>));
  PAIR(PCMPEQQ, (lanewise<uint64_t, [](uint64_t a, uint64_t b) { return all_ones_if<uint64_t>(a == b); }>));
  PAIR(PCMPGTB, (lanewise<int8_t, [](int8_t a, int8_t b) { return (int8_t)all_ones_if<uint8_t>(a > b); }>));
  PAIR(PCMPGTW, (lanewise<int16_t, [](int16_t a, int16_t b) { return (int16_t)all_ones_if<uint16_t>(a > b); }>));
  PAIR(PCMPGTD, (lanewise<int32_t, [](int32_t a, int32_t b) { return (int32_t)all_ones_if<uint32_t>(a > b); }>));
  PAIR(PCMPGTQ, (lanewise<int64_t, [](int64_t a, int64_t b) { return (int64_t)all_ones_if<uint64_t>(a > b); }>));
}

}  // namespace zo::vec
