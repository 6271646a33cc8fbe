// crc32_z and adler32_z of 1 MiB: x86-64 zlib recompiled into C and through the interpreter,
// beside the host's own zlib called natively (x86-64, or arm64 under the same qemu), in one run.
// The guest library is loaded twice: a copy without the recompiled library, then one with it.
// The library is the tests' gcc -O2 build; --clang takes the clang -O2 build of the same C, and
// ZO_RECOMP_LIB any other.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "loader.h"
#include "zocpu.h"
#include "../zlib_guest.h"

namespace {

using namespace zlib_bench;

const char *g_library = RC_ZLIB_LIB;

struct Copies {
  tarv::Module *interp = nullptr, *rc = nullptr;
};

const Copies &copies() {
  static const Copies c = [] {
    Copies out;
    std::string error;
    const char *named = getenv("ZO_RECOMP_LIB");
    const std::string lib = named && *named ? named : g_library;
    unsetenv("ZO_RECOMP_LIB");
    out.interp = tarv::load_module(kGuestZlib, &error);
    setenv("ZO_RECOMP_LIB", lib.c_str(), 1);
    if (out.interp) out.rc = tarv::load_module(kGuestZlib, &error);
    if (!out.rc) fprintf(stderr, "%s\n", error.c_str());
    return out;
  }();
  return c;
}

void guest(benchmark::State &state, const char *name, uint64_t start, bool recompiled) {
  tarv::Module *m = recompiled ? copies().rc : copies().interp;
  std::string error;
  const uint64_t f = m ? tarv::module_function(m, name, &error) : 0;
  if (!f || (recompiled && !zocpu_recomp_at(f))) {
    state.SkipWithError(f ? "the recompiled library did not register" : "guest zlib not loadable");
    return;
  }
  uint64_t args[3] = {start, (uint64_t)data().data(), kBytes};
  zocpu_call(f, 3, args);  // decoded (or its pages mapped in) before timing
  ZoCpu *cpu = zocpu_current_cpu();
  const uint64_t before = cpu->insn_count;
  for (auto _ : state) benchmark::DoNotOptimize(zocpu_call(f, 3, args));
  state.SetBytesProcessed((int64_t)(state.iterations() * kBytes));
  state.counters["interpreted_per_call"] = (double)(cpu->insn_count - before) / (double)state.iterations();
}

BENCHMARK_CAPTURE(native, crc32_z, "crc32_z", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(guest, crc32_z_recompiled, "crc32_z", 0, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(guest, crc32_z_interpreter, "crc32_z", 0, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(native, adler32_z, "adler32_z", 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(guest, adler32_z_recompiled, "adler32_z", 1, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(guest, adler32_z_interpreter, "adler32_z", 1, false)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; i++)
    if (strcmp(argv[i], "--clang") == 0) {
#ifdef RC_ZLIB_CLANG_LIB
      g_library = RC_ZLIB_CLANG_LIB;
#else
      fprintf(stderr, "recomp_bench: no clang build of the recompiled library here\n");
      return 2;
#endif
      for (int k = i; k + 1 < argc; k++) argv[k] = argv[k + 1];
      argc--;
      break;
    }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
