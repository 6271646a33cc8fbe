// Guest instructions per second of the interpreter on zlib's crc32 and adler32 (x86-64 code run
// through the library), beside the host's own zlib called natively on the same bytes.
#include <benchmark/benchmark.h>

#include <vector>

#include "loader.h"
#include "zocpu.h"
#include "../zlib_guest.h"

namespace {

using namespace zlib_bench;

void guest(benchmark::State &state, const char *name, uint64_t start) {
  const uint64_t f = guest_zlib_symbol(state, name);
  if (!f) return;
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

BENCHMARK_CAPTURE(guest, crc32, "crc32", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(native, crc32, "crc32", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(guest, adler32, "adler32", 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(native, adler32, "adler32", 1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
