// Internal: the native-binding table, looked up inline on the interpreter's hot path.
#pragma once
#include "zocpu.h"

namespace zo {

constexpr int kNativeBucketBits = 12;
extern ZoNative *native_buckets[1u << kNativeBucketBits];

inline const void *native_lookup(uint64_t address) {
  uint32_t bucket = (uint32_t)((address * 0x9E3779B97F4A7C15ull) >> (64 - kNativeBucketBits));
  for (ZoNative *n = __atomic_load_n(&native_buckets[bucket], __ATOMIC_ACQUIRE); n;
       n = __atomic_load_n(&n->next, __ATOMIC_ACQUIRE))
    if (n->address == address) return n->fn;
  return nullptr;
}

}  // namespace zo
