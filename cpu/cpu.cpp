// Guest CPU records and the per-thread context; the STOP report.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform.h"
#include "thread.h"
#include "zocpu.h"

namespace zo {

thread_local ThreadContext thread_context;

namespace {

void copy_label(char out[32], const char *label) {
  snprintf(out, 32, "%s", label ? label : "unnamed");
}

// ZO_JIT_WATCH names the guest address whose accesses every thread's ring records.
void attach_watch_ring(ZoCpu *cpu) {
  const char *watch = getenv("ZO_JIT_WATCH");
  if (!watch || !*watch) return;
  auto *ring = static_cast<ZoWatchRing *>(calloc(1, sizeof(ZoWatchRing)));
  if (!ring) abort();
  copy_label(ring->label, thread_context.thread_label[0] ? thread_context.thread_label : nullptr);
  zocpu_watch_target = strtoull(watch, nullptr, 0);
  ZoWatchRing *head = __atomic_load_n(&zocpu_watch_threads, __ATOMIC_ACQUIRE);
  do {
    ring->next = head;
  } while (!__atomic_compare_exchange_n(&zocpu_watch_threads, &head, ring, true, __ATOMIC_RELEASE,
                                        __ATOMIC_ACQUIRE));
  cpu->watch = ring;
}

}  // namespace

// Every record ever created, so records outlive their threads visibly (they are never freed).
struct RecordSlot {
  ZoCpu cpu;
  RecordSlot *next;
};
RecordSlot *all_records;

ZoCpu *current_cpu() {
  ThreadContext &t = thread_context;
  if (__builtin_expect(t.cpu != nullptr, 1)) return t.cpu;
  auto *slot = static_cast<RecordSlot *>(calloc(1, sizeof(RecordSlot)));
  if (!slot) abort();
  slot->next = __atomic_load_n(&all_records, __ATOMIC_RELAXED);
  while (!__atomic_compare_exchange_n(&all_records, &slot->next, slot, true, __ATOMIC_RELEASE, __ATOMIC_RELAXED)) {
  }
  ZoCpu *cpu = &slot->cpu;
  cpu->mxcsr = 0x1F80;
  cpu->fcw = 0x037F;
  cpu->flags = 2;
  cpu->tcb = cpu->fs_base = t.thread_pointer;
  cpu->gs_base = (uint64_t)&cpu->tcb - zocpu_tls_displacement;
  attach_watch_ring(cpu);
  __atomic_fetch_add(&zocpu_cpus_created, 1, __ATOMIC_RELAXED);
  t.cpu = cpu;
  return cpu;
}

namespace {

// The STOP report, written with write(2) from a stack buffer: safe in a signal handler, and a
// report of a fault in the middle of stdio cannot wait for a lock that fault holds.
struct ReportLine {
  char text[1024];
  size_t n = 0;
  void put(const char *s) {
    while (*s && n < sizeof text) text[n++] = *s++;
  }
  void hex(uint64_t v, bool prefix, int digits) {  // %#llx (prefix) or %02x (digits)
    char d[16];
    int k = 0;
    do {
      d[k++] = "0123456789abcdef"[v & 15];
      v >>= 4;
    } while (v && k < 16);
    while (k < digits) d[k++] = '0';
    if (prefix && !(k == 1 && d[0] == '0')) put("0x");
    while (k > 0 && n < sizeof text) text[n++] = d[--k];
  }
  void flush() {
    for (size_t at = 0; at < n;) {
      ssize_t w = write(2, text + at, n - at);
      if (w <= 0) break;
      at += (size_t)w;
    }
    n = 0;
  }
};

}  // namespace

void write_stop_report(const ZoCpu *cpu, const ZoInsn *insn, const char *message) {
  uint64_t rip = cpu ? cpu->rip : 0;
  ReportLine line;
  line.put("STOP: zocpu: ");
  line.put(message);
  line.put(": ");
  line.put(insn ? zocpu_mnemonic_name(insn->mnemonic) : "?");
  line.put(" at guest ");
  line.hex(rip, true, 0);
  line.put(" (bytes ");
  // The bytes at rip are read only when rip is guest code: a stray rip may not be mapped.
  if (cpu && zocpu_is_guest(rip)) {
    int n = insn ? (insn->length < 15 ? insn->length : 15) : 8;
    for (int i = 0; i < n && zocpu_is_guest(rip + i); i++) {
      line.hex(((const unsigned char *)rip)[i], false, 2);
      line.put(" ");
    }
  }
  line.put(")\n");
  line.flush();
  if (!cpu) return;
  static const struct {
    const char *name;
    int reg;
  } shown[8] = {{"  rax=", ZO_RAX}, {" rbx=", ZO_RBX}, {" rcx=", ZO_RCX}, {" rdx=", ZO_RDX},
                {" rsi=", ZO_RSI},  {" rdi=", ZO_RDI}, {" rbp=", ZO_RBP}, {" rsp=", ZO_RSP}};
  for (const auto &s : shown) {
    line.put(s.name);
    line.hex(cpu->r[s.reg], true, 0);
  }
  line.put("\n");
  line.flush();
}

}  // namespace zo

using zo::thread_context;

extern "C" {

uint32_t zocpu_tls_displacement;
uint64_t zocpu_cpus_created;
ZoWatchRing *zocpu_watch_threads;
uint64_t zocpu_watch_target;

int zocpu_enabled(void) { return 1; }

ZoCpu *zocpu_current_cpu(void) { return zo::current_cpu(); }

void zocpu_set_tls_displacement(uint32_t displacement) { zocpu_tls_displacement = displacement; }

void zocpu_set_thread_pointer(uint64_t tp) {
  thread_context.thread_pointer = tp;
  if (ZoCpu *cpu = thread_context.cpu) {
    cpu->tcb = cpu->fs_base = tp;
    cpu->gs_base = (uint64_t)&cpu->tcb - zocpu_tls_displacement;
  }
}

void zocpu_set_thread_label(const char *label) {
  zo::copy_label(thread_context.thread_label, label);
  if (ZoCpu *cpu = thread_context.cpu; cpu && cpu->watch)
    memcpy(cpu->watch->label, thread_context.thread_label, 32);
}

uint64_t zocpu_guest_rip(void) { return thread_context.cpu ? thread_context.cpu->rip : 0; }

void zocpu_fatal(ZoCpu *cpu, const ZoInsn *insn, const char *message) {
  fflush(nullptr);
  zo::write_stop_report(cpu, insn, message);
  fflush(nullptr);
  _exit(30);
}

ZoCpu *zocpu_thread_cpu(void) { return thread_context.cpu; }

}  // extern "C"
