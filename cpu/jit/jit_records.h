// Records that map translated host code back to guest code (written by the block translator under
// jit_lock, read lock-free by the fault functions in a signal handler), and the optional dump, map
// and profile outputs.
#pragma once
#include <stdint.h>

#include "zocpu.h"

namespace zo {

// Host code of one guest instruction, or of one misaligned-access slow path (then the guest
// address is that of the instruction it serves).
struct JitSpan {
  uint64_t host_start, host_end, guest;
};

// One translated block: [host_start, host_end) and, with ZO_JIT_FAULT_MAP, its spans.
struct JitRange {
  uint64_t host_start, host_end;
  ZoBlock *block;
  JitSpan *spans;
  uint32_t span_count;
};

constexpr uint32_t kJitRangesPerChunk = 256;
// 64 instructions and 256 slow paths.
constexpr uint32_t kJitMaxSpans = ZO_BLOCK_MAX_INSNS + 256;

// Chunks are linked newest first and never freed; a chunk's ranges ascend in host address.
struct JitRangeChunk {
  JitRangeChunk *next;
  uint32_t count;
  JitRange ranges[kJitRangesPerChunk];
};

// The code buffer's bounds (jit_run.cpp): code_next only grows, published with release stores.
extern uint8_t *code_base, *code_next;

// The spans of the block being translated (spans null: ZO_JIT_FAULT_MAP is off).
struct JitSpanList {
  JitSpan *spans;
  uint32_t count;
};
void jit_spans_begin(JitSpanList *list);
void jit_span_add(JitSpanList *list, uint64_t host_start, uint64_t host_end, uint64_t guest);
void jit_spans_discard(JitSpanList *list);
// After code_next has passed the block: shrinks the spans and publishes the block's range.
void jit_publish_range(ZoBlock *block, uint64_t host_start, uint64_t host_end, JitSpanList *list);
// The range holding host address pc, or null (lock-free; safe in a signal handler).
const JitRange *jit_find_range(uint64_t pc);

// Diagnostics, each switched on by its variable (checked once).
void dump_insn(const ZoInsn *insn, uint64_t guest);   // ZO_JIT_DUMP, under jit_lock
void map_block(uint64_t host_start, uint64_t host_end, uint64_t guest);  // ZO_JIT_MAP, under jit_lock
void profile_note(const ZoInsn *insn);                // ZO_JIT_PROFILE, any thread

}  // namespace zo
