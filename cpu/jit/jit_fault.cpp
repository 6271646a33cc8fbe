// The records that map translated code back to guest code, their lock-free lookup, and the three
// fault functions a host program's signal handler calls: the guest registers at a fault inside
// translated code, a describing text, and the emulation of a misaligned ordered access.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "jit/jit.h"
#include "jit/jit_records.h"
#include "platform.h"
#include "platform_fault.h"

// The host program defines the image base; a program without one reports offsets from 0.
extern "C" __attribute__((weak)) uint64_t zo_image_base;

namespace zo {

namespace {

JitRangeChunk *range_chunks;  // newest first (release store, acquire load)

// Zeroed memory gives a new chunk a count of 0. Running out of memory ends the process, so callers
// need no null check.
void *zeroed_or_abort(size_t bytes) {
  void *p = calloc(1, bytes);
  if (!p) abort();
  return p;
}

// The symbol is weak, so its address is null when the program defines none; the address has to be
// tested before the value is read.
uint64_t image_base() { return &zo_image_base ? zo_image_base : 0; }

// pc inside the code written so far (code_next read with an acquire load).
bool in_written_code(uint64_t pc) {
  uint8_t *base = code_base;
  if (!base) return false;
  uint64_t next = (uint64_t)__atomic_load_n(&code_next, __ATOMIC_ACQUIRE);
  return pc >= (uint64_t)base && pc < next;
}

}  // namespace

// ---- spans and ranges (translator, under jit_lock) ------------------------------------------
void jit_spans_begin(JitSpanList *list) {
  list->count = 0;
  // Without the fault map the list stays null, which turns jit_span_add into a no-op and makes
  // exact guest addresses unavailable.
  list->spans = jit_switches.fault_map ? (JitSpan *)zeroed_or_abort(sizeof(JitSpan) * kJitMaxSpans) : nullptr;
}

void jit_span_add(JitSpanList *list, uint64_t host_start, uint64_t host_end, uint64_t guest) {
  // Once the list is full, further spans are dropped; a fault in one of them reports guest address
  // 0.
  if (!list->spans || list->count == kJitMaxSpans) return;
  list->spans[list->count++] = {host_start, host_end, guest};
}

void jit_spans_discard(JitSpanList *list) {
  free(list->spans);
  list->spans = nullptr;
  list->count = 0;
}

// Takes over the span list and leaves the caller's empty. Ranges must arrive in ascending host
// order, because jit_find_range searches each chunk by bisection.
void jit_publish_range(ZoBlock *block, uint64_t host_start, uint64_t host_end, JitSpanList *list) {
  if (list->spans && list->count) {
    // The unshrunk list stays when shrinking fails.
    if (void *small = realloc(list->spans, sizeof(JitSpan) * list->count)) list->spans = (JitSpan *)small;
  } else if (list->spans) {
    jit_spans_discard(list);
  }
  JitRangeChunk *head = range_chunks;
  bool fresh = !head || head->count == kJitRangesPerChunk;
  if (fresh) {
    auto *c = (JitRangeChunk *)zeroed_or_abort(sizeof(JitRangeChunk));
    c->next = head;
    head = c;
  }
  head->ranges[head->count] = {host_start, host_end, block, list->spans, list->count};
  // The count goes up only after the range is filled in, so a reader on another thread that sees
  // the new count also sees the complete entry. A fresh chunk is linked last, when its first range
  // is already in place.
  __atomic_store_n(&head->count, head->count + 1, __ATOMIC_SEQ_CST);
  if (fresh) __atomic_store_n(&range_chunks, head, __ATOMIC_SEQ_CST);
  list->spans = nullptr;
  list->count = 0;
}

// ---- lookup (any thread, no lock) ----------------------------------------------------------
const JitRange *jit_find_range(uint64_t pc) {
  if (!in_written_code(pc)) return nullptr;
  for (JitRangeChunk *c = __atomic_load_n(&range_chunks, __ATOMIC_ACQUIRE); c; c = c->next) {
    uint32_t n = __atomic_load_n(&c->count, __ATOMIC_ACQUIRE);
    // Ranges ascend within a chunk, so its first start and last end bound it, and a chunk that
    // cannot hold pc is passed over without a search.
    if (n == 0 || pc < c->ranges[0].host_start || pc >= c->ranges[n - 1].host_end) continue;
    uint32_t lo = 0, hi = n;  // the first range whose end lies above pc
    // With range ends 0x100, 0x200, 0x300 and pc 0x180, mid 1 gives hi = 1, then mid 0 gives lo =
    // 1, so range 1 is the candidate. The start is checked afterwards because pc may lie in a gap
    // between two ranges.
    while (lo < hi) {
      uint32_t mid = (lo + hi) / 2;
      if (c->ranges[mid].host_end > pc) hi = mid;
      else lo = mid + 1;
    }
    return lo < n && pc >= c->ranges[lo].host_start ? &c->ranges[lo] : nullptr;
  }
  return nullptr;
}

namespace {

uint64_t exact_guest(const JitRange *r, uint64_t pc) {
  for (uint32_t i = 0; i < r->span_count; i++)
    if (r->spans[i].host_start <= pc && pc < r->spans[i].host_end) return r->spans[i].guest;
  return 0;
}

// Translated code keeps the guest registers in the host registers listed in G, so the values come
// from the interrupted context, not from ZoCpu. rip is 0 when no span covers pc.
void fill_regs(const HostFaultContext &h, const JitRange *r, ZoFaultRegs *out) {
  for (int g = 0; g < 16; g++) out->r[g] = h.x[G[g]];
  out->rip = exact_guest(r, *h.pc);
}

// ---- alignment repair ----------------------------------------------------------------------
constexpr uint32_t kDfscMask = 0x3F, kDfscAlignment = 0x21;
// The mask leaves out the access size (bits 30-31) and the two register numbers (bits 0-9), so one
// comparison matches all four widths of an instruction.
constexpr uint32_t kFamilyMask = 0x3FFFFC00, kLoadAcquire = 0x38BFC000, kStoreRelease = 0x089FFC00;

uint64_t register_value(const HostFaultContext &h, int n) { return n == 31 ? 0 : h.x[n]; }

}  // namespace

}  // namespace zo

using namespace zo;

extern "C" {

// Returns 0 and leaves out alone when pc is in no published block, which includes the stubs.
int zocpu_fault_guest_regs(void *ucontext, ZoFaultRegs *out) {
  HostFaultContext h;
  if (!host_fault_context(ucontext, &h)) return 0;
  const JitRange *r = jit_find_range(*h.pc);
  if (!r) return 0;
  fill_regs(h, r, out);
  return 1;
}

int zocpu_describe_fault(void *ucontext, char *buffer, size_t size) {
  HostFaultContext h;
  if (!host_fault_context(ucontext, &h)) return 0;
  const JitRange *r = jit_find_range(*h.pc);
  if (!r) return 0;
  zocpu_watch_dump();
  ZoFaultRegs f;
  fill_regs(h, r, &f);
  uint64_t base = image_base(), start = r->block->start;
  typedef unsigned long long ull;
  const uint64_t *g = f.r;
  // Host instructions are 4 bytes each, so a pc 0x40 past the block's start prints as +16.
  snprintf(buffer, size,
           "  translated guest block %#llx (guest offset %#llx), +%llu host instructions\n"
           "  exact guest instruction %#llx (guest offset %#llx; zero means unavailable)\n"
           "  rax=%#llx rcx=%#llx rdx=%#llx rbx=%#llx rsp=%#llx rbp=%#llx rsi=%#llx rdi=%#llx\n"
           "  r8=%#llx r9=%#llx r10=%#llx r11=%#llx r12=%#llx r13=%#llx r14=%#llx r15=%#llx\n",
           (ull)start, (ull)(start - base), (ull)((*h.pc - r->host_start) / 4), (ull)f.rip,
           (ull)(f.rip ? f.rip - base : 0), (ull)g[0], (ull)g[1], (ull)g[2], (ull)g[3], (ull)g[4], (ull)g[5],
           (ull)g[6], (ull)g[7], (ull)g[8], (ull)g[9], (ull)g[10], (ull)g[11], (ull)g[12], (ull)g[13], (ull)g[14],
           (ull)g[15]);
  return 1;
}

// Performs the faulting load or store with memcpy and then moves pc past it, so the thread resumes
// at the next instruction. A 0 means the fault was not recognised and nothing was changed.
int zocpu_handle_alignment_fault(void *ucontext) {
  HostFaultContext h;
  if (!host_fault_context(ucontext, &h) || !h.has_esr) return 0;
  uint64_t pc = *h.pc;
  if (!in_written_code(pc) || (h.esr & kDfscMask) != kDfscAlignment) return 0;
  uint32_t w;
  memcpy(&w, (const void *)pc, 4);
  bool load = (w & kFamilyMask) == kLoadAcquire, store = (w & kFamilyMask) == kStoreRelease;
  int base = (w >> 5) & 31, t = w & 31;
  // Register number 31 as a base means the stack pointer, which is not read from the x registers.
  if ((!load && !store) || base == 31) return 0;
  size_t size = (size_t)1 << (w >> 30);
  auto *address = (uint8_t *)h.x[base];
  // memcpy orders nothing, so full fences before and after stand in for the acquire or release of
  // the instruction being replaced.
  fence_full();
  if (load) {
    uint64_t v = 0;
    memcpy(&v, address, size);
    if (t <= 29) h.x[t] = v;
  } else {
    uint64_t v = register_value(h, t);
    memcpy(address, &v, size);
  }
  fence_full();
  *h.pc = pc + 4;
  return 1;
}

}  // extern "C"
