// Native bindings, probes, guarded calls and watch rings: the host's ways to replace or observe
// guest functions without changing guest code.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "memory.h"
#include "native.h"
#include "platform.h"
#include "recomp/bridge.h"
#include "thread.h"

namespace zo {

// Maps guest addresses to host functions, probes and guards, and records writes to one watched
// address. Registration fills a node, marks its page and puts it at the head of a hash bucket,
// which lookups walk without a lock. A guard that yields a cookie replaces the guest's return
// address with a marker; zocpu_guard_return later restores the address and hands back the cookie.
// Watch entries go into a 64-slot ring per thread, which zocpu_watch_dump can read while its owner
// writes.
ZoNative *native_buckets[1u << kNativeBucketBits];
uint64_t native_pages[(1u << kHookPageBits) / 64];
uint64_t probe_pages[(1u << kHookPageBits) / 64];

namespace {

constexpr int kBucketBits = kNativeBucketBits;
ZoProbe *probe_buckets[1u << kBucketBits];

// Must stay the same hash as in native_lookup, which computes its bucket itself; otherwise
// bindings would land in chains it does not search.
inline uint32_t bucket_of(uint64_t a) { return (uint32_t)((a * 0x9E3779B97F4A7C15ull) >> (64 - kBucketBits)); }

template <class T>
T *allocate_node() {
  auto *n = static_cast<T *>(calloc(1, sizeof(T)));
  if (!n) abort();
  return n;
}

// A node is complete, link included, before it becomes the bucket head.
template <class T>
void publish(T **head, T *node) {
  // The newest node comes first, so a second binding for an address hides the older one from
  // native_lookup, while zocpu_run_probe still runs every match.
  node->next = __atomic_load_n(head, __ATOMIC_ACQUIRE);
  __atomic_store_n(head, node, __ATOMIC_RELEASE);
}

ZoProbe *add_probe_node(uint64_t address, ZoProbeFn probe, ZoGuardFn guard, ZoResumeFn resume, int value) {
  ZoProbe *n = allocate_node<ZoProbe>();
  n->address = address;
  n->probe = probe;
  n->guard = guard;
  n->resume = resume;
  n->value = value;
  // Marked before the node is published, so that a reachable node does not sit on a page the run
  // loop would skip.
  mark_hook_page(probe_pages, address);
  publish(&probe_buckets[bucket_of(address)], n);
  zocpu_probe_count += 1;
  return n;
}

void enter_guard(ZoCpu *cpu, const ZoProbe *n) {
  ThreadContext &t = thread_context;
  // With all frames in use the guard function is not even called, and the guest call runs
  // unguarded.
  if (t.guard_depth >= kGuardFrames) return;
  uint64_t cookie = n->guard(cpu, n->value);
  // A zero cookie declines the guard and leaves the guest stack untouched.
  if (!cookie) return;
  uint64_t rsp = cpu->r[ZO_RSP];
  // Takes the word at rsp as the return address, so a guard belongs on a function's first
  // instruction, before anything is pushed. It must be saved before the marker overwrites it.
  t.guard_frames[t.guard_depth] = {load(rsp, 8), cookie, n->resume};
  t.guard_depth += 1;
  store(rsp, 8, ZO_GUARD_MARKER);
}

}  // namespace
}  // namespace zo

using namespace zo;

extern "C" {

uint32_t zocpu_probe_count;

ZoNative *zocpu_set_native(uint64_t address, const void *host_function) {
  ZoNative *n = allocate_node<ZoNative>();
  n->address = address;
  n->fn = host_function;
  mark_hook_page(native_pages, address);
  publish(&native_buckets[bucket_of(address)], n);
  zocpu_native_count += 1;
  if (zocpu_recomp_count) drop_direct_pointer(address);
  return n;
}

const void *zocpu_native_at(uint64_t address) { return native_lookup(address); }

ZoProbe *zocpu_set_probe(uint64_t address, ZoProbeFn probe, int value) {
  return add_probe_node(address, probe, nullptr, nullptr, value);
}

ZoProbe *zocpu_set_guard(uint64_t address, ZoGuardFn guard, ZoResumeFn resume, int value) {
  return add_probe_node(address, nullptr, guard, resume, value);
}

int zocpu_probe_at(uint64_t address) {
  for (ZoProbe *n = __atomic_load_n(&probe_buckets[bucket_of(address)], __ATOMIC_ACQUIRE); n;
       n = __atomic_load_n(&n->next, __ATOMIC_ACQUIRE))
    if (n->address == address) return 1;
  return 0;
}

void zocpu_run_probe(ZoCpu *cpu, const ZoInsn *insn) {
  // A copy, so the walk keeps matching the original address even if a probe changes cpu->rip.
  uint64_t rip = cpu->rip;
  for (ZoProbe *n = __atomic_load_n(&probe_buckets[bucket_of(rip)], __ATOMIC_ACQUIRE); n;
       n = __atomic_load_n(&n->next, __ATOMIC_ACQUIRE)) {
    if (n->address != rip) continue;
    if (n->probe) n->probe(cpu, rip, n->value);
    if (n->guard) enter_guard(cpu, n);
  }
}

void zocpu_guard_return(ZoCpu *cpu) {
  ThreadContext &t = thread_context;
  if (t.guard_depth == 0) {
    fputs("STOP: zocpu: a return to the guard marker with no guarded call\n", stderr);
    abort();
  }
  // The marker does not say which call is returning; the top frame is assumed, so guarded calls
  // must return in reverse order of entry.
  t.guard_depth -= 1;
  const GuardFrame &f = t.guard_frames[t.guard_depth];
  cpu->rip = f.return_address;
  if (f.resume) f.resume(f.cookie);
}

int zocpu_guard_cookies(ZoResumeFn resume, uint64_t *out, int max) {
  const ThreadContext &t = thread_context;
  int stored = 0;
  // Copies from the outermost call inwards, so when max is too small the innermost cookies are
  // left out.
  for (int i = 0; i < t.guard_depth && stored < max; i++)
    if (t.guard_frames[i].resume == resume) out[stored++] = t.guard_frames[i].cookie;
  return stored;
}

void zocpu_watch_write(uint64_t address, int size) {
  ZoCpu *cpu = thread_context.cpu;
  ZoWatchRing *ring = cpu ? cpu->watch : nullptr;
  uint64_t target = zocpu_watch_target;
  // All 8 target bytes must lie inside the write: 16 bytes at 0x1000 cover target 0x1008 (8 + 8 =
  // 16) but not 0x100C (12 + 8 = 20). Testing the sign and order first keeps the unsigned
  // arithmetic from wrapping.
  if (!ring || size <= 0 || address > target || target - address + 8 > (uint64_t)size) return;
  uint64_t k = ring->head;
  ZoWatchEntry *e = &ring->entries[k % 64];
  // Zero marks the slot as being rewritten, and the fence keeps the field writes from becoming
  // visible before it.
  __atomic_store_n(&e->seq, 0, __ATOMIC_RELEASE);
  fence_full();
  e->address = target;
  memcpy(&e->value, (const void *)target, 8);
  e->site = load(cpu->r[ZO_RSP], 8);
  e->tick = host_counter();
  // Storing k + 1 keeps zero free for unfinished slots; the top bit makes the dump print "store".
  __atomic_store_n(&e->seq, (k + 1) | (1ull << 63), __ATOMIC_RELEASE);
  __atomic_store_n(&ring->head, k + 1, __ATOMIC_RELEASE);
}

// Lock- and allocation-free, so that a fault handler may call it.
void zocpu_watch_dump(void) {
  for (ZoWatchRing *ring = __atomic_load_n(&zocpu_watch_threads, __ATOMIC_ACQUIRE); ring;
       ring = __atomic_load_n(&ring->next, __ATOMIC_ACQUIRE)) {
    uint64_t n = __atomic_load_n(&ring->head, __ATOMIC_ACQUIRE);
    uint64_t shown = n < 64 ? n : 64;
    // With head at 100 this visits entries 36 to 99, oldest first.
    for (uint64_t j = n - shown; j < n; j++) {
      const ZoWatchEntry *e = &ring->entries[j % 64];
      uint64_t seq = __atomic_load_n(&e->seq, __ATOMIC_ACQUIRE);
      // Entry 36 must carry sequence 37; zero means a rewrite is under way, and 101 means the ring
      // has come round to that slot.
      if ((seq & ~(1ull << 63)) != j + 1) continue;
      uint64_t tick = e->tick, site = e->site, address = e->address, value = e->value;
      fence_full();
      // An unchanged sequence shows that the fields copied above belong to one entry; otherwise
      // the copy is dropped.
      if (__atomic_load_n(&e->seq, __ATOMIC_ACQUIRE) != seq) continue;
      char line[224];
      int len = snprintf(line, sizeof line,
                         "  JIT watch thread %s tick %llu %s rip %#llx address %#llx value %#llx seq %llu\n",
                         ring->label, (unsigned long long)tick, seq >> 63 ? "store" : "load",
                         (unsigned long long)site, (unsigned long long)address, (unsigned long long)value,
                         (unsigned long long)(seq & ~(1ull << 63)));
      // snprintf returns the length the full text needed, which can exceed the buffer.
      if (len > (int)sizeof line - 1) len = (int)sizeof line - 1;
      if (len > 0) {
        ssize_t w = write(2, line, (size_t)len);
        (void)w;
      }
    }
  }
}

}  // extern "C"
