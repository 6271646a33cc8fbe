// Loading the recompiled library: open it through the platform layer, hand it the services,
// and register every function of its table whose guest bytes still hash as they did when it
// was translated.
#include <stdio.h>
#include <stdlib.h>

#include "bridge.h"
#include "platform.h"
#include "record/record.h"

namespace zo {
namespace {

// The services handed to the library, which keeps the pointer for the life of the process.
RcApi api;

// Libraries generated with trace points call this unconditionally; it records nothing.
void ignore_trace_point(uint64_t, uint64_t *, ZoCpu *) {}

// Whether [a, a + size) lies in registered guest code, so that hashing it reads only mapped
// memory: checked at both ends and at every page in between (mappings are whole pages).
bool in_guest_code(uint64_t a, uint64_t size) {
  if (size == 0) return zocpu_is_guest(a);
  if (a + size < a) return false;
  const uint64_t last = a + size - 1;
  if (!zocpu_is_guest(a) || !zocpu_is_guest(last)) return false;
  for (uint64_t page = (a | 0xFFF) + 1; page <= last && page > a; page += 0x1000)
    if (!zocpu_is_guest(page)) return false;
  return true;
}

struct LoadTally {
  size_t registered = 0, changed = 0;
};

void register_rows(const RcFunction *rows, size_t count, uint64_t image_base, const OffsetList &off,
                   const OffsetList &only, LoadTally *tally) {
  const bool nodirect = recomp_nodirect();
  for (size_t i = 0; i < count; i++) {
    const RcFunction &row = rows[i];
    if (offset_listed(off, row.offset)) continue;
    if (only.set && !offset_listed(only, row.offset)) continue;
    // The recorder sees every call of its targets, also those that recompiled code makes.
    if (zocpu_record_armed && record_find(row.offset)) continue;
    const uint64_t address = image_base + row.offset;
    // A row outside the loaded image's code was made for another image: changed, and unread.
    if (!in_guest_code(address, row.size) || zocpu_recomp_hash((const void *)address, row.size) != row.hash) {
      tally->changed++;
      continue;
    }
    if (!row.fn) continue;
    // A host function bound there already replaces the guest function for every caller.
    RcFn *slot = nodirect || (zocpu_native_count && zocpu_native_at(address)) ? nullptr : row.slot;
    register_function(address, row.fn, slot);
    tally->registered++;
    if (slot) *slot = row.fn;
  }
}

void print_tally(size_t registered, size_t rows, size_t changed, const char *path) {
  printf("Recompiled: %zu of %zu game functions replaced, %zu changed by patches (%s)\n", registered, rows, changed,
         path);
  fflush(stdout);
}

}  // namespace
}  // namespace zo

extern "C" void zocpu_recomp_load(uint64_t image_base) {
  using namespace zo;
  bridge_image_base = image_base;
  const char *path = getenv("ZO_RECOMP_LIB");
  if (!path || !*path) return;
  char error[512];
  void *library = open_library(path, error, sizeof error);
  RcInitFn init = library ? (RcInitFn)library_symbol(library, RC_INIT_SYMBOL, error, sizeof error) : nullptr;
  if (!init) {
    fprintf(stderr, "Recompiled: %s: %s\n", path, error);
    if (library) close_library(library);
    return;
  }
  zocpu_return_hook = frame_return_hook;
  api = {RC_API_VERSION, image_base, service_step, service_call, service_tail, service_bail, ignore_trace_point};
  size_t count = 0;
  const RcFunction *rows = init(&api, &count);
  OffsetList off = read_offset_list("ZO_RECOMP_OFF"), only = read_offset_list("ZO_RECOMP_ONLY");
  LoadTally tally;
  if (!rows) count = 0;
  register_rows(rows, count, image_base, off, only, &tally);
  free_offsets(&off);
  free_offsets(&only);
  print_tally(tally.registered, count, tally.changed, path);
  if (tally.registered) start_reporting_thread();
}
