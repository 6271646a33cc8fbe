// The system's libm run as guest code through the loader, against the host's libm called natively
// in the same process: the same value, errno and sign of the gamma function wherever an argument
// or result is special (NaN, infinity, zero), and finite results within a few ulps.
//
// Covered: the exports that are plain code (not IFUNCs). Where they call a variant that the C
// library chooses at load time (exp, log, sin, cos, pow inside erf, lgamma, the Bessel
// functions, ...), the guest's selector reads a zeroed CPU-feature record from the loader and
// takes the baseline x86-64 code. On x86-64 the tests hold the host's selectors to the baseline
// too, so both sides run the same instructions and must agree bit for bit; elsewhere (Debian's
// arm64 libm, or an x86-64 host that chose FMA builds) the libraries differ and each function
// has its own measured bound.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <errno.h>
#include <math.h>
#include <string.h>
#include <unistd.h>

#include <limits>
#include <random>
#include <vector>

#include "libm_guest.h"
#include "tls.h"

namespace {

enum Shape { UNARY, BINARY };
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

template <class T>
bool special(T x) {
  return std::isnan(x) || std::isinf(x) || x == 0;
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
                      (T)0x1p53, (T)0x1p23, (T)0x1p24, (T)(0x1p52 + 0.5), (T)1e-300, (T)1e300, (T)M_PI, (T)M_PI_2};
  size_t n = v.size();
  for (size_t i = 0; i < n; i++) v.push_back(-v[i]);
  return v;
}

template <class T>
T random_argument(std::mt19937_64 &rng, double spread) {
  switch (rng() % 4) {
    case 0: return from_bits<T>((typename Bits<T>::U)rng());  // every exponent, NaN payloads
    case 1: return (T)((std::uniform_real_distribution<double>(-spread, spread))(rng));
    case 2: return (T)ldexp(std::uniform_real_distribution<double>(-1, 1)(rng), (int)(rng() % 140) - 70);
    default: return (T)(double)((int64_t)(rng() % 64) - 32) + (T)((int)(rng() % 3) - 1) * (T)1e-7;  // near integers
  }
}

template <class T>
std::vector<std::pair<T, T>> arguments(Shape shape, double spread, size_t count) {
  std::vector<T> s = special_arguments<T>();
  std::vector<std::pair<T, T>> out;
  std::mt19937_64 rng(0x6c69626d);
  if (shape == UNARY) {
    for (T x : s) out.push_back({x, 0});
  } else {
    for (T x : s)
      for (size_t j = 0; j < s.size(); j += 3) out.push_back({x, s[j]});
  }
  while (out.size() < count) {
    T a = random_argument<T>(rng, spread), b = random_argument<T>(rng, spread);
    if (shape == BINARY && rng() % 8 == 0) b = s[rng() % s.size()];
    out.push_back({a, b});
  }
  return out;
}

struct Worst {
  uint64_t ulps = 0, differing = 0;
};

template <class T>
class Compare {
 public:
  Compare(const Function &f, uint64_t guest, const void *native, tarv::Module *m, uint64_t tolerance)
      : f_(f), guest_(guest), native_(native), tolerance_(tolerance) {
    bool gamma = !strncmp(f.name, "lgamma", 6);
    std::string error;
    if (gamma) {
      guest_signgam_ = (int *)tarv::module_symbol(m, "signgam", &error);
      native_signgam_ = &signgam;
    }
  }

  // False after the first disagreement, which the message describes.
  bool check(T a, T b, Worst *worst) {
    T expected = native(a, b);
    int native_errno = errno;
    *tarv::guest_errno_location() = 0;
    T got = guest(a, b);
    int guest_errno = *tarv::guest_errno_location();
    bool is_special = special(a) || (f_.shape == BINARY && special(b)) || special(expected) || special(got);
    std::string where = describe(a, b, expected, got);
    if (std::isnan(expected) || std::isnan(got)) {
      EXPECT_TRUE(std::isnan(expected) && std::isnan(got)) << where;
    } else if (is_special) {
      EXPECT_EQ(bits(got), bits(expected)) << where;
    } else {
      uint64_t d = ulps(got, expected);
      EXPECT_LE(d, tolerance_) << where;
      worst->ulps = std::max(worst->ulps, d);
      worst->differing += d != 0;
    }
    if (is_special) {
      EXPECT_EQ(guest_errno, native_errno) << "errno of " << where;
    }
    if (guest_signgam_ && !std::isnan(expected)) {
      EXPECT_EQ(*guest_signgam_, *native_signgam_) << "signgam of " << where;
    }
    return !testing::Test::HasFailure();
  }

 private:
  T native(T a, T b) {
    errno = 0;
    if (f_.shape == UNARY) return ((T(*)(T))native_)(a);
    return ((T(*)(T, T))native_)(a, b);
  }
  T guest(T a, T b) {
    if constexpr (sizeof(T) == 8) return libm_guest::guest_call_d(guest_, a, b);
    else return libm_guest::guest_call_f(guest_, a, b);
  }
  std::string describe(T a, T b, T expected, T got) {
    char text[256];
    if (f_.shape == UNARY)
      snprintf(text, sizeof text, "%s(%a): guest %a, native %a", f_.name, (double)a, (double)got, (double)expected);
    else
      snprintf(text, sizeof text, "%s(%a, %a): guest %a, native %a", f_.name, (double)a, (double)b, (double)got,
               (double)expected);
    return text;
  }

  const Function &f_;
  uint64_t guest_;
  const void *native_;
  uint64_t tolerance_;
  int *guest_signgam_ = nullptr, *native_signgam_ = nullptr;
};

constexpr size_t kArguments = 10000;

class GuestLibm : public testing::TestWithParam<Function> {
 protected:
  template <class T>
  void run() {
    const Function &f = GetParam();
    std::string error;
    tarv::Module *m = libm_guest::guest_libm(&error);
    if (!m && access(libm_guest::kGuestLibm, R_OK) != 0) GTEST_SKIP() << error;
    ASSERT_NE(m, nullptr) << error;
    uint64_t guest = libm_guest::plain_export(f.name, &error);
    ASSERT_NE(guest, 0u) << error;
    const void *native = libm_guest::native_function(f.name);
    ASSERT_NE(native, nullptr) << "the host libm has no " << f.name;
    bool same_code = libm_guest::native_runs_the_same_code();
    Compare<T> compare(f, guest, native, m, same_code ? f.same_build_ulps : f.other_build_ulps);
    Worst worst;
    for (auto [a, b] : arguments<T>(f.shape, f.spread, kArguments))
      if (!compare.check(a, b, &worst)) return;  // one disagreement shows the fault
    RecordProperty("worst_ulps", (int)worst.ulps);
    RecordProperty("differing_results", (int)worst.differing);
    RecordProperty("native_runs_the_same_code", same_code ? "yes" : "no");
  }
};

TEST_P(GuestLibm, MatchesTheNativeLibrary) {
  if (GetParam().precision == F32)
    run<float>();
  else
    run<double>();
}

// Bounds beyond 1 ulp were measured on this argument set against Debian 12's arm64 libm; the
// x87 ones (lgamma, tgamma) against the same x86-64 instructions.
const Function kFunctions[] = {
    {"cbrt", F64, UNARY, 1e6, 4}, {"cbrtf", F32, UNARY, 1e6},
    {"hypot", F64, BINARY, 1e3}, {"hypotf", F32, BINARY, 1e3},
    {"erf", F64, UNARY, 8}, {"erff", F32, UNARY, 8},
    {"erfc", F64, UNARY, 30, 2}, {"erfcf", F32, UNARY, 12, 2},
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
    {"j1", F64, UNARY, 100, 9}, {"j1f", F32, UNARY, 100, 3},
    {"y0", F64, UNARY, 100, 15}, {"y0f", F32, UNARY, 100, 3},
    {"y1", F64, UNARY, 100, 4}, {"y1f", F32, UNARY, 100, 4},
    {"logb", F64, UNARY, 1e6}, {"sqrt", F64, UNARY, 1e6},
    {"fmod", F64, BINARY, 1e3}, {"fmodf", F32, BINARY, 1e3},
    {"remainder", F64, BINARY, 1e3}, {"remainderf", F32, BINARY, 1e3},
    {"atan2", F64, BINARY, 10}, {"atan2f", F32, BINARY, 10},
    {"nextafter", F64, BINARY, 10}, {"nextafterf", F32, BINARY, 10},
    {"fdim", F64, BINARY, 1e3}, {"fdimf", F32, BINARY, 1e3},
};

// On x86-64 the host's libm is the guest's file: every export the guest looks up by name must be
// the function the host's loader binds that name to (the default version, not an older one
// kept for old binaries), and the same variant where the selectors agree.
TEST(GuestLibmExports, ResolveToTheFunctionsTheHostLoaderBinds) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the host's libm is another architecture's build";
#endif
  std::string error;
  tarv::Module *m = libm_guest::guest_libm(&error);
  if (!m) GTEST_SKIP() << error;
  Dl_info info;
  ASSERT_TRUE(dladdr(libm_guest::native_function("cbrt"), &info));
  uint64_t native_base = (uint64_t)info.dli_fbase, guest_base = tarv::image_address(m->image, 0);
  bool same_variants = libm_guest::native_runs_the_same_code();
  int compared = 0;
  for (const tarv::ElfSymbol *s : tarv::exported_functions(m->elf)) {
    const void *native = libm_guest::native_function(s->name.c_str());
    if (!native || s->hidden_version || (s->type == tarv::STT_GNU_IFUNC && !same_variants)) continue;
    EXPECT_EQ(tarv::module_symbol(m, s->name, &error) - guest_base, (uint64_t)native - native_base) << s->name;
    compared++;
  }
  EXPECT_GT(compared, 300);
}

void PrintTo(const Function &f, std::ostream *os) { *os << f.name; }

INSTANTIATE_TEST_SUITE_P(Libm, GuestLibm, testing::ValuesIn(kFunctions),
                         [](const testing::TestParamInfo<Function> &i) { return std::string(i.param.name); });

}  // namespace
