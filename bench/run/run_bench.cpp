// Guest instructions per second of the interpreter on zlib's crc32 and adler32 (x86-64 code run
// through the library), beside the host's own zlib called natively on the same bytes.
#include <benchmark/benchmark.h>

#include <vector>

#include "loader.h"
#include "zlib_job.h"
#include "zocpu.h"
#include "../random_bytes.h"

namespace {

const char *const kGuestZlib = "/usr/lib/x86_64-linux-gnu/libz.so.1";
constexpr size_t kBytes = 1u << 20;

tarv::Module *guest_zlib() {
  static std::string error;
  static tarv::Module *m = tarv::load_module(kGuestZlib, &error);
  if (!m) fprintf(stderr, "%s\n", error.c_str());
  return m;
}

const std::vector<uint8_t> &data() {
  static const std::vector<uint8_t> d = random_bytes(kBytes, 1);
  return d;
}

void guest(benchmark::State &state, const char *name, uint64_t start) {
  tarv::Module *m = guest_zlib();
  std::string error;
  uint64_t f = m ? tarv::module_symbol(m, name, &error) : 0;
  if (!f) {
    state.SkipWithError("guest zlib not loadable");
    return;
  }
  ZoCpu *cpu = zocpu_current_cpu();
  uint64_t insns = 0;
  for (auto _ : state) {
    uint64_t before = cpu->insn_count;
    uint64_t args[3] = {start, (uint64_t)data().data(), kBytes};
    benchmark::DoNotOptimize(zocpu_call(f, 3, args));
    insns += cpu->insn_count - before;
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * kBytes));
  state.counters["guest_insns_per_s"] = benchmark::Counter((double)insns, benchmark::Counter::kIsRate);
}

void native(benchmark::State &state, const char *name, uint64_t start) {
  std::string error;
  using Fn = uint64_t (*)(uint64_t, const uint8_t *, uint64_t);
  auto f = (Fn)tarv::native_zlib_function(name, &error);
  if (!f) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(f(start, data().data(), kBytes));
  state.SetBytesProcessed((int64_t)(state.iterations() * kBytes));
}

BENCHMARK_CAPTURE(guest, crc32, "crc32", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(native, crc32, "crc32", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(guest, adler32, "adler32", 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(native, adler32, "adler32", 1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
