// The recorder's tracer callbacks: which bytes are inputs and outputs, calls and their returns.
#include <stdlib.h>
#include <string.h>

#include "record.h"

namespace zo {
namespace {

inline RecordContext *context(ZoTrace *t) { return reinterpret_cast<RecordContext *>(t); }

PageRecord *page_record(RecordContext *c, uint64_t page) {
  PageRecord **head = &c->buckets[(page * 0x9E3779B97F4A7C15ull) >> 54];
  for (PageRecord *p = *head; p; p = p->next)
    if (p->page == page) return p;
  auto *p = (PageRecord *)calloc(1, sizeof(PageRecord));
  if (!p) record_out_of_memory();
  p->page = page;
  p->generation = c->generation;
  p->next = *head;
  *head = p;
  return p;
}

// Follows one string copy's chunk pairs; an overlapping copy cannot be described.
void note_copy_chunk(RecordContext *c, int kind, uint64_t address, uint64_t size) {
  uint64_t insn = c->trace.count;
  if (kind == 2) {
    if (c->copy_insn != insn) {
      c->copy_insn = insn;
      c->copy_source = address;
      c->copy_bytes = 0;
      c->copy_dest = 0;
    }
    c->copy_pending = 1;
    return;
  }
  if (c->copy_insn != insn || !c->copy_pending) return;  // a store, not the other half of a copy
  c->copy_pending = 0;
  if (c->copy_bytes == 0) c->copy_dest = address;
  c->copy_bytes += size;
  uint64_t distance = c->copy_source > c->copy_dest ? c->copy_source - c->copy_dest : c->copy_dest - c->copy_source;
  if (distance < c->copy_bytes) c->state = REC_UNDESCRIBABLE;
}

}  // namespace

void record_log(RecordContext *c, uint8_t kind, uint8_t flag, uint64_t address, const void *payload, uint32_t n) {
  c->events += 1;  // every attempt counts, also once the data has outgrown the cap
  if (c->state == REC_TOO_LARGE) return;
  uint64_t need = c->length + sizeof(RecEvent) + n;
  if (need > kRecMaxEventData) {
    if (c->state == REC_USABLE) c->state = REC_TOO_LARGE;
    return;
  }
  if (need > c->capacity) {
    uint64_t capacity = 2 * need < kRecMaxEventData ? 2 * need : kRecMaxEventData;
    auto *grown = (uint8_t *)realloc(c->data, capacity);
    if (!grown) record_out_of_memory();
    c->data = grown;
    c->capacity = capacity;
  }
  RecEvent e{kind, flag, 0, n, address};
  memcpy(c->data + c->length, &e, sizeof e);
  memcpy(c->data + c->length + sizeof e, payload, n);
  c->length = need;
}

void record_free_pages(RecordContext *c) {
  c->last_page = nullptr;
  for (PageRecord *&head : c->buckets)
    while (head) {
      PageRecord *next = head->next;
      free(head);
      head = next;
    }
}

namespace {

// The page's record with its seen bits for the current generation.
__attribute__((noinline)) PageRecord *change_page(RecordContext *c, uint64_t page) {
  PageRecord *p = c->last_page;
  if (!p || p->page != page) p = c->last_page = page_record(c, page);
  if (p->generation != c->generation) {
    memset(p->seen, 0, sizeof p->seen);
    p->generation = c->generation;
  }
  return p;
}

inline PageRecord *current_page(RecordContext *c, uint64_t page) {
  PageRecord *p = c->last_page;
  if (__builtin_expect(p && p->page == page && p->generation == c->generation, 1)) return p;
  return change_page(c, page);
}

// Most ranges are one to eight bytes: compared and copied inline rather than through the library.
inline void copy_range(uint8_t *to, const uint8_t *from, uint64_t n) {
  switch (n) {
    case 1: memcpy(to, from, 1); break;
    case 2: memcpy(to, from, 2); break;
    case 4: memcpy(to, from, 4); break;
    case 8: memcpy(to, from, 8); break;
    default: memcpy(to, from, n); break;
  }
}

inline bool same_range(const uint8_t *a, const uint8_t *b, uint64_t n) {
  uint64_t x = 0, y = 0;
  switch (n) {
    case 1: return *a == *b;
    case 2: memcpy(&x, a, 2); memcpy(&y, b, 2); return x == y;
    case 4: memcpy(&x, a, 4); memcpy(&y, b, 4); return x == y;
    case 8: memcpy(&x, a, 8); memcpy(&y, b, 8); return x == y;
    default: return memcmp(a, b, n) == 0;
  }
}

struct Touch {
  bool fresh, changed;
};

// Byte by byte: a range across two pages, or one partly seen before.
Touch touch_bytes(RecordContext *c, uint64_t address, const uint8_t *now, uint64_t size, bool read) {
  Touch out{false, false};
  PageRecord *p = nullptr;
  for (uint64_t i = 0; i < size; i++) {
    uint64_t a = address + i;
    if (!p || p->page != a >> 12) p = current_page(c, a >> 12);
    uint32_t b = a & 0xfff;
    uint64_t bit = 1ull << (b & 63);
    if (p->seen[b >> 6] & bit) {
      if (p->bytes[b] != now[i]) {
        out.changed = true;
        if (read) c->changed_by_others += 1;
      }
    } else {
      out.fresh = true;
      p->seen[b >> 6] |= bit;
    }
    p->bytes[b] = now[i];
  }
  return out;
}

// Marks the range seen and keeps its bytes; says whether any byte was new in this generation
// and whether a seen one has changed since (a read then counts it as another's write).
Touch touch(RecordContext *c, uint64_t address, const uint8_t *now, uint64_t size, bool read) {
  uint32_t b = address & 0xfff;
  if (b + size > 4096) return touch_bytes(c, address, now, size, read);
  PageRecord *p = current_page(c, address >> 12);
  unsigned __int128 m = (((unsigned __int128)1 << size) - 1) << (b & 63);
  uint64_t lo = (uint64_t)m, hi = (uint64_t)(m >> 64);
  uint64_t *w = &p->seen[b >> 6];
  uint64_t seen_lo = w[0] & lo, seen_hi = hi ? w[1] & hi : 0;
  if (seen_lo == 0 && seen_hi == 0) {
    w[0] |= lo;
    if (hi) w[1] |= hi;
    copy_range(p->bytes + b, now, size);
    return {true, false};
  }
  if (seen_lo != lo || seen_hi != hi) return touch_bytes(c, address, now, size, read);
  if (same_range(p->bytes + b, now, size)) return {false, false};
  if (read)
    for (uint64_t i = 0; i < size; i++) c->changed_by_others += p->bytes[b + i] != now[i];
  copy_range(p->bytes + b, now, size);
  return {false, true};
}

}  // namespace

void record_on_access(ZoTrace *t, int kind, uint64_t address, uint64_t size) {
  RecordContext *c = context(t);
  if (c->state != REC_USABLE) return;
  if (kind >= 2) {
    note_copy_chunk(c, kind, address, size);
    if (c->state != REC_USABLE) return;
  }
  uint8_t now[kRecMaxRange];
  copy_range(now, (const uint8_t *)address, size);
  bool read = kind == 0 || kind == 2;
  Touch d = touch(c, address, now, size, read);
  if (read && d.fresh) record_log(c, REC_INPUT, 0, address, now, (uint32_t)size);
  if (kind == 3 || (kind == 1 && d.changed)) record_log(c, REC_OUTPUT, 0, address, now, (uint32_t)size);
}

void record_on_unsupported(ZoTrace *t, const ZoInsn *insn) {
  (void)insn;
  RecordContext *c = context(t);
  if (c->state == REC_USABLE) c->state = REC_UNDESCRIBABLE;
}

void record_on_call(ZoTrace *t, const ZoInsn *insn, uint64_t target, int kind) {
  RecordContext *c = context(t);
  ZoCpu *cpu = t->cpu;
  uint8_t flag = kind == 1 ? 1 : 0;
  ZoTraceRegs regs;
  zocpu_trace_regs(cpu, &regs);
  record_log(c, REC_CALL, flag, target, &regs, sizeof regs);
  if (kind == 2) {
    cpu->rip = zocpu_step(cpu, insn);
  } else {
    uint64_t continuation;
    if (kind == 0) {
      cpu->r[ZO_RSP] -= 8;
      continuation = cpu->rip;
    } else {
      continuation = __atomic_load_n((const uint64_t *)cpu->r[ZO_RSP], __ATOMIC_ACQUIRE);
    }
    __atomic_store_n((uint64_t *)cpu->r[ZO_RSP], kRecordStop, __ATOMIC_RELEASE);
    cpu->rip = target;
    zocpu_run(cpu, kRecordStop);
    cpu->rip = continuation;
  }
  zocpu_trace_regs(cpu, &regs);
  record_log(c, REC_RETURN, flag, 0, &regs, sizeof regs);
  c->calls += 1;
  c->generation += 1;  // what the function reads after a call is an input again
}

}  // namespace zo
