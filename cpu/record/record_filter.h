// The recorder's cheap filter: which 4 KiB pages may hold a target's first instruction, so that
// the run loop keeps its fast block plans everywhere else while the recorder is armed.
#pragma once
#include <stdint.h>

#include "native.h"
#include "zocpu.h"

// A weak reference: programs that never arm the recorder need not supply the image base.
extern "C" __attribute__((weak)) uint64_t zo_image_base;

namespace zo {

extern uint64_t record_pages[(1u << kHookPageBits) / 64];
extern uint64_t record_pages_base;  // the image base the pages were marked for

inline uint64_t record_image_base() { return &zo_image_base ? __atomic_load_n(&zo_image_base, __ATOMIC_RELAXED) : 0; }

// Marks the pages of every target at the current image base (the host sets it after start-up).
void record_mark_pages(uint64_t base);

inline bool record_may_target(const uint64_t *pages, uint64_t address, bool block) {
  uint64_t base = record_image_base();
  if (__builtin_expect(__atomic_load_n(&record_pages_base, __ATOMIC_ACQUIRE) != base, 0)) record_mark_pages(base);
  if (block) return block_pages_marked(pages, address);
  uint32_t p = hook_page_of(address);
  return (__atomic_load_n(&pages[p / 64], __ATOMIC_RELAXED) >> (p % 64)) & 1;
}

// Whether the block that starts at rip may hold a target.
inline bool record_block_may_target(uint64_t rip) { return record_may_target(record_pages, rip, true); }

}  // namespace zo
