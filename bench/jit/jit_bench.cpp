// crc32_z and adler32_z of 1 MiB: x86-64 zlib through the JIT and through the interpreter, beside
// the host's own zlib called natively, all in one run. Run it once more with
// ZO_JIT_UNORDERED=1 ZO_JIT_STACK_PLAIN=1 for the cost of ordered guest accesses, and with
// JIT_BENCH_IDLE_THREAD=1 for both as a process with threads sees them.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "jit/jit.h"
#include "loader.h"
#include "zocpu.h"
#include "../zlib_guest.h"

namespace {

using namespace zlib_bench;

void guest(benchmark::State &state, const char *name, uint64_t start, bool interpreted) {
  const uint64_t f = guest_zlib_symbol(state, name);
  if (!f) return;
  zo::jit_paused = interpreted;
  uint64_t args[3] = {start, (uint64_t)data().data(), kBytes};
  zocpu_call(f, 3, args);  // translated (or decoded) before timing
  uint64_t passes = zo::jit_run_passes;
  for (auto _ : state) benchmark::DoNotOptimize(zocpu_call(f, 3, args));
  zo::jit_paused = false;
  state.SetBytesProcessed((int64_t)(state.iterations() * kBytes));
  state.counters["run_loop_passes"] = (double)(zo::jit_run_passes - passes) / (double)state.iterations();
}

BENCHMARK_CAPTURE(native, crc32_z, "crc32_z", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(guest, crc32_z_jit, "crc32_z", 0, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(guest, crc32_z_interpreter, "crc32_z", 0, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(native, adler32_z, "adler32_z", 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(guest, adler32_z_jit, "adler32_z", 1, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(guest, adler32_z_interpreter, "adler32_z", 1, true)->Unit(benchmark::kMillisecond);

}  // namespace

// With a second thread alive, qemu runs the process in its parallel mode, where acquire and release
// forms become host fences, as they order for real on a multi-core host: a game always has threads.
int main(int argc, char **argv) {
  bool idle_thread = getenv("JIT_BENCH_IDLE_THREAD") && getenv("JIT_BENCH_IDLE_THREAD")[0] == '1';
  std::thread idle;
  std::atomic<bool> done{false};
  if (idle_thread) idle = std::thread([&] {
    while (!done.load()) usleep(100000);
  });
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  done = true;
  if (idle.joinable()) idle.join();
  return 0;
}
