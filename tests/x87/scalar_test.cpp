// The shared scalar rules at their limits, on every host; the half-precision conversions are
// also checked against the CPU's F16C instructions (elsewhere: their recording) over every half
// and a large sample of floats.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "scalar.h"
#include "x87_harness.h"

namespace {

using namespace zo;

// All six exception masks are set and rounding is to nearest even, with the sticky flags clear.
constexpr uint32_t kMxcsr = 0x1F80;
// The rounding control sits in bits 13 and 14: 0 nearest even, 1 down, 2 up, 3 toward zero. An rc
// of 2 gives 0x5F80.
uint32_t mxcsr_rc(int rc) { return kMxcsr | ((uint32_t)rc << 13); }

// Comparing bits tells -0.0 from +0.0 and lets a NaN match an exact pattern, which == on floats
// cannot do.
uint32_t fbits(float f) {
  uint32_t b;
  memcpy(&b, &f, 4);
  return b;
}
// Builds values that no ordinary literal gives, such as the signalling NaN 0x7F800001.
float float_bits(uint32_t b) {
  float f;
  memcpy(&f, &b, 4);
  return f;
}

TEST(ScalarConversion, FloatToInt32AtTheLimits) {
  struct {
    double x;
    int truncate, rc;
    int32_t want;
  } cases[] = {
      {2147483648.0, 0, 0, INT32_MIN},  {-2147483648.0, 0, 0, INT32_MIN}, {2147483647.0, 0, 0, INT32_MAX},
      {2147483647.5, 0, 0, INT32_MIN},  {2147483647.5, 1, 0, INT32_MAX},  {2147483647.5, 0, 1, INT32_MAX},
      {-2147483648.9, 1, 0, INT32_MIN}, {-2147483649.0, 1, 0, INT32_MIN}, {NAN, 0, 0, INT32_MIN},
      {INFINITY, 1, 0, INT32_MIN},      {-INFINITY, 0, 3, INT32_MIN},     {2.5, 0, 0, 2},
      {2.5, 0, 1, 2},                   {2.5, 0, 2, 3},                   {2.5, 0, 3, 2},
      {-2.5, 0, 0, -2},                 {-2.5, 0, 1, -3},                 {-2.5, 0, 2, -2},
      {3.5, 0, 0, 4},                   {-0.5, 0, 0, 0},                  {0.49999999999999994, 0, 0, 0},
      {-3.9, 1, 2, -3},                 {1e-300, 0, 2, 1},                {-1e-300, 0, 1, -1},
  };
  for (auto &c : cases)
    EXPECT_EQ(cvt_f2i32(c.truncate, mxcsr_rc(c.rc), c.x), c.want) << c.x << " truncate " << c.truncate << " rc " << c.rc;
}

TEST(ScalarConversion, FloatToInt64AtTheLimits) {
  struct {
    double x;
    int truncate, rc;
    int64_t want;
  } cases[] = {
      {0x1p63, 1, 0, INT64_MIN},      {-0x1p63, 1, 0, INT64_MIN}, {0x1p63 - 1024, 0, 0, 9223372036854774784ll},
      {NAN, 1, 0, INT64_MIN},         {1e300, 0, 0, INT64_MIN},   {-1e300, 0, 0, INT64_MIN},
      {0x1p52 + 1, 0, 2, 4503599627370497ll}, {-2.5, 0, 0, -2}, {4503599627370495.5, 0, 0, 4503599627370496ll},
  };
  for (auto &c : cases)
    EXPECT_EQ(cvt_f2i64(c.truncate, mxcsr_rc(c.rc), c.x), c.want) << c.x << " truncate " << c.truncate << " rc " << c.rc;
}

// Bits 0 and 1 of the immediate pick the mode unless bit 2 hands the choice to MXCSR: {4, 2, 2.2}
// yields 3.0, though mode 0 alone would yield 2.0. Bit 3 suppresses the inexact exception and
// leaves the value alone.
TEST(ScalarConversion, RoundingImmediateAndMxcsr) {
  struct {
    int imm, rc;
    double x, want;
  } cases[] = {
      {0, 0, 2.5, 2.0},   {0, 0, 3.5, 4.0},   {0, 0, -2.5, -2.0}, {1, 0, -2.5, -3.0}, {2, 0, -2.5, -2.0},
      {3, 0, -2.7, -2.0}, {4, 1, 2.7, 2.0},   {4, 2, 2.2, 3.0},   {4, 3, -2.7, -2.0}, {4 | 1, 0, 2.5, 2.0},
      {8 | 1, 0, 2.5, 2.0}, {0, 0, 0.49999999999999994, 0.0}, {0, 0, 0x1p52 + 1, 0x1p52 + 1},
      {2, 0, 1e300, 1e300}, {1, 0, -INFINITY, -INFINITY},
  };
  for (auto &c : cases)
    EXPECT_EQ(bits_of(round_mode(c.imm, mxcsr_rc(c.rc), c.x)), bits_of(c.want)) << c.x << " imm " << c.imm;
  // Zero results keep the sign of the input; NaNs come back quiet.
  EXPECT_EQ(bits_of(round_mode(0, kMxcsr, -0.3)), bits_of(-0.0));
  EXPECT_EQ(bits_of(round_mode(2, kMxcsr, -0.5)), bits_of(-0.0));
  EXPECT_EQ(bits_of(round_mode(3, kMxcsr, -0.9)), bits_of(-0.0));
  // A signalling NaN gains the quiet bit, bit 51, and keeps its payload of 1.
  EXPECT_EQ(bits_of(round_mode(0, kMxcsr, double_of(0x7FF0000000000001ull))), 0x7FF8000000000001ull);
}

TEST(ScalarCompare, AllThirtyTwoPredicates) {
  // Columns: a < b, a > b, a = b (including +0 = -0), unordered (either side NaN).
  const double pairs[5][2] = {{1, 2}, {2, 1}, {0.0, -0.0}, {NAN, 1}, {1, NAN}};
  // Two pairs share the unordered column, so a NaN is tried on the left and on the right.
  const int column[5] = {0, 1, 2, 3, 3};
  // One row per predicate, one digit per column. Predicates 16 to 31 differ from 0 to 15 in which
  // NaNs signal, not in the result, hence p & 15: predicate 17 reads row 1, "1000", true for a < b
  // alone.
  const char *truth[16] = {"0010", "1000", "1010", "0001", "1101", "0111", "0101", "1110",
                           "0011", "1001", "1011", "0000", "1100", "0110", "0100", "1111"};
  for (int p = 0; p < 32; p++)
    for (int i = 0; i < 5; i++)
      EXPECT_EQ(fcompare(p, pairs[i][0], pairs[i][1]), truth[p & 15][column[i]] - '0')
          << "predicate " << p << " on (" << pairs[i][0] << ", " << pairs[i][1] << ")";
}

// Subnormal halves become normal singles: 0x0001 is 2^-24, or 0x33800000. The signalling half
// 0x7C01 keeps its payload, shifted left by 13, and gains the quiet bit: 0x7FC02000.
TEST(ScalarHalf, ConversionsAtTheLimits) {
  struct {
    uint16_t h;
    uint32_t f;
  } to_single[] = {{0x3C00, 0x3F800000}, {0x0001, 0x33800000}, {0x03FF, 0x387FC000}, {0x0400, 0x38800000},
                   {0x7BFF, 0x477FE000}, {0x7C00, 0x7F800000}, {0xFC00, 0xFF800000}, {0x7E00, 0x7FC00000},
                   {0x7C01, 0x7FC02000}, {0x8000, 0x80000000}, {0x8001, 0xB3800000}};
  for (auto &c : to_single) EXPECT_EQ(fbits(f16_to_f32(c.h)), c.f) << std::hex << c.h;
  // Narrowing rounds to nearest even. 65520 lies midway between 65504 and 65536 and overflows to
  // infinity, while 65519 still gives 0x7BFF. 2^-25 ties down to zero, and 1023.5 * 2^-24 carries
  // out of the subnormals into the smallest normal, 0x0400. 2049 ties down to 2048 but 2051 ties
  // up to 2052. NaNs keep their sign and lose their payload.
  struct {
    float f;
    uint16_t h;
  } to_half[] = {{65520.0f, 0x7C00}, {65504.0f, 0x7BFF}, {65519.0f, 0x7BFF}, {1.0f, 0x3C00}, {-0.0f, 0x8000},
                 {0x1p-24f, 0x0001}, {0x1p-25f, 0x0000}, {0x1.8p-25f, 0x0001}, {0x1p-14f, 0x0400},
                 {1023.5f * 0x1p-24f, 0x0400}, {0x1p-26f, 0x0000}, {-0x1p-30f, 0x8000}, {1e10f, 0x7C00},
                 {INFINITY, 0x7C00}, {-INFINITY, 0xFC00}, {NAN, 0x7E00}, {-NAN, 0xFE00},
                 {float_bits(0x7F800001), 0x7E00}, {0.1f, 0x2E66}, {2049.0f, 0x6800}, {2051.0f, 0x6802}};
  for (auto &c : to_half) EXPECT_EQ(f32_to_f16(c.f), c.h) << c.f;
}

// The CPU's F16C conversions (on other hosts: the native build's recording of them).
#if defined(__x86_64__)
uint32_t cpu_half_to_single(uint32_t h) {
  uint32_t out;
  // The value travels through xmm0, so the clobber list must name it, or the compiler could keep a
  // live value there.
  __asm__("vmovd %1, %%xmm0\n\tvcvtph2ps %%xmm0, %%xmm0\n\tvmovd %%xmm0, %0" : "=r"(out) : "r"(h) : "xmm0");
  return out;
}
uint32_t cpu_single_to_half(uint32_t f) {
  uint32_t out;
  // Immediate 0 fixes rounding to nearest even whatever MXCSR holds.
  __asm__("vmovd %1, %%xmm0\n\tvcvtps2ph $0, %%xmm0, %%xmm0\n\tvmovd %%xmm0, %0" : "=r"(out) : "r"(f) : "xmm0");
  // The move brings back two packed halves; the low 16 bits are the one made from f.
  return out & 0xFFFF;
}
// The feature test comes first, so on a CPU without F16C the second check is not reached.
bool cpu_has_f16c() { return __builtin_cpu_supports("f16c") && cpu_answers_at_hand("half"); }
#else
// Same signatures as the x86-64 pair, so the calls to cpu_answer below compile on every host.
uint32_t cpu_half_to_single(uint32_t) { return 0; }
uint32_t cpu_single_to_half(uint32_t) { return 0; }
bool cpu_has_f16c() { return cpu_answers_at_hand("half"); }
#endif

TEST(ScalarHalf, MatchesTheCpuOnEveryHalfAndSampledFloats) {
  if (!cpu_has_f16c()) GTEST_SKIP() << "needs an x86-64 CPU with F16C or its recorded answers";
  // The counter is wider than a half: a 16-bit one would wrap from 65535 to 0 and the loop would
  // not end.
  for (uint32_t h = 0; h < 65536; h++)
    ASSERT_EQ(fbits(f16_to_f32((uint16_t)h)), cpu_answer("half", cpu_half_to_single, h)) << std::hex << h;
  Rng rng{12345};
  int n = input_count(2000000);
  for (int i = 0; i < n; i++) {
    // Exponents around the half range carry the rounding cases; all others are sampled too.
    uint32_t f = (uint32_t)rng.next();
    // Odd rounds keep sign and fraction but replace the exponent with 98 to 145, that is 2^-29 to
    // 2^18. This covers underflow to zero, subnormal halves, the normal range and overflow.
    if (i & 1) f = (f & 0x807FFFFF) | ((uint32_t)(98 + rng.below(48)) << 23);
    // Infinity has a zero fraction and stays in the test. Skipping after the draws leaves the
    // random sequence undisturbed.
    if ((f & 0x7F800000) == 0x7F800000 && (f & 0x7FFFFF)) continue;  // NaN payloads are dropped
    ASSERT_EQ(f32_to_f16(float_bits(f)), cpu_answer("half", cpu_single_to_half, f)) << std::hex << f;
  }
}

TEST(ScalarExtended, EightyBitFormat) {
  // Lays out the ten bytes as in memory: the 64-bit significand with its explicit integer bit,
  // then sign and 15-bit exponent biased by 16383. For 0xC000000000000000 and 0xC000 the
  // significand is 1.5, the exponent 1 and the sign set, giving -3.0.
  auto f80 = [](uint64_t m, uint16_t se) {
    uint8_t b[10];
    memcpy(b, &m, 8);
    memcpy(b + 8, &se, 2);
    return f80_to_double(b);
  };
  EXPECT_EQ(f80(0x8000000000000000ull, 0x3FFF), 1.0);
  EXPECT_EQ(f80(0xC000000000000000ull, 0xC000), -3.0);
  EXPECT_EQ(f80(0x8000000000000000ull, 0x7FFE), INFINITY);  // beyond the double range
  EXPECT_EQ(f80(0x8000000000000000ull, 0xFFFE), -INFINITY);
  EXPECT_EQ(bits_of(f80(0x8000000000000000ull, 0x0000)), 0u);  // pseudo-denormal: tiny, 0 as a double
  EXPECT_EQ(bits_of(f80(0, 0x8000)), bits_of(-0.0));
  EXPECT_EQ(f80(0x8000000000000000ull, 0x7FFF), INFINITY);
  EXPECT_EQ(bits_of(f80(0xC000000000000001ull, 0xFFFF)), 0xFFF8000000000000ull);  // NaN keeps only its sign
  EXPECT_EQ(f80(0xFFFFFFFFFFFFFFFFull, 0x3FFF), 2.0);  // rounds to nearest
  // 0x3C01 stands for exponent -1022, so 52 less is -1074, the smallest subnormal double.
  EXPECT_EQ(f80(0x8000000000000000ull, 0x3C01 - 52), 0x1p-1074);

  // The wider exponent range makes a subnormal double a normal 80-bit value with bit 63 set. The
  // largest double fills 53 significand bits and leaves the low 11 zero, hence the ending F800.
  struct {
    double x;
    uint64_t m;
    uint16_t se;
  } stores[] = {{1.0, 0x8000000000000000ull, 0x3FFF},
                {-0.0, 0, 0x8000},
                {0x1p-1074, 0x8000000000000000ull, 0x3FFF - 1074},
                {0x1.fffffffffffffp1023, 0xFFFFFFFFFFFFF800ull, 0x43FE},
                {-INFINITY, 0x8000000000000000ull, 0xFFFF},
                {-NAN, 0xC000000000000000ull, 0xFFFF},
                {double_of(0x7FF0000000000001ull), 0xC000000000000000ull, 0x7FFF}};
  for (auto &c : stores) {
    uint8_t b[10], want[10];
    memcpy(want, &c.m, 8);
    memcpy(want + 8, &c.se, 2);
    double_to_f80(c.x, b);
    EXPECT_EQ(memcmp(b, want, 10), 0) << c.x;
  }
  // Every double survives the round trip through the 80-bit format.
  Rng rng{777};
  for (int i = 0; i < input_count(100000); i++) {
    double x = double_of(rng.next());
    // The 80-bit conversions keep just the sign of a NaN, so its bits would not come back.
    if (isnan(x)) continue;
    uint8_t b[10];
    double_to_f80(x, b);
    ASSERT_EQ(bits_of(f80_to_double(b)), bits_of(x)) << x;
  }
}

// Out of range for the store's width, infinite or NaN: the integer indefinite of that width.
TEST(ScalarX87, ToIntRoundsByControlWordAndStoresTheIndefinite) {
  ZoCpu cpu;
  memset(&cpu, 0, sizeof cpu);
  constexpr uint64_t kIndef64 = 0x8000000000000000ull;
  struct {
    double x;
    // The expected value is the stored pattern zero-extended to 64 bits: -1.0 stored in 4 bytes is
    // 0xFFFFFFFF, not sixteen F digits.
    int rc, truncate, bytes;
    uint64_t want;
  } cases[] = {{3.7, 0, 0, 8, 4},           {-2.5, 0, 0, 8, (uint64_t)-2},     {2.5, 1, 0, 8, 2},
               {2.5, 2, 0, 8, 3},           {-2.5, 3, 0, 8, (uint64_t)-2},     {-3.9, 2, 1, 8, (uint64_t)-3},
               {3e9, 0, 0, 8, 3000000000u}, {NAN, 0, 0, 8, kIndef64},          {1e19, 0, 0, 8, kIndef64},
               {-1e19, 0, 1, 8, kIndef64},  {INFINITY, 3, 0, 8, kIndef64},     {0x1p63, 0, 0, 8, kIndef64},
               {-0x1p63, 0, 0, 8, kIndef64}, {3e9, 0, 0, 4, 0x80000000u},      {-1.0, 0, 0, 4, 0xFFFFFFFFu},
               {-2147483648.4, 0, 0, 4, 0x80000000u}, {2147483647.5, 0, 0, 4, 0x80000000u},
               {2147483647.5, 0, 1, 4, 0x7FFFFFFFu}, {32767.5, 0, 0, 2, 0x8000}, {-32768.0, 0, 0, 2, 0x8000},
               {40000.0, 0, 0, 2, 0x8000},  {-1.0, 0, 0, 2, 0xFFFF},           {-INFINITY, 0, 0, 2, 0x8000},
               {NAN, 0, 1, 4, 0x80000000u}};
  for (auto &c : cases) {
    // Rounding control occupies bits 10 and 11 of the control word; rc 2 gives 0x0B7F.
    cpu.fcw = (uint16_t)(0x037F | (c.rc << 10));
    EXPECT_EQ(to_int(&cpu, c.truncate, c.x, c.bytes), c.want) << c.x << " rc " << c.rc << " bytes " << c.bytes;
  }
  cpu.fcw = 0x037F;
  EXPECT_EQ(x87_rndint(&cpu, 1e20), 1e20);  // beyond the integer range the value is already integral
  EXPECT_TRUE(isnan(x87_rndint(&cpu, NAN)));
  EXPECT_EQ(bits_of(x87_rndint(&cpu, -0.3)), bits_of(-0.0));
  double f, e;
  // A subnormal has to be normalised first, so the significand is 1.0 and the exponent -1074. Zero
  // yields an exponent of minus infinity.
  x87_extract(0x1p-1074, &f, &e);
  EXPECT_EQ(f, 1.0);
  EXPECT_EQ(e, -1074.0);
  x87_extract(-0.0, &f, &e);
  EXPECT_EQ(bits_of(f), bits_of(-0.0));
  EXPECT_EQ(e, -INFINITY);
  x87_extract(-INFINITY, &f, &e);
  EXPECT_EQ(f, -INFINITY);
  EXPECT_EQ(e, INFINITY);
  // The scale is truncated toward zero before use: 2.9 becomes 2, so 3 * 4 = 12, and -1.9 becomes
  // -1, giving 1.5 where rounding down would give 0.75. A scale of 1e300 fits no integer type and
  // must still end in infinity or zero.
  EXPECT_EQ(x87_scale(3.0, 2.9), 12.0);
  EXPECT_EQ(x87_scale(3.0, -1.9), 1.5);
  EXPECT_EQ(x87_scale(1.0, 1e300), INFINITY);
  EXPECT_EQ(x87_scale(1.0, -1e300), 0.0);
}

}  // namespace
