// The cost of one path of translated code, from loops that differ only in that path: the same
// loop with four refused instructions (pshuflw, ror) against four translated ones of the same
// shape (pshufd, shr), a call and return per iteration, an indirect jump per iteration. The
// difference per iteration over four is the price of one fallback.
#include <benchmark/benchmark.h>
#include <string.h>
#include <sys/mman.h>

#include <initializer_list>

#include "jit/jit.h"
#include "zocpu.h"

namespace {

constexpr uint64_t kIterations = 1u << 16;

uint8_t *guest_page() {
  static uint8_t *p = [] {
    auto *m = (uint8_t *)mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    memset(m, 0xCC, 4096);
    zocpu_add_guest_code((uint64_t)m, 4096);
    return m;
  }();
  return p;
}

// A loop of ecx = edi iterations around body (repeated four times); returns its guest address.
uint64_t loop_of(size_t at, std::initializer_list<uint8_t> body) {
  uint8_t *p = guest_page() + at, *q = p;
  *q++ = 0x89, *q++ = 0xF9;  // mov ecx, edi
  uint8_t *top = q;
  for (int k = 0; k < 4; k++) q = (uint8_t *)memcpy(q, body.begin(), body.size()) + body.size();
  *q++ = 0xFF, *q++ = 0xC9;                        // dec ecx
  *q++ = 0x75, *q = (uint8_t)(top - (q + 1)), q++;  // jnz top
  *q++ = 0xC3;                                     // ret
  return (uint64_t)p;
}

void run(benchmark::State &state, uint64_t f) {
  uint64_t n = kIterations;
  zocpu_call(f, 1, &n);  // translated before timing
  uint64_t passes = zo::jit_run_passes, fallbacks_before = 0, fallbacks_after = 0;
  zocpu_jit_stats(nullptr, &fallbacks_before);
  for (auto _ : state) benchmark::DoNotOptimize(zocpu_call(f, 1, &n));
  zocpu_jit_stats(nullptr, &fallbacks_after);
  double per_loop = (double)(state.iterations() * kIterations);
  state.SetItemsProcessed((int64_t)per_loop);
  state.counters["run_loop_passes"] = (double)(zo::jit_run_passes - passes) / per_loop;
  state.counters["fallbacks"] = (double)(fallbacks_after - fallbacks_before) / per_loop;
}

void pshufd(benchmark::State &s) { run(s, loop_of(0x000, {0x66, 0x0F, 0x70, 0xC1, 0x1B})); }
void pshuflw(benchmark::State &s) { run(s, loop_of(0x100, {0xF2, 0x0F, 0x70, 0xC1, 0x1B})); }
void shr(benchmark::State &s) { run(s, loop_of(0x200, {0xC1, 0xE8, 0x07})); }   // shr eax, 7
void ror(benchmark::State &s) { run(s, loop_of(0x300, {0xC1, 0xC8, 0x07})); }   // ror eax, 7

// call f; f: ret (the call's 5 bytes then the ret at 0x7F0).
void call_ret(benchmark::State &s) {
  uint8_t *p = guest_page();
  p[0x7F0] = 0xC3;
  uint64_t f = loop_of(0x400, {0xE8, 0, 0, 0, 0});
  // Each call's rel32 points at the ret at 0x7F0.
  for (int k = 0; k < 4; k++) {
    uint8_t *call = p + 0x402 + 5 * k;
    int32_t rel = (int32_t)(0x7F0 - (0x402 + 5 * k + 5));
    memcpy(call + 1, &rel, 4);
  }
  zocpu_invalidate((uint64_t)p, 4096);
  run(s, f);
}

// lea rax, [rip + 2]; jmp rax: an indirect jump to the next instruction.
void indirect_jump(benchmark::State &s) { run(s, loop_of(0x500, {0x48, 0x8D, 0x05, 0x02, 0, 0, 0, 0xFF, 0xE0})); }

BENCHMARK(pshufd)->Unit(benchmark::kMillisecond);
BENCHMARK(pshuflw)->Unit(benchmark::kMillisecond);
BENCHMARK(shr)->Unit(benchmark::kMillisecond);
BENCHMARK(ror)->Unit(benchmark::kMillisecond);
BENCHMARK(call_ret)->Unit(benchmark::kMillisecond);
BENCHMARK(indirect_jump)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
