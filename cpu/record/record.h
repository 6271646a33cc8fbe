// The call recorder's shared pieces: the target table, the settings, and the per-call context.
#pragma once
#include <stdint.h>

#include "rec_format.h"
#include "zocpu.h"

namespace zo {


inline constexpr uint32_t kRecordMaxTargets = 0x10000;
inline constexpr uint32_t kRecordSlots = 0x20000;
inline constexpr uint64_t kRecordStop = 0x700000000F00ull;  // where a callee run from a recording returns

struct RecordTarget {
  uint64_t offset;
  uint64_t size;
  uint64_t seen;              // arrivals (atomic)
  uint64_t recorded;          // recordings claimed (atomic, never above the maximum)
  uint64_t with_other_writes;  // under the file lock
  uint64_t not_usable;         // under the file lock
};

struct RecordSettings {
  RecordTarget *targets;
  uint32_t *slots;
  uint8_t *file_written;  // per target: a record reached its file in this process (under the lock)
  uint32_t target_count;
  uint64_t max_calls;
  uint64_t every;
  const char *dir;
};

extern RecordSettings record_settings;

// Reads ZO_RECORD, ZO_RECORD_CALLS, ZO_RECORD_EVERY and ZO_RECORD_DIR and arms the recorder; runs
// at start-up. Arming again drops the earlier tables (tests only: no thread may be recording).
void record_arm_from_env();
// The entry of a guest offset, or null.
RecordTarget *record_find(uint64_t offset);

struct PageRecord {
  uint64_t page;  // address >> 12
  uint64_t generation;
  uint64_t seen[64];
  uint8_t bytes[4096];
  PageRecord *next;
};

// One recorded call; the tracer's record comes first so that callbacks can cast back.
struct RecordContext {
  ZoTrace trace;
  RecordTarget *entry;
  uint8_t *data;
  uint64_t length, capacity;
  uint32_t events;
  uint32_t calls;
  uint64_t generation;
  uint32_t changed_by_others;
  uint32_t state;
  PageRecord *buckets[1024];
  PageRecord *last_page;  // the page the last access touched
  // The string copy being reported (source and destination chunks come in pairs): an overlap
  // means the source, read back after the copy, no longer holds what was read.
  uint64_t copy_insn, copy_source, copy_dest, copy_bytes, copy_pending;
};

// The tracer callbacks of a recording.
void record_on_access(ZoTrace *t, int kind, uint64_t address, uint64_t size);
void record_on_call(ZoTrace *t, const ZoInsn *insn, uint64_t target, int kind);
void record_on_unsupported(ZoTrace *t, const ZoInsn *insn);
void record_log(RecordContext *c, uint8_t kind, uint8_t flag, uint64_t address, const void *payload, uint32_t n);
void record_free_pages(RecordContext *c);

// Appends one finished record to its function's file (see rec_format.h); prints the failure.
void record_write(const RecordTarget *entry, bool *file_written, const RecHeader &header,
                  const ZoTraceRegs &entry_regs, const uint8_t *events, uint64_t length);

[[noreturn]] void record_out_of_memory();

}  // namespace zo
