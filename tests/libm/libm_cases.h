// The libm functions the real-code tests run and their arguments, shared by the tests and by the
// x86-64 program that records the host CPU's results for arm64 hosts. Header only, no test
// framework: both builds must generate exactly the same arguments (so compile it with
// -ffp-contract=off: a fused multiply-add would change the random values on arm64).
#pragma once
#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <limits>
#include <random>
#include <type_traits>
#include <utility>
#include <vector>

namespace libm_cases {

enum Shape {
  UNARY,           // T f(T)
  BINARY,          // T f(T, T)
  TO_LONG,         // long f(T)
  TO_INT,          // int f(T)
  WITH_INT,        // T f(T, int)
  INT_OUT,         // T f(T, int *)
  BINARY_INT_OUT,  // T f(T, T, int *)
};

inline bool takes_two(Shape s) { return s == BINARY || s == BINARY_INT_OUT; }
inline bool returns_integer(Shape s) { return s == TO_LONG || s == TO_INT; }
inline bool writes_integer(Shape s) { return s == INT_OUT || s == BINARY_INT_OUT; }

template <class T>
struct Args {
  T a, b;  // b only for two-operand shapes
  int n;   // only for WITH_INT
};
enum Precision { F64, F32 };

struct Function {
  const char *name;
  Precision precision;
  Shape shape;
  double spread;  // random arguments of moderate size fall in [-spread, spread]
  // Ulps allowed when the native side runs another build of the function (arm64, FMA variants):
  // differing contraction and kernels, amplified where the result is ill-conditioned in them.
  uint64_t other_build_ulps = 1;
  // Ulps allowed against the same instructions: nonzero only where the code computes in x87
  // extended precision, which this CPU model holds as doubles.
  uint64_t same_build_ulps = 0;
};

template <class T>
struct Bits;
template <>
struct Bits<double> {
  using U = uint64_t;
};
template <>
struct Bits<float> {
  using U = uint32_t;
};

template <class T>
typename Bits<T>::U bits(T x) {
  typename Bits<T>::U u;
  memcpy(&u, &x, sizeof x);
  return u;
}

template <class T>
T from_bits(typename Bits<T>::U u) {
  T x;
  memcpy(&x, &u, sizeof x);
  return x;
}

// Distance in representable values (across zero too); both finite.
template <class T>
uint64_t ulps(T a, T b) {
  using S = typename std::make_signed<typename Bits<T>::U>::type;
  auto ordered = [](T x) -> int64_t {
    S s = (S)bits(x);
    return s < 0 ? (int64_t)std::numeric_limits<S>::min() - s : s;
  };
  int64_t d = ordered(a) - ordered(b);
  return (uint64_t)(d < 0 ? -d : d);
}

// Zeros, denormals, infinities, NaNs (quiet, signalling, with payload), the normal range's ends,
// integer-conversion limits, rounding ties and the points where these functions change branch.
template <class T>
std::vector<T> special_arguments() {
  using L = std::numeric_limits<T>;
  std::vector<T> v = {0, L::denorm_min(), L::min() / 2, L::min(), L::max(), L::infinity(), L::quiet_NaN(),
                      L::signaling_NaN(), from_bits<T>(bits(L::quiet_NaN()) | 0x5A5), L::epsilon(), 1, 2, 0.5, 1.5,
                      2.5, 3, 0.84375, 1.25, 6, 28, 0x1p-28, 171.5, 0.1, 22, 710, 89,
                      (T)2147483647.0, (T)2147483648.0, (T)4294967296.0, (T)9.2233720368547758e18, (T)0x1p52,
                      (T)0x1p53, (T)0x1p23, (T)0x1p24, (T)(0x1p52 + 0.5), (T)1e-300, (T)1e300, (T)M_PI, (T)M_PI_2,
                      (T)0x1.fffffffffffffp62, (T)2147483647.5, (T)2147483648.5, (T)3.5, (T)(0x1p52 - 0.5)};
  size_t n = v.size();
  for (size_t i = 0; i < n; i++) v.push_back(-v[i]);
  return v;
}

// Each draw from rng is its own statement: the order must not depend on the compiler's choice of
// evaluation order, since an x86-64 and an arm64 build must produce the same sequence.
template <class T>
T random_argument(std::mt19937_64 &rng, double spread) {
  uint64_t kind = rng() % 4;
  if (kind == 0) return from_bits<T>((typename Bits<T>::U)rng());  // every exponent, NaN payloads
  if (kind == 1) return (T)std::uniform_real_distribution<double>(-spread, spread)(rng);
  if (kind == 2) {
    double mantissa = std::uniform_real_distribution<double>(-1, 1)(rng);
    int exponent = (int)(rng() % 140) - 70;
    return (T)ldexp(mantissa, exponent);
  }
  T integer = (T)((int64_t)(rng() % 64) - 32);
  T nudge = (T)((int)(rng() % 3) - 1) * (T)1e-7;
  return integer + nudge;  // near integers
}

// Exponent arguments: the ends of the int range and the points where scaling changes range.
inline std::vector<int> special_integers() {
  return {0, 1, -1, 2, -2, 52, 53, 64, 127, 128, -126, -149, -150, 1023, 1024, -1022, -1074, -1075, 2047, -2047,
          4000, -4000, 2147483647, -2147483647 - 1, 2147483646, -2147483647};
}

inline int random_integer(std::mt19937_64 &rng) {
  uint64_t kind = rng() % 3;
  if (kind == 0) return (int)(uint32_t)rng();
  if (kind == 1) return (int)(rng() % 4400) - 2200;
  return (int)(rng() % 200) - 100;
}

template <class T>
std::vector<Args<T>> arguments(Shape shape, double spread, size_t count) {
  std::vector<T> s = special_arguments<T>();
  std::vector<int> si = special_integers();
  std::vector<Args<T>> out;
  std::mt19937_64 rng(0x6c69626d);
  for (T x : s) {
    if (takes_two(shape))
      for (size_t j = 0; j < s.size(); j += 3) out.push_back({x, s[j], 0});
    else if (shape == WITH_INT)
      for (size_t j = 0; j < si.size(); j += 2) out.push_back({x, 0, si[j]});
    else
      out.push_back({x, 0, 0});
  }
  while (out.size() < count) {
    T a = random_argument<T>(rng, spread);
    T b = random_argument<T>(rng, spread);
    if (takes_two(shape) && rng() % 8 == 0) b = s[rng() % s.size()];
    int n = shape == WITH_INT ? random_integer(rng) : 0;
    out.push_back({a, takes_two(shape) ? b : 0, n});
  }
  return out;
}

constexpr size_t kArguments = 10000;

// Bounds beyond 1 ulp were measured on this argument set against Debian 12's arm64 libm (the
// Bessel functions' large ones are arguments near their zeros, where the tiny result keeps few
// correct bits in either build); the x87 ones (lgamma, tgamma) against the same x86-64
// instructions, which hold for the recorded x86-64 CPU results on arm64 hosts too.
inline const Function kFunctions[] = {
    {"cbrt", F64, UNARY, 1e6, 4}, {"cbrtf", F32, UNARY, 1e6},
    {"hypot", F64, BINARY, 1e3}, {"hypotf", F32, BINARY, 1e3},
    {"erf", F64, UNARY, 8}, {"erff", F32, UNARY, 8},
    {"erfc", F64, UNARY, 30}, {"erfcf", F32, UNARY, 12, 2},
    {"tanh", F64, UNARY, 25}, {"tanhf", F32, UNARY, 12},
    {"asinh", F64, UNARY, 1e4}, {"asinhf", F32, UNARY, 1e4},
    {"acosh", F64, UNARY, 1e4}, {"acoshf", F32, UNARY, 1e4},
    {"atanh", F64, UNARY, 1.2}, {"atanhf", F32, UNARY, 1.2},
    {"lgamma", F64, UNARY, 40, 2, 1}, {"lgammaf", F32, UNARY, 40, 2},
    {"tgamma", F64, UNARY, 180, 3, 3}, {"tgammaf", F32, UNARY, 40},
    {"log1p", F64, UNARY, 100}, {"log1pf", F32, UNARY, 100},
    {"expm1f", F32, UNARY, 90}, {"sinh", F64, UNARY, 720},
    {"sinhf", F32, UNARY, 90}, {"cosh", F64, UNARY, 720},
    {"coshf", F32, UNARY, 90}, {"asin", F64, UNARY, 1.1},
    {"asinf", F32, UNARY, 1.1}, {"acos", F64, UNARY, 1.1},
    {"acosf", F32, UNARY, 1.1}, {"atanf", F32, UNARY, 100},
    {"tanf", F32, UNARY, 100}, {"log10", F64, UNARY, 1e6},
    {"log10f", F32, UNARY, 1e6}, {"exp10", F64, UNARY, 310},
    {"exp10f", F32, UNARY, 40}, {"exp2", F64, UNARY, 1030},
    {"j0", F64, UNARY, 100, 4}, {"j0f", F32, UNARY, 100, 4},
    {"j1", F64, UNARY, 100, 14}, {"j1f", F32, UNARY, 100, 3},
    {"y0", F64, UNARY, 100, 4}, {"y0f", F32, UNARY, 100, 3},
    {"y1", F64, UNARY, 100, 192}, {"y1f", F32, UNARY, 100, 4},
    {"logb", F64, UNARY, 1e6}, {"sqrt", F64, UNARY, 1e6},
    {"fmod", F64, BINARY, 1e3}, {"fmodf", F32, BINARY, 1e3},
    {"remainder", F64, BINARY, 1e3}, {"remainderf", F32, BINARY, 1e3},
    {"atan2", F64, BINARY, 10}, {"atan2f", F32, BINARY, 10},
    {"nextafter", F64, BINARY, 10}, {"nextafterf", F32, BINARY, 10},
    {"fdim", F64, BINARY, 1e3}, {"fdimf", F32, BINARY, 1e3},
    {"lrint", F64, TO_LONG, 1e6}, {"lrintf", F32, TO_LONG, 1e6},
    {"llrint", F64, TO_LONG, 1e6}, {"llrintf", F32, TO_LONG, 1e6},
    {"lround", F64, TO_LONG, 1e6}, {"lroundf", F32, TO_LONG, 1e6},
    {"llround", F64, TO_LONG, 1e6}, {"llroundf", F32, TO_LONG, 1e6},
    {"ilogb", F64, TO_INT, 1e6}, {"ilogbf", F32, TO_INT, 1e6},
    {"ldexp", F64, WITH_INT, 1e3}, {"ldexpf", F32, WITH_INT, 1e3},
    {"scalbn", F64, WITH_INT, 1e3}, {"scalbnf", F32, WITH_INT, 1e3},
    {"frexp", F64, INT_OUT, 1e6}, {"frexpf", F32, INT_OUT, 1e6},
    {"lgamma_r", F64, INT_OUT, 40, 2, 1}, {"lgammaf_r", F32, INT_OUT, 40, 2},
    {"remquo", F64, BINARY_INT_OUT, 1e3}, {"remquof", F32, BINARY_INT_OUT, 1e3},
    {"exp", F64, UNARY, 750}, {"log", F64, UNARY, 1e6},
    {"pow", F64, BINARY, 30}, {"round", F64, UNARY, 1e6},
    {"roundf", F32, UNARY, 1e6}, {"logbf", F32, UNARY, 1e6},
    {"sqrtf", F32, UNARY, 1e6}, {"significand", F64, UNARY, 1e6},
    {"fmax", F64, BINARY, 10}, {"fmaxf", F32, BINARY, 10},
    {"fmin", F64, BINARY, 10}, {"fminf", F32, BINARY, 10},
    {"fmaximum", F64, BINARY, 10}, {"fminimum_num", F64, BINARY, 10},
    {"nextup", F64, UNARY, 10}, {"nextdown", F64, UNARY, 10},
};

// What one call left: the result (a floating-point value's bits, a float's in the low 32; an
// integer result sign-extended), errno, and the integer the function wrote through its pointer
// (signgam for lgamma and lgammaf).
struct Outcome {
  uint64_t result;
  int32_t error;
  int32_t extra;
};
static_assert(sizeof(Outcome) == 16);

inline bool is_gamma(const Function &f) { return !strcmp(f.name, "lgamma") || !strcmp(f.name, "lgammaf"); }

// The host libm's outcome of one call, made in this process.
template <class T>
Outcome native_call(const Function &f, const void *fn, const Args<T> &x) {
  errno = 0;
  int out = 0;
  uint64_t r = 0;
  switch (f.shape) {
    case UNARY: r = bits(((T(*)(T))fn)(x.a)); break;
    case BINARY: r = bits(((T(*)(T, T))fn)(x.a, x.b)); break;
    case TO_LONG: r = (uint64_t)((long (*)(T))fn)(x.a); break;
    case TO_INT: r = (uint64_t)(int64_t)((int (*)(T))fn)(x.a); break;
    case WITH_INT: r = bits(((T(*)(T, int))fn)(x.a, x.n)); break;
    case INT_OUT: r = bits(((T(*)(T, int *))fn)(x.a, &out)); break;
    case BINARY_INT_OUT: r = bits(((T(*)(T, T, int *))fn)(x.a, x.b, &out)); break;
  }
  int error = errno;
  if (is_gamma(f)) out = signgam;
  return {r, error, out};
}

}  // namespace libm_cases
