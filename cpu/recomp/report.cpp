// The bridge's statistics: counters, translator-run target samples and the reporting thread
// that prints them every 10 seconds while recompiled code is being called.
#include <stdio.h>

#include <chrono>
#include <thread>

#include "bridge.h"

namespace zo {

// Gathers counters and sampled translator targets, and turns them into a periodic text report.
// sample_target fills a shared lock-free hash table, which take_top_targets drains when target
// reporting is switched on. write_report compares running totals with those kept in ReportState to
// get rates, so each state belongs to one sequence of reports.
BridgeCounters bridge_counters;
uint64_t bridge_image_base;

namespace {

struct TargetSlot {
  uint64_t address;
  uint64_t count;
};
// Address 0 marks a free slot. A claimed slot keeps its address for good; reports reset only the
// count.
TargetSlot target_slots[kTargetSlots];
constexpr int kTargetProbes = 16, kTopTargets = 10;

struct TopTarget {
  uint64_t address, count;
};

// Takes every slot's count (resetting it) and keeps the ten largest, earlier slots winning ties.
int take_top_targets(TopTarget top[kTopTargets]) {
  int n = 0;
  for (TargetSlot &slot : target_slots) {
    // Reading and zeroing in one step means a sample arriving meanwhile lands in this report or
    // the next, and is not lost.
    uint64_t count = __atomic_exchange_n(&slot.count, 0, __ATOMIC_RELAXED);
    if (!count) continue;
    uint64_t address = __atomic_load_n(&slot.address, __ATOMIC_RELAXED);
    if (n < kTopTargets) {
      top[n++] = {address, count};
      continue;
    }
    int smallest = 0;
    for (int i = 1; i < n; i++)
      if (top[i].count < top[smallest].count) smallest = i;
    if (count > top[smallest].count) top[smallest] = {address, count};
  }
  // Largest first; equal counts keep slot order.
  for (int i = 1; i < n; i++)
    for (int j = i; j > 0 && top[j].count > top[j - 1].count; j--) {
      TopTarget t = top[j];
      top[j] = top[j - 1];
      top[j - 1] = t;
    }
  return n;
}

// Prints each target as an offset from the image base and scales its samples by 64, so 3 samples
// show as 192.
void report_targets(FILE *out) {
  TopTarget top[kTopTargets];
  int n = take_top_targets(top);
  fputs("Recompiled: calls into the translator by target (x64 samples):", out);
  for (int i = 0; i < n; i++)
    fprintf(out, " %#llx:%llu", (unsigned long long)(top[i].address - bridge_image_base),
            (unsigned long long)(top[i].count * 64));
  fputc('\n', out);
}

}  // namespace

// Tries 16 neighbouring slots from the hashed position; if other addresses hold them all, the
// sample is dropped.
void sample_target(uint64_t rip) {
  uint32_t first = (uint32_t)((rip * 0x9E3779B97F4A7C15ull) >> 52);
  for (int i = 0; i < kTargetProbes; i++) {
    // The mask wraps probing back to slot 0, which needs kTargetSlots to be a power of two.
    TargetSlot &slot = target_slots[(first + i) & (kTargetSlots - 1)];
    uint64_t seen = __atomic_load_n(&slot.address, __ATOMIC_RELAXED);
    // A failed exchange leaves the winning thread's address in seen, so the test below also
    // succeeds when that thread claimed the slot for the same rip.
    if (seen == 0 && __atomic_compare_exchange_n(&slot.address, &seen, rip, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
      seen = rip;
    if (seen == rip) {
      __atomic_fetch_add(&slot.count, 1, __ATOMIC_RELAXED);
      return;
    }
  }
}

void write_report(FILE *out, ReportState *state, double seconds) {
  uint64_t calls = __atomic_load_n(&zocpu_recomp_calls, __ATOMIC_RELAXED);
  // count_entry publishes calls in steps of 4096, so light use may print nothing. A rise from 4096
  // to 45056 over 10 seconds prints 4096 calls/s.
  if (calls == state->calls) return;
  uint64_t runs = __atomic_load_n(&bridge_counters.translator_runs, __ATOMIC_RELAXED);
  uint64_t imports = __atomic_exchange_n(&bridge_counters.host_imports, 0, __ATOMIC_RELAXED);
  fprintf(out,
          "Recompiled: %.0f calls/s; %.0f/s into the translator, %.0f/s straight to host imports, %llu longjmps "
          "to outer frames, frames up to %llu deep\n",
          (double)(calls - state->calls) / seconds, (double)(runs - state->translator_runs) / seconds,
          (double)imports / seconds, (unsigned long long)__atomic_load_n(&bridge_counters.longjmps, __ATOMIC_RELAXED),
          (unsigned long long)__atomic_load_n(&bridge_counters.deepest, __ATOMIC_RELAXED));
  if (recomp_targets()) report_targets(out);
  fflush(out);
  state->calls = calls;
  state->translator_runs = runs;
}

void start_reporting_thread() {
  static bool started;
  if (started) return;
  started = true;
  std::thread([] {
    ReportState state{};
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(10));
      // The seconds passed here must match the sleep above, or the rates come out wrong.
      write_report(stdout, &state, 10.0);
    }
  }).detach();
}

}  // namespace zo
