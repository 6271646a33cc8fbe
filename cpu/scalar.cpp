// Scalar floating-point rules shared by every tier (see scalar.h).
#include "scalar.h"

#include <math.h>
#include <string.h>

#include "memory.h"
#include "operand.h"

namespace zo {

namespace {

uint64_t bits_of(double x) {
  uint64_t b;
  memcpy(&b, &x, 8);
  return b;
}

double double_of(uint64_t b) {
  double x;
  memcpy(&x, &b, 8);
  return x;
}

uint32_t bits_of(float x) {
  uint32_t b;
  memcpy(&b, &x, 4);
  return b;
}

float float_of(uint32_t b) {
  float x;
  memcpy(&x, &b, 4);
  return x;
}

constexpr uint64_t kQuietBit = 1ull << 51;
constexpr double kTwo52 = 4503599627370496.0;  // from here on every double is integral
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo31 = 2147483648.0;

// Nearest with ties to even, without the host's rounding mode; |x| < 2^52, so x - floor(x) is exact.
double round_nearest_even(double x) {
  double f = floor(x);
  double d = x - f;
  if (d > 0.5 || (d == 0.5 && fmod(f, 2.0) != 0.0)) f += 1.0;
  return copysign(f, x);
}

}  // namespace

double round_integral(int mode, double x) {
  if (!(fabs(x) < kTwo52)) return isnan(x) ? double_of(bits_of(x) | kQuietBit) : x;
  switch (mode & 3) {
    case ROUND_NEAREST: return round_nearest_even(x);
    case ROUND_DOWN: return floor(x);
    case ROUND_UP: return ceil(x);
    default: return trunc(x);
  }
}

int64_t cvt_f2i64(int truncate, uint32_t mxcsr, double x) {
  double r = truncate ? trunc(x) : round_integral((int)(mxcsr >> 13) & 3, x);
  // The range test is on the rounded value: 2^63 - 0.5 rounding up to 2^63 is out of range too.
  if (!(r >= -kTwo63 && r < kTwo63)) return INT64_MIN;
  return (int64_t)r;
}

int32_t cvt_f2i32(int truncate, uint32_t mxcsr, double x) {
  double r = truncate ? trunc(x) : round_integral((int)(mxcsr >> 13) & 3, x);
  if (!(r >= -kTwo31 && r < kTwo31)) return INT32_MIN;
  return (int32_t)r;
}

double round_mode(int imm, uint32_t mxcsr, double x) {
  int mode = (imm & 4) ? (int)(mxcsr >> 13) & 3 : imm & 3;
  return round_integral(mode, x);
}

int fcompare(int predicate, double a, double b) {
  bool u = isnan(a) || isnan(b);
  switch (predicate & 15) {
    case 0: return a == b;
    case 1: return a < b;
    case 2: return a <= b;
    case 3: return u;
    case 4: return !(a == b);
    case 5: return !(a < b);
    case 6: return !(a <= b);
    case 7: return !u;
    case 8: return a == b || u;
    case 9: return !(a >= b);
    case 10: return !(a > b);
    case 11: return 0;
    case 12: return a != b && !u;
    case 13: return a >= b;
    case 14: return a > b;
    default: return 1;
  }
}

float f16_to_f32(uint16_t h) {
  uint32_t sign = (uint32_t)(h & 0x8000) << 16;
  uint32_t e = (h >> 10) & 31;
  uint32_t m = h & 0x3FF;
  if (e == 0) {
    if (m == 0) return float_of(sign);
    // Subnormal half: normalise, m * 2^-24 = 1.f * 2^(e - 127) with e starting at 127 - 14.
    e = 113;
    while (!(m & 0x400)) {
      m <<= 1;
      e--;
    }
    return float_of(sign | (e << 23) | ((m & 0x3FF) << 13));
  }
  if (e == 31) return float_of(sign | 0x7F800000u | (m << 13) | (m ? 0x400000u : 0));  // NaN quieted
  return float_of(sign | ((e + 112) << 23) | (m << 13));
}

uint16_t f32_to_f16(float f) {
  uint32_t x = bits_of(f);
  uint16_t sign = (uint16_t)((x >> 16) & 0x8000);
  uint32_t e = (x >> 23) & 0xFF;
  uint32_t m = x & 0x7FFFFF;
  if (e == 255) return (uint16_t)(sign | (m ? 0x7E00 : 0x7C00));
  if (e >= 143) return (uint16_t)(sign | 0x7C00);
  if (e >= 113) {
    uint32_t v = ((e - 112) << 10) | (m >> 13);
    uint32_t rest = m & 0x1FFF;
    if (rest > 0x1000 || (rest == 0x1000 && (v & 1))) v++;  // a carry may reach infinity
    return (uint16_t)(sign | v);
  }
  if (e >= 102) {
    // Subnormal half in units of 2^-24: the 24-bit significand shifted right by 126 - e.
    uint32_t full = m | 0x800000;
    uint32_t shift = 126 - e;
    uint32_t v = full >> shift;
    uint32_t rest = full & ((1u << shift) - 1);
    uint32_t half = 1u << (shift - 1);
    if (rest > half || (rest == half && (v & 1))) v++;  // a carry may reach the smallest normal
    return (uint16_t)(sign | v);
  }
  return sign;
}

double f80_to_double(const uint8_t bytes[10]) {
  uint64_t m;
  uint16_t se;
  memcpy(&m, bytes, 8);
  memcpy(&se, bytes + 8, 2);
  uint64_t sign = (uint64_t)(se >> 15) << 63;
  int e = se & 0x7FFF;
  if (e == 0 && m == 0) return double_of(sign);
  if (e == 0x7FFF) {
    if (m & 0x7FFFFFFFFFFFFFFFull) return double_of(sign | 0x7FF8000000000000ull);
    return double_of(sign | 0x7FF0000000000000ull);
  }
  // m * 2^(e - 16383 - 63); values beyond the double range become infinity or zero.
  double r = ldexp((double)m, e - 16446);
  return double_of(bits_of(r) | sign);
}

void double_to_f80(double x, uint8_t bytes[10]) {
  uint64_t b = bits_of(x);
  uint16_t se = (uint16_t)((b >> 48) & 0x8000);
  uint64_t m;
  if (isnan(x)) {
    m = 0xC000000000000000ull;
    se |= 0x7FFF;
  } else if (isinf(x)) {
    m = 0x8000000000000000ull;
    se |= 0x7FFF;
  } else if (x == 0) {
    m = 0;
  } else {
    int k;
    double f = frexp(fabs(x), &k);  // f in [0.5, 1): the integer bit lands on bit 63
    m = (uint64_t)ldexp(f, 64);
    se |= (uint16_t)(k + 16382);
  }
  memcpy(bytes, &m, 8);
  memcpy(bytes + 8, &se, 2);
}

void store80(uint64_t address, double x) {
  uint8_t bytes[10];
  double_to_f80(x, bytes);
  memcpy((void *)address, bytes, 10);
}

double x87_rndint(const ZoCpu *cpu, double x) { return round_integral((cpu->fcw >> 10) & 3, x); }

double x87_scale(double x, double n) {
  // The exponent is ST(1) toward zero, saturated; beyond +-2^20 every finite x overflows or
  // vanishes anyway, so clamping keeps ldexp's int argument safe.
  double k = isnan(n) ? 0.0 : trunc(n);
  if (k > 1048576.0) k = 1048576.0;
  if (k < -1048576.0) k = -1048576.0;
  return ldexp(x, (int)k);
}

void x87_extract(double x, double *significand, double *exponent) {
  if (isnan(x) || isinf(x)) {
    *significand = x;
    *exponent = isnan(x) ? x : INFINITY;
    return;
  }
  if (x == 0) {
    *significand = x;
    *exponent = -INFINITY;
    return;
  }
  int k;
  double f = frexp(x, &k);
  *significand = 2 * f;
  *exponent = (double)(k - 1);
}

namespace {
constexpr double kLn2Hi = 0x1.62e42fefa39efp-1;    // ln 2 rounded to double
constexpr double kLn2Lo = 0x1.abc9e3b39803fp-56;   // ln 2 - kLn2Hi
constexpr double kLog2eHi = 0x1.71547652b82fep0;   // log2 e = 1 / ln 2
constexpr double kLog2eLo = 0x1.777d0ffda0d24p-56; // log2 e - kLog2eHi
}  // namespace

double x87_f2xm1(double x) {
  // 2^x - 1 = expm1(x ln 2); the product is carried in two parts so small x keep full precision.
  if (x == 0) return x;                // keeps the sign of zero
  if (!isfinite(x)) return exp2(x) - 1;  // +inf, -1 for -inf, NaN
  double hi = x * kLn2Hi;
  double lo = fma(x, kLn2Hi, -hi) + x * kLn2Lo;
  double e = expm1(hi);
  if (!isfinite(e)) return e;
  return fma(lo, e + 1.0, e);
}

double x87_yl2x(double y, double x) { return y * log2(x); }

double x87_yl2xp1(double y, double x) {
  // y * log2(1 + x) = y * log1p(x) * log2 e, with log2 e in two parts.
  double t = log1p(x);
  double p = t * kLog2eHi;
  double p_lo = fma(t, kLog2eHi, -p) + t * kLog2eLo;
  double r = y * p;
  if (!isfinite(r) || r == 0 || !isfinite(p_lo)) return r;  // the correction only refines finite products
  return fma(y, p, y * p_lo);
}

uint64_t to_int(const ZoCpu *cpu, int truncate, double x, int bytes) {
  const uint64_t indefinite = 1ull << (8 * bytes - 1);
  const double limit = (double)indefinite;
  if (isnan(x)) return indefinite;
  double r = truncate ? trunc(x) : round_integral((cpu->fcw >> 10) & 3, x);
  if (r >= limit || r < -limit) return indefinite;
  return (uint64_t)(int64_t)r & width_mask(bytes);
}

double load_mem(ZoCpu *cpu, const ZoInsn *insn, const ZoOperand *op, int integer) {
  uint64_t a = effective_address(cpu, insn, op);
  if (integer) {
    switch (op->size) {
      case 2: return (double)(int16_t)load(a, 2);
      case 4: return (double)(int32_t)load(a, 4);
      default: return (double)(int64_t)load(a, 8);
    }
  }
  if (op->size == 8) {
    double d;
    memcpy(&d, (const void *)a, 8);
    return d;
  }
  if (op->size == 4) {
    float f;
    memcpy(&f, (const void *)a, 4);
    return (double)f;
  }
  return f80_to_double((const uint8_t *)a);
}

}  // namespace zo
