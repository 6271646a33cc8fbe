// The replayer: loads the library at the recorded image base, maps the memory a record names,
// and runs the function through the tier the environment selects, with each callee a stub that
// checks the registers of the recorded call and restores the state after it.
#include "replay.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "loader.h"
#include "rec_reader.h"
#include "zocpu.h"

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

extern "C" void replay_stub();

namespace tarv {
namespace {

constexpr uint64_t kPage = 4096;
constexpr int kPatterns = 2;

using Bytes = std::vector<std::pair<uint64_t, uint8_t>>;

// One record made ready to run: its calls, the inputs of each stretch between calls, the last
// value of every byte it names, and the pages that hold them.
struct Plan {
  const RecRecord *rec = nullptr;
  std::vector<size_t> calls;       // indices of the call events
  std::vector<Bytes> stretches;    // calls.size() + 1, first value of each byte per stretch
  std::unordered_map<uint64_t, uint8_t> last;  // every named byte and its final value
  std::vector<uint64_t> slots;     // return-address slots that calls write (8 bytes each)
  std::set<uint64_t> pages;
  uint64_t input_bytes = 0, output_bytes = 0;
};

struct Replay {
  const Plan *plan;
  ZoCpu *cpu;
  uint64_t tcb_slot;
  size_t next_call = 0;
  std::string failure;
};

thread_local Replay *active;

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  return text;
}

// Where a recorded byte lives here: the recorded thread's tcb field moves to this thread's.
uint64_t local_address(const Replay &r, uint64_t a) {
  if (a - r.tcb_slot < 8) return (uint64_t)&r.cpu->tcb + (a - r.tcb_slot);
  return a;
}

void fail(Replay &r, std::string what) {
  if (r.failure.empty()) r.failure = std::move(what);
}

void apply_inputs(Replay &r, const Bytes &inputs) {
  for (const auto &[a, v] : inputs) *(volatile uint8_t *)local_address(r, a) = v;
}

// The tier that ran the records: the JIT, when on (the default where the host has one),
// translates every block it reaches, so its count is nonzero after any run.
enum class Tier { Interpreter, Jit, Recompiled };

Tier tier_used() {
  const char *lib = getenv("ZO_RECOMP_LIB");
  if (lib && *lib) return Tier::Recompiled;
  uint64_t blocks = 0;
  zocpu_jit_stats(&blocks, nullptr);
  return blocks ? Tier::Jit : Tier::Interpreter;
}

const char *tier_name(Tier t) {
  switch (t) {
    case Tier::Jit: return "the JIT";
    case Tier::Recompiled: return "recompiled code";
    default: return "the interpreter";
  }
}

const char *const kRegNames[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                   "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};

// The first difference between the CPU and a snapshot (rip and the segment bases excluded).
std::string register_difference(const Replay &r, const ZoTraceRegs &want, uint64_t want_rsp) {
  const ZoCpu *cpu = r.cpu;
  for (int i = 0; i < 16; i++) {
    uint64_t w = i == ZO_RSP ? want_rsp : want.r[i];
    if (cpu->r[i] != w)
      return format("%s is %#llx, recorded %#llx", kRegNames[i], (unsigned long long)cpu->r[i], (unsigned long long)w);
  }
  // Translated tiers leave the arithmetic flags dead after a return by design.
  uint64_t mask = tier_used() == Tier::Interpreter ? ~0ull : ~(uint64_t)F_ARITH;
  if ((cpu->flags & mask) != (want.flags & mask))
    return format("flags are %#llx, recorded %#llx", (unsigned long long)cpu->flags, (unsigned long long)want.flags);
  if (cpu->mxcsr != want.mxcsr) return format("mxcsr is %#x, recorded %#x", cpu->mxcsr, want.mxcsr);
  for (int i = 0; i < 16; i++)
    if (memcmp(cpu->v[i].b, want.v[i].b, 32) != 0) return format("ymm%d differs from the recording", i);
  return "";
}

uint64_t load64(uint64_t a) {
  uint64_t v;
  memcpy(&v, (const void *)a, 8);
  return v;
}

}  // namespace
}  // namespace tarv

using namespace tarv;

// Called by replay_stub in place of a callee: out receives rax, rdx, xmm0 and xmm1.
extern "C" void replay_stub_body(uint64_t out[6]) {
  Replay &r = *active;
  ZoCpu *cpu = r.cpu;
  const Plan &p = *r.plan;
  const std::vector<RecEventView> &events = p.rec->events;
  if (r.next_call >= p.calls.size()) {
    fail(r, format("an unrecorded call to %#llx", (unsigned long long)cpu->rip));
    out[0] = cpu->r[ZO_RAX];
    out[1] = cpu->r[ZO_RDX];
    memcpy(out + 2, cpu->v[0].b, 16);
    memcpy(out + 4, cpu->v[1].b, 16);
    return;
  }
  size_t i = r.next_call++;
  const RecEventView &call = events[p.calls[i]], &back = events[p.calls[i] + 1];
  ZoTraceRegs want = call.regs(), after = back.regs();
  // The run loop enters a bound function at the callee, the return address pushed, and pops it
  // afterwards; translated code calls it in place of a direct call instead: rip is the call's own
  // address, nothing is pushed, and it goes on after the call.
  bool in_place = !call.flag && cpu->rip != call.address && want.rip - cpu->rip - 1 < 15;
  if (cpu->rip != call.address && !in_place)
    fail(r, format("call %zu went to %#llx, recorded %#llx", i + 1, (unsigned long long)cpu->rip,
                   (unsigned long long)call.address));
  // A call has pushed its return address; a jump out leaves the function's own in place.
  uint64_t want_rsp = call.flag || in_place ? want.r[ZO_RSP] : want.r[ZO_RSP] - 8;
  std::string d = register_difference(r, want, want_rsp);
  if (!d.empty()) fail(r, format("at call %zu: %s", i + 1, d.c_str()));
  // Recompiled code runs a callee through the run loop with that run's own marker in the slot.
  uint64_t slot = call.flag || in_place ? 0 : load64(want_rsp);
  bool marked = slot - ZO_FRAME_MARKER < (1ull << 32) && (slot & 15) == 0;
  if (!call.flag && !in_place && !marked && slot != want.rip)
    fail(r, format("call %zu returns to %#llx, recorded %#llx", i + 1, (unsigned long long)slot,
                   (unsigned long long)want.rip));
  if (in_place && after.rip != want.rip)
    fail(r, format("call %zu came back to %#llx, not after the call", i + 1, (unsigned long long)after.rip));
  zocpu_trace_set_regs(cpu, &after);
  if (!in_place) {
    // The host call pops the return address: leave it where the recorded return found it. A
    // jump out returns to the function's caller through the slot as this process's caller filled
    // it, and a marker returns to the run that put it there: such slots are left alone.
    cpu->r[ZO_RSP] = after.r[ZO_RSP] - 8;
    if (!call.flag && !marked) memcpy((void *)cpu->r[ZO_RSP], &after.rip, 8);
  }
  apply_inputs(r, p.stretches[i + 1]);
  out[0] = after.r[ZO_RAX];
  out[1] = after.r[ZO_RDX];
  memcpy(out + 2, after.v[0].b, 16);
  memcpy(out + 4, after.v[1].b, 16);
}

namespace tarv {
namespace {

// Why a usable record cannot be replayed here, or "".
std::string why_not_replayable(const RecRecord &rec, const Module *m, uint64_t base) {
  const zo::RecHeader &h = rec.header;
  if (h.image_base != base) return format("recorded at image base %#llx", (unsigned long long)h.image_base);
  if (h.changed_by_others) return format("%u bytes changed by others while it ran", h.changed_by_others);
  for (const RecEventView &e : rec.events) {
    if (e.kind != zo::REC_CALL) continue;
    if (e.regs().rip == e.address) return format("an int3 at %#llx", (unsigned long long)e.address);
    if (!image_code_contains(m->image, e.address))
      return format("a call to the host address %#llx", (unsigned long long)e.address);
    if (e.address == base + h.offset) return "the function calls itself";
  }
  return "";
}

void add_pages(Plan *p, uint64_t a, uint64_t n) {
  for (uint64_t page = a / kPage; page <= (a + n - 1) / kPage; page++) p->pages.insert(page);
}

Plan make_plan(const RecRecord &rec) {
  Plan p;
  p.rec = &rec;
  const uint64_t slot = rec.header.tcb_slot;
  auto here = [&](uint64_t a) { return a - slot >= 8; };  // bytes of the tcb slot move, the rest stays
  p.stretches.emplace_back();
  std::unordered_map<uint64_t, size_t> first_in_stretch;  // byte -> stretch where it was last an input
  p.slots.push_back(rec.entry.r[ZO_RSP]);
  for (size_t i = 0; i < rec.events.size(); i++) {
    const RecEventView &e = rec.events[i];
    if (e.kind == zo::REC_CALL) {
      p.calls.push_back(i);
      ZoTraceRegs regs = e.regs();
      uint64_t rsp = regs.r[ZO_RSP];
      p.slots.push_back(e.flag ? rsp : rsp - 8);
      add_pages(&p, rsp - 8, 24);  // the pushed slot and the stack a host call may read above it
    } else if (e.kind == zo::REC_RETURN) {
      p.stretches.emplace_back();
      p.slots.push_back(e.regs().r[ZO_RSP] - 8);
    }
    if (e.kind != zo::REC_INPUT && e.kind != zo::REC_OUTPUT) continue;
    size_t stretch = p.stretches.size() - 1;
    for (uint32_t k = 0; k < e.length; k++) {
      uint64_t a = e.address + k;
      if (e.kind == zo::REC_INPUT) {
        auto it = first_in_stretch.find(a);
        if (it == first_in_stretch.end() || it->second != stretch + 1) {
          first_in_stretch[a] = stretch + 1;
          p.stretches.back().push_back({a, e.payload[k]});
          p.input_bytes++;
        }
      } else {
        p.output_bytes++;
      }
      p.last[a] = e.payload[k];
    }
    if (here(e.address) || here(e.address + e.length - 1)) add_pages(&p, e.address, e.length);
  }
  for (uint64_t s : p.slots) add_pages(&p, s, 8);
  return p;
}

bool page_has_code(const Module *m, uint64_t page) {
  for (const CodeRange &c : m->image.code)
    if (c.start < (page + 1) * kPage && c.end > page * kPage) return true;
  return false;
}

bool in_image(const Module *m, uint64_t page) {
  return page * kPage >= m->image.map_base && page * kPage < m->image.map_base + m->image.map_size;
}

// Makes every page of the plan usable here without replacing anything; "" or why not.
std::string map_pages(const Plan &p, const Module *m, std::set<uint64_t> *mapped) {
  for (uint64_t page : p.pages) {
    void *at = (void *)(page * kPage);
    if (in_image(m, page)) {
      int prot = PROT_READ | PROT_WRITE | (page_has_code(m, page) ? PROT_EXEC : 0);
      if (mprotect(at, kPage, prot) != 0) return format("cannot make %#llx writable: %s", (unsigned long long)(page * kPage), strerror(errno));
      continue;
    }
    if (mapped->count(page)) continue;
    void *got = mmap(at, kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (got != MAP_FAILED && got != at) munmap(got, kPage);  // the flag was ignored: only a hint
    if (got != at) return format("the memory at %#llx is in use in this process", (unsigned long long)(page * kPage));
    mapped->insert(page);
  }
  return "";
}

inline uint8_t fill_byte(int pattern, uint64_t a) {
  return pattern == 0 ? 0xA5 : (uint8_t)((a * 0x9Du) ^ (a >> 8) ^ 0x3C);
}

bool filled(const Module *m, uint64_t page) { return !page_has_code(m, page); }

void fill(const Plan &p, const Module *m, int pattern) {
  for (uint64_t page : p.pages) {
    if (!filled(m, page)) continue;
    auto *b = (uint8_t *)(page * kPage);
    for (uint64_t i = 0; i < kPage; i++) b[i] = fill_byte(pattern, page * kPage + i);
  }
}

void check_memory(Replay &r, const Module *m, int pattern) {
  const Plan &p = *r.plan;
  for (const auto &[a, v] : p.last) {
    uint8_t got = *(volatile uint8_t *)local_address(r, a);
    if (got != v) {
      fail(r, format("byte %#llx is %#x, recorded %#x", (unsigned long long)a, got, v));
      return;
    }
  }
  // Fill and diff: nothing outside what the record names may have changed.
  auto in_slot = [&](uint64_t a) {
    for (uint64_t s : p.slots)
      if (a - s < 8) return true;
    return false;
  };
  for (uint64_t page : p.pages) {
    if (!filled(m, page)) continue;
    for (uint64_t a = page * kPage; a < (page + 1) * kPage; a++) {
      if (*(const uint8_t *)a == fill_byte(pattern, a) || p.last.count(a) || in_slot(a)) continue;
      fail(r, format("byte %#llx changed, but no event names it", (unsigned long long)a));
      return;
    }
  }
}

// One run of the record under one fill pattern; "" when it reproduced everything.
std::string run_once(const Plan &p, const Module *m, int pattern) {
  const RecRecord &rec = *p.rec;
  ZoCpu *cpu = zocpu_current_cpu();
  Replay r{&p, cpu, rec.header.tcb_slot, 0, {}};
  uint64_t fs = cpu->fs_base, gs = cpu->gs_base, tcb = cpu->tcb;
  fill(p, m, pattern);
  zocpu_trace_set_regs(cpu, &rec.entry);
  cpu->fs_base = rec.entry.fs_base;
  cpu->gs_base = rec.entry.gs_base - rec.header.tcb_slot + (uint64_t)&cpu->tcb;
  cpu->tcb = rec.entry.tcb;
  memcpy((void *)cpu->r[ZO_RSP], &rec.header.return_address, 8);
  apply_inputs(r, p.stretches[0]);
  active = &r;
  zocpu_run(cpu, rec.header.return_address);
  active = nullptr;
  if (r.next_call != p.calls.size())
    fail(r, format("%zu of %zu recorded calls made", r.next_call, p.calls.size()));
  ZoTraceRegs end = rec.events.back().regs();
  std::string d = register_difference(r, end, end.r[ZO_RSP]);
  if (!d.empty()) fail(r, "at the end: " + d);
  check_memory(r, m, pattern);
  cpu->fs_base = fs;
  cpu->gs_base = gs;
  cpu->tcb = tcb;
  return r.failure;
}

struct Counts {
  unsigned replayed = 0, not_replayable = 0, not_usable = 0, failed = 0;
};

void replay_record(size_t n, const RecRecord &rec, const Module *m, uint64_t base, std::set<uint64_t> *mapped,
                   Counts *counts) {
  unsigned long long arrival = (unsigned long long)rec.header.arrival;
  if (rec.header.state != zo::REC_USABLE) {
    printf("record %zu (arrival %llu): not usable (state %u)\n", n, arrival, rec.header.state);
    counts->not_usable++;
    return;
  }
  std::string why = why_not_replayable(rec, m, base);
  Plan plan;
  if (why.empty()) {
    plan = make_plan(rec);
    why = map_pages(plan, m, mapped);
  }
  if (!why.empty()) {
    printf("record %zu (arrival %llu): not replayable: %s\n", n, arrival, why.c_str());
    counts->not_replayable++;
    return;
  }
  if (rec.entry.rip != base + rec.header.offset) {
    printf("record %zu (arrival %llu): FAILED: the entry rip %#llx is not the function\n", n, arrival,
           (unsigned long long)rec.entry.rip);
    counts->failed++;
    return;
  }
  for (size_t i : plan.calls) zocpu_set_native(rec.events[i].address, (const void *)&replay_stub);
  for (int pattern = 0; pattern < kPatterns; pattern++) {
    std::string failure = run_once(plan, m, pattern);
    if (!failure.empty()) {
      printf("record %zu (arrival %llu): FAILED under fill pattern %d: %s\n", n, arrival, pattern + 1, failure.c_str());
      counts->failed++;
      return;
    }
  }
  printf("record %zu (arrival %llu): replayed under %d fill patterns: %llu instructions, %u events, %u calls, "
         "%llu input bytes, %llu output bytes\n",
         n, arrival, kPatterns, (unsigned long long)rec.header.insns, rec.header.events, rec.header.calls,
         (unsigned long long)plan.input_bytes, (unsigned long long)plan.output_bytes);
  counts->replayed++;
}

// The image base of the file's first record, or 0 when its header cannot be read.
uint64_t first_image_base(const char *path) {
  FILE *f = fopen(path, "rb");
  if (!f) return 0;
  zo::RecHeader h;
  bool ok = fread(&h, sizeof h, 1, f) == 1 && !memcmp(h.magic, "ZORC", 4);
  fclose(f);
  return ok ? h.image_base : 0;
}

Module *load_at(const char *elf, uint64_t base, std::string *error) {
  LoadOptions options;
  options.image_base = base;
  return load_module(elf, error, options);
}

int report(const std::string &error) {
  fprintf(stderr, "tarv-run: %s\n", error.c_str());
  return 1;
}

}  // namespace

int command_replay(const char *elf, const char *rec_path) {
  // The image is mapped before the file is read: where every process gets the same layout
  // (qemu's), the file's buffer would otherwise take the address the recording gave the image.
  Module *m = nullptr;
  std::string error;
  uint64_t base = first_image_base(rec_path);
  if (base && !(m = load_at(elf, base, &error))) return report(error);
  RecFile file;
  if (!read_rec_file(rec_path, &file, &error)) return report(error);
  if (file.records[0].header.image_base != base) {
    base = file.records[0].header.image_base;
    if (m || !(m = load_at(elf, base, &error))) return report(m ? "the file changed while it was read" : error);
  }
  std::set<uint64_t> mapped;
  Counts counts;
  for (size_t i = 0; i < file.records.size(); i++) replay_record(i + 1, file.records[i], m, base, &mapped, &counts);
  std::string tier = counts.replayed + counts.failed ? std::string("through ") + tier_name(tier_used()) : "none run";
  printf("%s: %zu records: %u replayed, %u not replayable, %u not usable, %u failed (%s)\n", rec_path,
         file.records.size(), counts.replayed, counts.not_replayable, counts.not_usable, counts.failed, tier.c_str());
  return counts.failed ? 1 : 0;
}

}  // namespace tarv
