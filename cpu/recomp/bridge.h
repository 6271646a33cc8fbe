// Internal interface of the recompiled-code bridge: the services recompiled code calls, the
// translator frames they run, the registered-function table, the switches and the statistics.
#pragma once
#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "zocpu.h"

namespace zo {

// ---- offset lists (ZO_RECOMP_OFF, ZO_RECOMP_ONLY) --------------------------------------------
struct OffsetList {
  uint64_t *values = nullptr;  // sorted ascending
  size_t count = 0;
  bool set = false;  // the variable was set and not empty
};
// Appends every number in C notation found in text[0, length) and sorts the list.
void parse_offsets(const char *text, size_t length, OffsetList *list);
// The list the variable names: its value, or the file after an '@'. A file that cannot be read
// prints the cannot-read line and leaves the list set but empty.
OffsetList read_offset_list(const char *variable);
bool offset_listed(const OffsetList &list, uint64_t offset);
void free_offsets(OffsetList *list);

// ---- switches, each read once per process ----------------------------------------------------
bool recomp_nodirect();  // ZO_RECOMP_NODIRECT starts with 1
bool recomp_targets();   // ZO_RECOMP_TARGETS starts with 1

// ---- thread rule -----------------------------------------------------------------------------
// Whether a thread of this name may run recompiled code; null variables are unset.
bool thread_rule_allows(const char *name, const char *threads, const char *not_threads);

// ---- registered functions --------------------------------------------------------------------
// slot is the function's direct-call pointer when the library fills it, else null.
void register_function(uint64_t address, RcFn fn, RcFn *slot);
RcFn registered_function(uint64_t address);
// A host function was bound at address: recompiled callers must reach the binding through the
// run loop, so the function's direct-call pointer is emptied.
void drop_direct_pointer(uint64_t address);
// Counts one direct entry into recompiled code (per thread, published 4096 at a time).
void count_entry();

// ---- services ----------------------------------------------------------------------------------
uint64_t service_step(ZoCpu *cpu);
void service_call(ZoCpu *cpu, uint64_t target, uint64_t return_address);
void service_tail(ZoCpu *cpu);
void service_bail(ZoCpu *cpu, uint64_t entry_rsp);

// ---- translator frames -----------------------------------------------------------------------
struct TranslatorFrame {
  jmp_buf context;      // sized by the host's own jmp_buf
  int32_t guest_depth;  // the CPU's guest-call depth when the run started
};
// Runs the translator from rip until the guest returns through the stop slot (which receives
// this run's frame marker) or longjmps to this or an outer run's marker.
void run_translator(ZoCpu *cpu, uint64_t stop_slot);
// zocpu_return_hook: rip at the marker of an active outer run ends that run by a longjmp.
void frame_return_hook(ZoCpu *cpu);
// The calling thread's frame d, allocating its chunk on first use; frames never move.
TranslatorFrame *translator_frame(uint32_t d);
uint32_t translator_depth();

// ---- statistics --------------------------------------------------------------------------------
struct BridgeCounters {
  uint64_t translator_runs;
  uint64_t host_imports;  // read and reset by each report
  uint64_t longjmps;
  uint64_t deepest;
};
extern BridgeCounters bridge_counters;
extern uint64_t bridge_image_base;

constexpr int kTargetSlots = 4096;
// Counts a translator run starting at rip in the target samples.
void sample_target(uint64_t rip);
// What the previous report saw; the first report compares with zeros.
struct ReportState {
  uint64_t calls, translator_runs;
};
// Writes one report when the call counter moved since `state`, and updates it.
void write_report(FILE *out, ReportState *state, double seconds);
void start_reporting_thread();

}  // namespace zo
