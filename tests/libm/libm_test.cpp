// The system's libm run as guest code through the loader, against the host's libm called natively
// in the same process: the same value, errno and sign of the gamma function wherever an argument
// or result is special (NaN, infinity, zero), finite results within a few ulps, integer results
// (the rounding conversions at their limits, ilogb) and integers written back (frexp, remquo,
// lgamma_r) equal.
//
// Covered: the exports that are plain code (not IFUNCs). Where they call a variant that the C
// library chooses at load time (exp, log, sin, cos, pow inside erf, lgamma, the Bessel
// functions, ...), the guest's selector reads a zeroed CPU-feature record from the loader and
// takes the baseline x86-64 code. On x86-64 the tests hold the host's selectors to the baseline
// too, so both sides run the same instructions and must agree bit for bit; elsewhere (Debian's
// arm64 libm, or an x86-64 host that chose FMA builds) the libraries differ and each function
// has its own measured bound. arm64 builds made on an x86-64 machine also compare with the x86-64
// CPU's own results for the same instructions, recorded at build time.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <errno.h>
#include <math.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <vector>

#include "libm_cases.h"
#include "libm_guest.h"
#include "tls.h"

namespace libm_cases {
void PrintTo(const Function &f, std::ostream *os) { *os << f.name; }
}  // namespace libm_cases

namespace {

using namespace libm_cases;

template <class T>
bool special(T x) {
  return std::isnan(x) || std::isinf(x) || x == 0;
}

struct Worst {
  uint64_t ulps = 0, differing = 0;
};

bool zero_sign_unspecified(const Function &f) {
  return !strcmp(f.name, "fmin") || !strcmp(f.name, "fminf") || !strcmp(f.name, "fmax") || !strcmp(f.name, "fmaxf");
}

template <class T>
T value_of(const Outcome &o) {
  return from_bits<T>((typename Bits<T>::U)o.result);
}

// The guest's outcome of one call: result, the guest errno, what it wrote through its pointer
// (or the guest libm's signgam).
template <class T>
class GuestCall {
 public:
  GuestCall(const Function &f, uint64_t entry, tarv::Module *m) : f_(f), entry_(entry) {
    std::string error;
    if (is_gamma(f)) signgam_ = (int *)tarv::module_symbol(m, "signgam", &error);
  }
  Outcome operator()(const Args<T> &x) {
    int out = 0;
    uint64_t ints[6] = {}, xmm[2] = {}, rax = 0, xmm0 = 0;
    memcpy(&xmm[0], &x.a, sizeof(T));
    memcpy(&xmm[1], &x.b, sizeof(T));
    if (f_.shape == WITH_INT) ints[0] = (uint64_t)(int64_t)x.n;
    if (writes_integer(f_.shape)) ints[0] = (uint64_t)&out;
    *tarv::guest_errno_location() = 0;
    libm_guest::guest_call(entry_, ints, xmm, &rax, &xmm0);
    uint64_t result = f_.shape == TO_INT ? (uint64_t)(int64_t)(int32_t)rax
                      : f_.shape == TO_LONG ? rax
                                            : xmm0 & (sizeof(T) == 4 ? 0xFFFFFFFFull : ~0ull);
    return {result, *tarv::guest_errno_location(), signgam_ ? *signgam_ : out};
  }

 private:
  const Function &f_;
  uint64_t entry_;
  int *signgam_ = nullptr;
};

template <class T>
std::string describe(const Function &f, const Args<T> &x, const char *what, long long got, long long ref) {
  char text[320];
  int n = snprintf(text, sizeof text, "%s(%a", f.name, (double)x.a);
  if (takes_two(f.shape)) n += snprintf(text + n, sizeof text - n, ", %a", (double)x.b);
  if (f.shape == WITH_INT) n += snprintf(text + n, sizeof text - n, ", %d", x.n);
  snprintf(text + n, sizeof text - n, "): %s", what);
  return std::string(text) + ": guest " + std::to_string(got) + ", reference " + std::to_string(ref);
}

template <class T>
std::string describe_values(const Function &f, const Args<T> &x, T got, T ref) {
  char text[320];
  int n = snprintf(text, sizeof text, "%s(%a", f.name, (double)x.a);
  if (takes_two(f.shape)) n += snprintf(text + n, sizeof text - n, ", %a", (double)x.b);
  if (f.shape == WITH_INT) n += snprintf(text + n, sizeof text - n, ", %d", x.n);
  snprintf(text + n, sizeof text - n, "): guest %a, reference %a", (double)got, (double)ref);
  return text;
}

// Agreement of the guest's outcome with the reference's. Floating-point results: the same value
// and errno where an argument or result is special, else within the tolerance; NaNs agree as
// NaNs. Integer results and the integers written through a pointer: equal. With another build
// as reference (same_code false), what C leaves to the architecture is not compared: integer
// conversions of NaNs, infinities and out-of-range values, ilogb of 0 or NaN, and which zero
// fmin and fmax return for two zeros.
template <class T>
bool agree(const Function &f, const Args<T> &x, const Outcome &ref, const Outcome &got, uint64_t tolerance,
           bool same_code, Worst *worst) {
  bool is_special = special(x.a) || (takes_two(f.shape) && special(x.b));
  if (returns_integer(f.shape)) {
    double limit = f.shape == TO_INT ? 0x1p31 : 0x1p63;
    bool arch_defined = !std::isfinite(x.a) || std::fabs((double)x.a) >= limit || (f.shape == TO_INT && x.a == 0);
    if (arch_defined && !same_code) return true;
    EXPECT_EQ(got.result, ref.result) << describe(f, x, "result", (long long)got.result, (long long)ref.result);
  } else {
    T expected = value_of<T>(ref), result = value_of<T>(got);
    is_special = is_special || special(expected) || special(result);
    std::string where = describe_values(f, x, result, expected);
    if (std::isnan(expected) || std::isnan(result)) {
      EXPECT_TRUE(std::isnan(expected) && std::isnan(result)) << where;
    } else if (is_special && !same_code && zero_sign_unspecified(f) && result == 0 && expected == 0) {
      // C lets fmin and fmax return either zero for (-0, +0); x86 and arm64 differ.
    } else if (is_special) {
      EXPECT_EQ(bits(result), bits(expected)) << where;
    } else {
      uint64_t d = ulps(result, expected);
      EXPECT_LE(d, tolerance) << where;
      worst->ulps = std::max(worst->ulps, d);
      worst->differing += d != 0;
    }
    if ((writes_integer(f.shape) || is_gamma(f)) && !std::isnan(expected) && !std::isinf(x.a)) {
      EXPECT_EQ(got.extra, ref.extra) << describe(f, x, "integer output", got.extra, ref.extra);
    }
  }
  if (is_special) {
    EXPECT_EQ(got.error, ref.error) << describe(f, x, "errno", got.error, ref.error);
  }
  return !testing::Test::HasFailure();
}

std::string function_name(const testing::TestParamInfo<Function> &i) { return i.param.name; }

class GuestLibm : public testing::TestWithParam<Function> {
 protected:
  // Runs every argument through the guest and compares with reference(index, arguments);
  // same_code: the reference ran the same x86-64 instructions.
  template <class T>
  void compare(const std::function<Outcome(size_t, const Args<T> &)> &reference, uint64_t tolerance, bool same_code) {
    const Function &f = GetParam();
    std::string error;
    tarv::Module *m = libm_guest::guest_libm(&error);
    if (!m && access(libm_guest::kGuestLibm, R_OK) != 0) GTEST_SKIP() << error;
    ASSERT_NE(m, nullptr) << error;
    uint64_t entry = libm_guest::plain_export(f.name, &error);
    ASSERT_NE(entry, 0u) << error;
    GuestCall<T> guest(f, entry, m);
    Worst worst;
    std::vector<Args<T>> args = arguments<T>(f.shape, f.spread, kArguments);
    for (size_t i = 0; i < args.size(); i++)
      if (!agree(f, args[i], reference(i, args[i]), guest(args[i]), tolerance, same_code, &worst))
        return;  // one disagreement shows the fault
    RecordProperty("worst_ulps", (int)worst.ulps);
    RecordProperty("differing_results", (int)worst.differing);
  }

  template <class T>
  void against_native() {
    const Function &f = GetParam();
    const void *fn = libm_guest::native_function(f.name);
    ASSERT_NE(fn, nullptr) << "the host libm has no " << f.name;
    bool same_code = libm_guest::native_runs_the_same_code();
    RecordProperty("native_runs_the_same_code", same_code ? "yes" : "no");
    compare<T>([&](size_t, const Args<T> &x) { return native_call(f, fn, x); },
               same_code ? f.same_build_ulps : f.other_build_ulps, same_code);
  }
};

TEST_P(GuestLibm, MatchesTheNativeLibrary) {
  if (GetParam().precision == F32)
    against_native<float>();
  else
    against_native<double>();
}

#if defined(LIBM_X86_RECORD)
// The record of the x86-64 CPU running the same instructions (see libm_record.cpp): outcomes of
// every function's arguments, in the order of kFunctions.
const std::vector<Outcome> &x86_record() {
  static std::vector<Outcome> r = [] {
    std::ifstream in(LIBM_X86_RECORD, std::ios::binary);
    std::vector<Outcome> v(std::size(kFunctions) * kArguments);
    in.read((char *)v.data(), (std::streamsize)(v.size() * sizeof(Outcome)));
    if (!in) v.clear();
    return v;
  }();
  return r;
}

// On arm64 hosts: the guest against the real x86-64 CPU's results for the same code, so the
// interpreter's scalar floating point must reproduce the x86 CPU bit for bit.
TEST_P(GuestLibm, MatchesTheRecordOfTheX86Cpu) {
  const Function &f = GetParam();
  ASSERT_EQ(x86_record().size(), std::size(kFunctions) * kArguments) << LIBM_X86_RECORD << " is missing or short";
  size_t index = 0;
  while (strcmp(kFunctions[index].name, f.name)) index++;
  const Outcome *mine = x86_record().data() + index * kArguments;
  if (f.precision == F32)
    compare<float>([&](size_t i, const Args<float> &) { return mine[i]; }, f.same_build_ulps, true);
  else
    compare<double>([&](size_t i, const Args<double> &) { return mine[i]; }, f.same_build_ulps, true);
}
#endif

INSTANTIATE_TEST_SUITE_P(Libm, GuestLibm, testing::ValuesIn(kFunctions), function_name);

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

}  // namespace
