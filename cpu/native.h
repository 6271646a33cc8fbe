// Internal: the native-binding table, looked up inline on the interpreter's hot path.
#pragma once
#include "zocpu.h"

namespace zo {

constexpr int kNativeBucketBits = 12;
extern ZoNative *native_buckets[1u << kNativeBucketBits];

// Which 4 KiB pages hold a binding, a probe or a recompiled entry, by page-number hash: the run
// loop tests a block's pages once when it enters the block instead of looking up every instruction.
constexpr int kHookPageBits = 12;
extern uint64_t native_pages[(1u << kHookPageBits) / 64];
extern uint64_t probe_pages[(1u << kHookPageBits) / 64];
extern uint64_t recomp_pages[(1u << kHookPageBits) / 64];

inline uint32_t hook_page_of(uint64_t address) {
  return (uint32_t)(((address >> 12) * 0x9E3779B97F4A7C15ull) >> (64 - kHookPageBits));
}

inline void mark_hook_page(uint64_t *pages, uint64_t address) {
  uint32_t p = hook_page_of(address);
  __atomic_fetch_or(&pages[p / 64], 1ull << (p % 64), __ATOMIC_RELEASE);
}

// Whether a block starting at start (at most 64 x 15 bytes long) may hold a marked address.
inline bool block_pages_marked(const uint64_t *pages, uint64_t start) {
  uint32_t a = hook_page_of(start), b = hook_page_of(start + ZO_BLOCK_MAX_INSNS * 15);
  return ((__atomic_load_n(&pages[a / 64], __ATOMIC_ACQUIRE) >> (a % 64)) & 1) ||
         ((__atomic_load_n(&pages[b / 64], __ATOMIC_ACQUIRE) >> (b % 64)) & 1);
}

inline const void *native_lookup(uint64_t address) {
  uint32_t bucket = (uint32_t)((address * 0x9E3779B97F4A7C15ull) >> (64 - kNativeBucketBits));
  for (ZoNative *n = __atomic_load_n(&native_buckets[bucket], __ATOMIC_ACQUIRE); n;
       n = __atomic_load_n(&n->next, __ATOMIC_ACQUIRE))
    if (n->address == address) return n->fn;
  return nullptr;
}

}  // namespace zo
