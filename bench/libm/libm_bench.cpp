// Guest instructions per second of the interpreter on loops over libm functions (the system's
// x86-64 libm run through the loader), beside the host's libm called natively in the same run:
// compare the two times per call, not absolute figures.
#include <benchmark/benchmark.h>
#include <math.h>

#include <random>
#include <vector>

#include "libm_guest.h"
#include "zocpu.h"

namespace {

constexpr size_t kArguments = 1024;

// Moderate arguments where these functions take their main paths.
const std::vector<double> &arguments() {
  static std::vector<double> v = [] {
    std::vector<double> a(kArguments);
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> d(0.01, 30);
    for (double &x : a) x = d(rng);
    return a;
  }();
  return v;
}

void guest(benchmark::State &state, const char *name, bool binary) {
  std::string error;
  uint64_t f = libm_guest::plain_export(name, &error);
  if (!f) {
    state.SkipWithError(error.c_str());
    return;
  }
  ZoCpu *cpu = zocpu_current_cpu();
  uint64_t insns = 0;
  const std::vector<double> &a = arguments();
  for (auto _ : state) {
    uint64_t before = cpu->insn_count;
    double sum = 0;
    for (size_t i = 0; i < kArguments; i++) sum += libm_guest::guest_call_d(f, a[i], binary ? a[kArguments - 1 - i] : 0);
    benchmark::DoNotOptimize(sum);
    insns += cpu->insn_count - before;
  }
  state.SetItemsProcessed((int64_t)(state.iterations() * kArguments));
  state.counters["guest_insns_per_s"] = benchmark::Counter((double)insns, benchmark::Counter::kIsRate);
  state.counters["insns_per_call"] = (double)insns / (double)(state.iterations() * kArguments);
}

void native(benchmark::State &state, const char *name, bool binary) {
  const void *p = libm_guest::native_function(name);
  if (!p) {
    state.SkipWithError("the host libm lacks the function");
    return;
  }
  const std::vector<double> &a = arguments();
  for (auto _ : state) {
    double sum = 0;
    if (binary) {
      auto f = (double (*)(double, double))p;
      for (size_t i = 0; i < kArguments; i++) sum += f(a[i], a[kArguments - 1 - i]);
    } else {
      auto f = (double (*)(double))p;
      for (size_t i = 0; i < kArguments; i++) sum += f(a[i]);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed((int64_t)(state.iterations() * kArguments));
}

#define LIBM_PAIR(name, binary)                                                  \
  BENCHMARK_CAPTURE(guest, name, #name, binary)->Unit(benchmark::kMicrosecond); \
  BENCHMARK_CAPTURE(native, name, #name, binary)->Unit(benchmark::kMicrosecond)

LIBM_PAIR(cbrt, false);
LIBM_PAIR(erf, false);
LIBM_PAIR(tanh, false);
LIBM_PAIR(lgamma, false);
LIBM_PAIR(j0, false);
LIBM_PAIR(hypot, true);
LIBM_PAIR(fmod, true);

}  // namespace

BENCHMARK_MAIN();
