// Traced instructions per second on zlib's crc32 kernel beside the untraced interpreter on the
// same bytes in the same run. crc32 itself is a stub that tail-jumps, so crc32_z is traced. Also
// the interpreter with the call recorder armed on another function, and a recorded call.
#include <benchmark/benchmark.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include <stdlib.h>

#include "loader.h"
#include "record/record.h"
#include "zocpu.h"
#include "../random_bytes.h"

namespace {

const char *const kGuestZlib = "/usr/lib/x86_64-linux-gnu/libz.so.1";
constexpr size_t kBytes = 256 * 1024;

struct Counting {
  ZoTrace t;
  uint64_t ranges;
};

void count_access(ZoTrace *t, int, uint64_t, uint64_t) { reinterpret_cast<Counting *>(t)->ranges++; }
void ignore_call(ZoTrace *, const ZoInsn *, uint64_t, int) {}
void ignore_unsupported(ZoTrace *, const ZoInsn *) {}

tarv::Module *zlib() {
  static tarv::Module *m = [] {
    std::string error;
    tarv::Module *m = tarv::load_module(kGuestZlib, &error);
    if (!m) fprintf(stderr, "%s\n", error.c_str());
    return m;
  }();
  return m;
}

uint64_t symbol(const char *name) {
  std::string error;
  return zlib() ? tarv::module_symbol(zlib(), name, &error) : 0;
}

const std::vector<uint8_t> &data() {
  static const std::vector<uint8_t> d = random_bytes(kBytes, 3);
  return d;
}

uint64_t crc32_z() {
  static uint64_t f = symbol("crc32_z");
  return f;
}

// Arms the recorder on one zlib function (as ZO_RECORD at start-up would), or disarms it.
void arm_recorder(const char *name) {
  if (!name) {
    unsetenv("ZO_RECORD");
    zo::record_arm_from_env();
    return;
  }
  const tarv::ElfSymbol *s = tarv::find_symbol(zlib()->elf, name);
  char targets[64];
  snprintf(targets, sizeof targets, "%#llx:%llu", (unsigned long long)s->value, (unsigned long long)s->size);
  setenv("ZO_RECORD", targets, 1);
  setenv("ZO_RECORD_CALLS", "1000000000", 1);
  setenv("ZO_RECORD_DIR", "/tmp/tarv-bench-records", 1);
  zo::record_arm_from_env();
}

void run_crc(benchmark::State &state) {
  ZoCpu *cpu = zocpu_current_cpu();
  uint64_t insns = 0;
  for (auto _ : state) {
    uint64_t before = cpu->insn_count;
    uint64_t args[3] = {0, (uint64_t)data().data(), kBytes};
    benchmark::DoNotOptimize(zocpu_call(crc32_z(), 3, args));
    insns += cpu->insn_count - before;
  }
  state.counters["guest_insns_per_s"] = benchmark::Counter((double)insns, benchmark::Counter::kIsRate);
}

void recorder_armed_elsewhere(benchmark::State &state) {
  if (!crc32_z()) return state.SkipWithError("guest zlib not loadable");
  arm_recorder("inflate");  // on a page of its own: adler32_z shares one with crc32_z
  run_crc(state);
  arm_recorder(nullptr);
}

// The recorded call's instructions are not counted by the interpreter: the rate is per call.
void recorded(benchmark::State &state) {
  if (!crc32_z()) return state.SkipWithError("guest zlib not loadable");
  arm_recorder("crc32_z");
  for (auto _ : state) {
    uint64_t args[3] = {0, (uint64_t)data().data(), kBytes};
    benchmark::DoNotOptimize(zocpu_call(crc32_z(), 3, args));
  }
  arm_recorder(nullptr);
}

void interpreted(benchmark::State &state) {
  uint64_t f = crc32_z();
  if (!f) return state.SkipWithError("guest zlib not loadable");
  ZoCpu *cpu = zocpu_current_cpu();
  uint64_t insns = 0;
  for (auto _ : state) {
    uint64_t before = cpu->insn_count;
    uint64_t args[3] = {0, (uint64_t)data().data(), kBytes};
    benchmark::DoNotOptimize(zocpu_call(f, 3, args));
    insns += cpu->insn_count - before;
  }
  state.counters["guest_insns_per_s"] = benchmark::Counter((double)insns, benchmark::Counter::kIsRate);
}

void traced(benchmark::State &state) {
  uint64_t f = crc32_z();
  if (!f) return state.SkipWithError("guest zlib not loadable");
  ZoCpu *cpu = zocpu_current_cpu();
  static uint8_t stack[64 * 1024];
  uint64_t insns = 0, ranges = 0;
  for (auto _ : state) {
    Counting c{};
    c.t.cpu = cpu;
    c.t.lo = f;
    c.t.hi = f + 1;
    c.t.on_access = count_access;
    c.t.on_call = ignore_call;
    c.t.on_unsupported = ignore_unsupported;
    cpu->r[ZO_RDI] = 0;
    cpu->r[ZO_RSI] = (uint64_t)data().data();
    cpu->r[ZO_RDX] = kBytes;
    cpu->r[ZO_RSP] = (uint64_t)stack + sizeof stack - 72;
    uint64_t marker = ZO_RETURN_MARKER + 16;
    memcpy((void *)cpu->r[ZO_RSP], &marker, 8);
    cpu->rip = f;
    zocpu_trace(&c.t);
    insns += c.t.count;
    ranges += c.ranges;
    benchmark::DoNotOptimize(cpu->r[ZO_RAX]);
  }
  state.counters["guest_insns_per_s"] = benchmark::Counter((double)insns, benchmark::Counter::kIsRate);
  state.counters["ranges_per_insn"] = (double)ranges / (double)(insns ? insns : 1);
}

// The machine is shared: with --benchmark_repetitions (and random interleaving) the fastest
// repetition of each is the one least disturbed, so the ratios are taken between minimums.
double fastest(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(interpreted)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(traced)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(recorder_armed_elsewhere)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(recorded)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

}  // namespace

BENCHMARK_MAIN();
