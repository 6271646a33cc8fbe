// Translator runs started by recompiled code, each with a frame (a saved host context) and a
// return marker of its own, and the hook that lets a guest longjmp end an outer run.
//
// Frames live in chunks that are never moved or freed: chunk k holds 64 << k frames, so growing
// the stack never touches a jmp_buf that an active run may still jump to.
#include <setjmp.h>
#include <stdlib.h>

#include "bridge.h"
#include "memory.h"

namespace zo {
namespace {

constexpr uint32_t kFirstChunkFrames = 64;
constexpr int kChunks = 26;  // 64 * (2^26 - 1) frames: more than any host stack could nest

struct FrameStack {
  TranslatorFrame *chunks[kChunks];
  uint32_t depth;
  uint32_t runs;  // every 64th run is sampled
  // A thread that ends has no runs left to return to.
  ~FrameStack() {
    for (TranslatorFrame *chunk : chunks) free(chunk);
  }
};
thread_local FrameStack frame_stack;

inline uint64_t frame_marker(uint32_t d) { return ZO_FRAME_MARKER + 16ull * d; }

void raise_deepest(uint64_t depth) {
  if (depth > __atomic_load_n(&bridge_counters.deepest, __ATOMIC_RELAXED))
    __atomic_store_n(&bridge_counters.deepest, depth, __ATOMIC_RELAXED);
}

}  // namespace

TranslatorFrame *translator_frame(uint32_t d) {
  // Frames before chunk k: 64 * (2^k - 1).
  uint32_t units = d / kFirstChunkFrames + 1;
  int k = 31 - __builtin_clz(units);
  uint32_t first = kFirstChunkFrames * ((1u << k) - 1);
  if (k >= kChunks) abort();
  TranslatorFrame *&chunk = frame_stack.chunks[k];
  if (!chunk) {
    chunk = static_cast<TranslatorFrame *>(calloc((size_t)kFirstChunkFrames << k, sizeof(TranslatorFrame)));
    if (!chunk) abort();
  }
  return &chunk[d - first];
}

uint32_t translator_depth() { return frame_stack.depth; }

void run_translator(ZoCpu *cpu, uint64_t stop_slot) {
  FrameStack &fs = frame_stack;
  const uint32_t d = fs.depth;
  TranslatorFrame *const frame = translator_frame(d);
  fs.depth = d + 1;
  __atomic_fetch_add(&bridge_counters.translator_runs, 1, __ATOMIC_RELAXED);
  if ((++fs.runs & 63) == 0 && recomp_targets()) sample_target(cpu->rip);
  raise_deepest(d + 1);
  const uint64_t marker = frame_marker(d);
  store(stop_slot, 8, marker);
  frame->guest_depth = cpu->depth;
  if (_setjmp(frame->context) == 0)
    zocpu_run(cpu, marker);
  else
    cpu->depth = frame->guest_depth;  // guest calls abandoned by the longjmp never unwound it
  frame_stack.depth = d;
}

void frame_return_hook(ZoCpu *cpu) {
  const uint64_t rip = cpu->rip;
  if (rip <= 0x7000FFFFFFFFull || (rip & 15) != 0 || rip >= frame_marker(frame_stack.depth)) return;
  __atomic_fetch_add(&bridge_counters.longjmps, 1, __ATOMIC_RELAXED);
  _longjmp(translator_frame((uint32_t)((rip - ZO_FRAME_MARKER) / 16))->context, 1);
}

}  // namespace zo
