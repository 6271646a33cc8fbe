// Registered recompiled functions by guest address: 2^14 bucket heads, nodes pushed at the head
// during loading and never removed, so lookups take no lock.
#include <stdlib.h>

#include "bridge.h"
#include "native.h"

namespace zo {
namespace {

// Maps guest addresses to recompiled functions. Registration publishes a filled node with a
// release store of its bucket head, and lookups load that head with acquire, so they see complete
// nodes. It also raises zocpu_recomp_count, which lets zocpu_recomp_at answer null without hashing
// while nothing is registered.
struct Node {
  uint64_t address;
  RcFn fn;
  RcFn *slot;
  Node *next;
};

constexpr int kBucketBits = 14;
Node *buckets[1u << kBucketBits];

inline uint32_t bucket_of(uint64_t address) {
  // Keeps the top 14 bits of the product, so the index stays within 0 to 16383.
  return (uint32_t)((address * 0x9E3779B97F4A7C15ull) >> (64 - kBucketBits));
}

thread_local uint32_t pending_entries;

}  // namespace

uint64_t recomp_pages[(1u << kHookPageBits) / 64];

void register_function(uint64_t address, RcFn fn, RcFn *slot) {
  auto *node = static_cast<Node *>(malloc(sizeof(Node)));
  if (!node) abort();
  // The head is loaded and later stored without a compare-and-swap, so registrations must run one
  // at a time.
  Node **head = &buckets[bucket_of(address)];
  *node = {address, fn, slot, __atomic_load_n(head, __ATOMIC_RELAXED)};
  __atomic_store_n(head, node, __ATOMIC_RELEASE);
  mark_hook_page(recomp_pages, address);
  __atomic_store_n(&zocpu_recomp_count, zocpu_recomp_count + 1, __ATOMIC_RELEASE);
}

// If an address was registered twice, the newer node is nearer the head and wins.
RcFn registered_function(uint64_t address) {
  for (const Node *n = __atomic_load_n(&buckets[bucket_of(address)], __ATOMIC_ACQUIRE); n; n = n->next)
    if (n->address == address) return n->fn;
  return nullptr;
}

void drop_direct_pointer(uint64_t address) {
  for (const Node *n = __atomic_load_n(&buckets[bucket_of(address)], __ATOMIC_ACQUIRE); n; n = n->next)
    if (n->address == address && n->slot) __atomic_store_n(n->slot, (RcFn) nullptr, __ATOMIC_RELEASE);
}

void count_entry() {
  // Batching keeps threads off the shared counter; up to 4095 entries per thread are not yet in
  // the total.
  if (++pending_entries == 4096) {
    __atomic_fetch_add(&zocpu_recomp_calls, 4096, __ATOMIC_RELAXED);
    pending_entries = 0;
  }
}

}  // namespace zo

extern "C" {

uint32_t zocpu_recomp_count;
uint64_t zocpu_recomp_calls;

RcFn zocpu_recomp_at(uint64_t address) {
  if (!zocpu_recomp_count) return nullptr;
  return zo::registered_function(address);
}

}  // extern "C"
