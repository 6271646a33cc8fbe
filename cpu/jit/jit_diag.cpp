// The JIT's optional outputs: the dump of distinct translated encodings (ZO_JIT_DUMP), the block
// map (ZO_JIT_MAP) and the profile of interpreted instructions (ZO_JIT_PROFILE).
#include <Zydis/Zydis.h>
#include <stdio.h>
#include <stdlib.h>

#include "jit/dump_seen.h"
#include "jit/jit.h"
#include "jit/jit_records.h"

namespace zo {

namespace {

// ---- dump (under jit_lock) -----------------------------------------------------------------
constexpr uint32_t kDumpSlots = 4194304;

// Each output starts unchecked and settles on its first use, so its file is opened at most once
// and a failed open is not tried again.
enum class Output { kUnchecked, kOn, kOff };

Output dump_state = Output::kUnchecked;
FILE *dump_file;
DumpSeenSet *dump_seen;

bool dump_ready() {
  if (dump_state == Output::kUnchecked) {
    // Set to off before anything can fail, so each early return below leaves the dump off for
    // good.
    dump_state = Output::kOff;
    const char *path = jit_switches.dump;
    if (!path || !*path) return false;
    dump_file = fopen(path, "w");
    // calloc matters here: DumpSeenSet takes an all-zero slot as empty. The table is never freed
    // once the set owns it.
    auto *slots = (DumpKey *)calloc(kDumpSlots, sizeof(DumpKey));
    if (!dump_file || !slots) {
      if (dump_file) fclose(dump_file);
      free(slots);
      return false;
    }
    dump_seen = new DumpSeenSet(slots, kDumpSlots);
    dump_state = Output::kOn;
  }
  return dump_state == Output::kOn;
}

// ---- map (under jit_lock) ------------------------------------------------------------------
Output map_state = Output::kUnchecked;
FILE *map_file;
uint32_t map_lines;

bool map_ready() {
  if (map_state == Output::kUnchecked) {
    const char *path = jit_switches.map;
    map_file = path && *path ? fopen(path, "w") : nullptr;
    map_state = map_file ? Output::kOn : Output::kOff;
  }
  return map_state == Output::kOn;
}

// ---- profile (any thread) --------------------------------------------------------------------
constexpr uint64_t kReportMask = (1u << 24) - 1;
constexpr int kReportEntries = 25;
uint64_t profile[kMnemonics];
uint64_t profile_total;

void profile_report() {
  static uint64_t copy[kMnemonics];  // one report at a time: only the boundary's addition gets here
  static std::mutex copy_lock;
  std::lock_guard<std::mutex> hold(copy_lock);
  // Other threads keep counting during the copy, so the figures may stem from slightly different
  // moments. Ranking needs a private copy because the loop below zeroes each entry it has printed.
  for (int m = 0; m < kMnemonics; m++) copy[m] = __atomic_load_n(&profile[m], __ATOMIC_RELAXED);
  char line[kReportEntries * 48 + 64];
  int n = snprintf(line, sizeof line, "JIT profile (interpreted instructions):");
  for (int k = 0; k < kReportEntries; k++) {
    int best = 0;
    for (int m = 1; m < kMnemonics; m++)
      if (copy[m] > copy[best]) best = m;
    if (copy[best] == 0) break;
    const char *name = ZydisMnemonicGetString((ZydisMnemonic)best);
    n += snprintf(line + n, sizeof line - n, " %s %llu", name ? name : "?", (unsigned long long)copy[best]);
    copy[best] = 0;
  }
  printf("%s\n", line);
  fflush(stdout);
}

}  // namespace

void dump_insn(const ZoInsn *insn, uint64_t guest) {
  if (!dump_ready()) return;
  // The guest address is used directly as a host pointer, so the instruction bytes must still be
  // mapped when this runs.
  const uint8_t *bytes = (const uint8_t *)guest;
  switch (dump_seen->insert(dump_key(bytes, insn->length))) {
    case DumpSeenSet::kSeen:
      return;
    case DumpSeenSet::kFull:
      printf("CPU: ZO_JIT_DUMP: %u distinct instructions written; the dump stops here\n", kDumpSlots);
      fflush(stdout);
      fclose(dump_file);
      // Turning the state off makes later calls return in dump_ready, before they could touch the
      // closed file.
      dump_state = Output::kOff;
      return;
    case DumpSeenSet::kNew:
      for (int i = 0; i < insn->length; i++) fprintf(dump_file, "%02x", bytes[i]);
      fputc('\n', dump_file);
      // Flushed per line, so the instructions dumped before a crash are already in the file.
      fflush(dump_file);
      return;
  }
}

void map_block(uint64_t host_start, uint64_t host_end, uint64_t guest) {
  if (!map_ready()) return;
  fprintf(map_file, "%llx %llx %llx\n", (unsigned long long)host_start, (unsigned long long)host_end,
          (unsigned long long)guest);
  // Flushed every 256 lines only; a process that dies abruptly can lose the lines written since
  // the last flush.
  if (++map_lines % 256 == 0) fflush(map_file);
}

void profile_note(const ZoInsn *insn) {
  if (!jit_switches.profile) return;
  __atomic_fetch_add(&profile[insn->mnemonic], 1, __ATOMIC_RELAXED);
  uint64_t before = __atomic_fetch_add(&profile_total, 1, __ATOMIC_RELAXED);
  // The old total has its low 24 bits all set for just one addition in 16777216, for example the
  // one that finds 16777215, so a single thread prints each report.
  if ((before & kReportMask) == kReportMask) profile_report();
}

}  // namespace zo
