// The recorder's targets: arming from the environment, the slot index, and which arrivals to record.
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "record.h"
#include "record_filter.h"
#include "record_claim.h"

namespace zo {

// Turns the ZO_RECORD setting into a table of targets, keyed by offset from the image base, and
// decides at an instruction boundary whether the arrival there is to be recorded. Arming drops the
// old table, parses the list or file into it and raises zocpu_record_armed last. An address then
// passes the page marks before record_find probes the slot index for an exact match. An arrival
// that wins a claim leaves its details in the thread's record_claim.
RecordSettings record_settings;
uint64_t record_pages[(1u << kHookPageBits) / 64];
// All ones differs even from the zero used when no image base is supplied, so the first filter
// query marks the pages.
uint64_t record_pages_base = ~0ull;

void record_mark_pages(uint64_t base) {
  // Marks only ever accumulate, so a race or an old base leaves extra pages, never too few.
  const RecordSettings &s = record_settings;
  for (uint32_t i = 0; i < s.target_count; i++) mark_hook_page(record_pages, base + s.targets[i].offset);
  // Pairs with the acquire load in record_may_target: a thread that sees this base also sees its
  // marks.
  __atomic_store_n(&record_pages_base, base, __ATOMIC_RELEASE);
}
thread_local bool thread_recording;
thread_local RecordClaim record_claim;

[[noreturn]] void record_out_of_memory() {
  fputs("Record: out of memory\n", stderr);
  abort();
}

namespace {

// The shift keeps the top 17 bits of the product, 0 to 131071, so kRecordSlots must be at least
// 131072, and a power of two for the probe mask.
inline uint32_t home_slot(uint64_t offset) { return (uint32_t)((offset * 0x9E3779B97F4A7C15ull) >> 47); }

// Targets past the maximum are dropped. A repeated offset lands further along the same probe run,
// so record_find keeps returning the first entry.
void add_target(uint64_t offset, uint64_t size) {
  RecordSettings &s = record_settings;
  if (s.target_count >= kRecordMaxTargets) return;
  uint32_t index = s.target_count++;
  s.targets[index] = RecordTarget{offset, size, 0, 0, 0, 0};
  uint32_t slot = home_slot(offset);
  while (s.slots[slot]) slot = (slot + 1) & (kRecordSlots - 1);
  // Stored plus one because zero means an empty slot: target 0 is held as 1.
  s.slots[slot] = index + 1;
}

void needs_size(uint64_t offset) {
  fprintf(stderr, "ZO_RECORD: %#llx needs its size (OFFSET:SIZE)\n", (unsigned long long)offset);
}

// "OFFSET:SIZE[,OFFSET:SIZE...]"; parsing stops at anything it does not expect.
void parse_list(const char *p) {
  while (*p) {
    char *end;
    errno = 0;
    uint64_t offset = strtoull(p, &end, 0);
    // strtoull alone would also accept leading blanks or a sign.
    if (end == p || !isdigit((unsigned char)*p)) return;
    p = end;
    uint64_t size = 0;
    if (*p == ':') {
      const char *q = p + 1;
      size = strtoull(q, &end, 0);
      // With no digits after the colon, parsing resumes right there: "0x10:,0x20:8" reports 0x10
      // and still adds 0x20.
      p = end == q ? q : end;
    }
    if (size == 0)
      needs_size(offset);
    else
      add_target(offset, size);
    if (*p == ',') p++;
    else return;
  }
}

// One target per line: a number, any tabs, spaces and colons, then the size.
void parse_line(const char *line) {
  const char *p = line;
  while (*p == ' ' || *p == '\t') p++;
  char *end;
  uint64_t offset = strtoull(p, &end, 0);
  if (end == p) return;
  p = end;
  while (*p == ' ' || *p == '\t' || *p == ':') p++;
  uint64_t size = strtoull(p, &end, 0);
  if (end == p || size == 0) return;
  add_target(offset, size);
}

bool parse_file(const char *path) {
  FILE *f = fopen(path, "r");
  if (!f) {
    fprintf(stderr, "%s: %s\n", path, strerror(errno));
    return false;
  }
  char line[256];
  unsigned number = 0;
  while (fgets(line, sizeof line, f)) {
    number++;
    size_t n = strlen(line);
    if (n == sizeof line - 1 && line[n - 1] != '\n') {
      // A full buffer may still hold a whole line: exactly 255 characters followed by a newline or
      // the end of the file are parsed normally.
      int c = fgetc(f);
      if (c != '\n' && c != EOF) {
        // The tail of an overlong line must not be read as a target of its own.
        while ((c = fgetc(f)) != EOF && c != '\n') {}
        fprintf(stderr, "ZO_RECORD: %s: line %u is longer than %zu bytes, ignored\n", path, number, sizeof line - 1);
        continue;
      }
    }
    parse_line(line);
  }
  fclose(f);
  return true;
}

uint64_t decimal_env(const char *name, uint64_t fallback) {
  const char *v = getenv(name);
  if (!v || !*v) return fallback;
  char *end;
  uint64_t n = strtoull(v, &end, 10);
  return end == v ? fallback : n;
}

void *zeroed(size_t n, size_t size) {
  void *p = calloc(n, size);
  if (!p) record_out_of_memory();
  return p;
}

__attribute__((constructor)) void arm_at_start() { record_arm_from_env(); }

}  // namespace

void record_arm_from_env() {
  RecordSettings &s = record_settings;
  // Translated code ends its blocks before the targets it knew of: targets that change under
  // it need it translated afresh.
  bool rearmed = s.targets != nullptr;
  __atomic_store_n(&zocpu_record_armed, 0, __ATOMIC_RELEASE);
  if (rearmed) zocpu_invalidate(0, ~0ull);
  free(s.targets);
  free(s.slots);
  free(s.file_written);
  s = RecordSettings{};
  memset(record_pages, 0, sizeof record_pages);
  // Forces the next filter query to mark pages again for the new targets, even at an unchanged
  // base.
  __atomic_store_n(&record_pages_base, ~0ull, __ATOMIC_RELEASE);
  const char *setting = getenv("ZO_RECORD");
  if (!setting || !*setting) return;
  s.targets = (RecordTarget *)zeroed(kRecordMaxTargets, sizeof(RecordTarget));
  s.slots = (uint32_t *)zeroed(kRecordSlots, sizeof(uint32_t));
  s.file_written = (uint8_t *)zeroed(kRecordMaxTargets, 1);
  if (setting[0] == '@') {
    if (!parse_file(setting + 1)) return;
  } else {
    parse_list(setting);
  }
  s.max_calls = decimal_env("ZO_RECORD_CALLS", 50);
  s.every = decimal_env("ZO_RECORD_EVERY", 1);
  // record_wants takes seen modulo this, so zero would divide by zero.
  if (s.every == 0) s.every = 1;
  const char *dir = getenv("ZO_RECORD_DIR");
  s.dir = dir && *dir ? dir : "out/recomp/records";
  if (s.target_count > 16) fprintf(stderr, "Record: %d functions\n", (int)s.target_count);
  if (s.target_count) __atomic_store_n(&zocpu_record_armed, 1, __ATOMIC_RELEASE);
}

// The probe ends only at a match or an empty slot, so the index must never fill up.
RecordTarget *record_find(uint64_t offset) {
  const RecordSettings &s = record_settings;
  if (!s.slots) return nullptr;
  for (uint32_t slot = home_slot(offset);; slot = (slot + 1) & (kRecordSlots - 1)) {
    uint32_t index = s.slots[slot];
    if (index == 0) return nullptr;
    if (s.targets[index - 1].offset == offset) return &s.targets[index - 1];
  }
}

}  // namespace zo

using namespace zo;

extern "C" {

int zocpu_record_armed;

int zocpu_record_target(uint64_t address) {
  // An address below the base would wrap around in the subtraction.
  if (!zocpu_record_armed || !record_may_target(record_pages, address, false) || address < record_image_base()) return 0;
  return record_find(address - record_image_base()) != nullptr;
}

int zocpu_record_wants(uint64_t address, const ZoInsn *insn) {
  (void)insn;
  if (thread_recording || !record_may_target(record_pages, address, false) || address < record_image_base()) return 0;
  RecordTarget *e = record_find(address - record_image_base());
  if (!e) return 0;
  uint64_t seen = __atomic_fetch_add(&e->seen, 1, __ATOMIC_RELAXED);
  // With every = 3, arrivals 0, 3 and 6 go on to claim.
  if (seen % record_settings.every) return 0;
  // Claimed here, below the maximum, so that racing threads never record more than it allows.
  uint64_t claimed = __atomic_load_n(&e->recorded, __ATOMIC_RELAXED);
  do {
    // A failed exchange reloads claimed, so the limit is tested afresh: with a maximum of 50,
    // claims 0 to 49 succeed.
    if (claimed >= record_settings.max_calls) return 0;
  } while (!__atomic_compare_exchange_n(&e->recorded, &claimed, claimed + 1, true, __ATOMIC_RELAXED,
                                        __ATOMIC_RELAXED));
  record_claim = RecordClaim{address, e, seen, claimed};
  return 1;
}

}  // extern "C"
