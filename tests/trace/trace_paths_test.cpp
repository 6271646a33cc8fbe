// The tracer's quick walk (blocks run from steps made once per thread, or as plans of their own,
// when no callback wants each instruction) against its walk one instruction at a time (forced by
// an on_insn callback): the same reports in the same order, each with the same count, the same
// calls, and the same registers, flags included, at the end.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <array>
#include <random>
#include <vector>

#include "loader.h"
#include "trace_recorder.h"

namespace {

// kind (access kind, or 10 + call kind), address, size or 0, t->count when it was reported
using Report = std::array<uint64_t, 4>;

struct Walk {
  ZoTrace t{};  // first: the tracer hands this record back to the callbacks
  std::vector<Report> *reports;
  uint64_t code_lo, code_hi;  // callees are traced inside these bounds
};

void note_insn(ZoTrace *, uint64_t) {}

void note_access(ZoTrace *t, int kind, uint64_t address, uint64_t size) {
  reinterpret_cast<Walk *>(t)->reports->push_back({(uint64_t)kind, address, size, t->count});
}

void note_unsupported(ZoTrace *t, const ZoInsn *insn) {
  reinterpret_cast<Walk *>(t)->reports->push_back({20, insn->mnemonic, 0, t->count});
}

// A callee runs as the call would run it: return address pushed, traced to its return.
void note_call(ZoTrace *t, const ZoInsn *, uint64_t target, int kind) {
  Walk *outer = reinterpret_cast<Walk *>(t);
  outer->reports->push_back({10 + (uint64_t)kind, target, 0, t->count});
  if (kind != 0) return;
  ZoCpu *cpu = t->cpu;
  cpu->r[ZO_RSP] -= 8;
  memcpy((void *)cpu->r[ZO_RSP], &cpu->rip, 8);
  cpu->rip = target;
  Walk inner = *outer;
  inner.t.lo = outer->code_lo;
  inner.t.hi = outer->code_hi;
  inner.t.entry_rsp = 0;
  inner.t.count = 0;
  zocpu_trace(&inner.t);
}

struct Outcome {
  std::vector<Report> reports;
  ZoTraceRegs regs;
  uint64_t count;
};

// Traces fn from a fresh stack with args, memory reset from its saved bytes first.
Outcome walk(uint64_t fn, uint64_t size, uint64_t code_lo, uint64_t code_hi, std::initializer_list<uint64_t> args,
             std::vector<uint8_t> *memory, const std::vector<uint8_t> &initial, bool one_at_a_time) {
  memcpy(memory->data(), initial.data(), initial.size());
  memset((void *)guest_stack_low(), 0, guest_stack_size());
  ZoCpu *cpu = zocpu_current_cpu();  // both walks start from the same registers
  memset(cpu->r, 0, sizeof cpu->r);
  memset(cpu->v, 0, sizeof cpu->v);
  cpu->mxcsr = 0x1f80;
  Outcome out;
  Walk w;
  w.reports = &out.reports;
  w.code_lo = code_lo;
  w.code_hi = code_hi;
  w.t.cpu = prepared_cpu(fn, args);
  w.t.lo = fn;
  w.t.hi = fn + size;
  w.t.on_access = note_access;
  w.t.on_call = note_call;
  w.t.on_unsupported = note_unsupported;
  w.t.on_insn = one_at_a_time ? note_insn : nullptr;
  zocpu_trace(&w.t);
  zocpu_trace_regs(w.t.cpu, &out.regs);
  out.count = w.t.count;
  return out;
}

void expect_same_walks(uint64_t fn, uint64_t size, uint64_t code_lo, uint64_t code_hi,
                       std::initializer_list<uint64_t> args, std::vector<uint8_t> *memory) {
  const std::vector<uint8_t> initial = *memory;
  Outcome slow = walk(fn, size, code_lo, code_hi, args, memory, initial, true);
  const std::vector<uint8_t> slow_memory = *memory;
  Outcome quick = walk(fn, size, code_lo, code_hi, args, memory, initial, false);
  EXPECT_EQ(quick.count, slow.count);
  EXPECT_GT(slow.reports.size(), 500u) << "the run reported too little to show anything";
  ASSERT_EQ(quick.reports.size(), slow.reports.size());
  for (size_t i = 0; i < slow.reports.size(); i++)
    ASSERT_EQ(quick.reports[i], slow.reports[i]) << "report " << i << " of " << slow.reports.size();
  EXPECT_EQ(memcmp(&quick.regs, &slow.regs, sizeof slow.regs), 0) << "flags " << std::hex << quick.regs.flags
                                                                    << " against " << slow.regs.flags;
  EXPECT_TRUE(*memory == slow_memory);
}

TEST(TracerPaths, QuickWalkReportsWhatTheWalkOneInstructionAtATimeReports) {
  // Strings, calls, pushes and stores through pointers in the test's own guest code.
  {
    SCOPED_TRACE("trace_work");
    uint64_t size = 0, fn = guest_fn("trace_work", &size);
    std::vector<uint8_t> memory(4096 + 97 * 8);
    for (size_t i = 0; i < memory.size(); i++) memory[i] = (uint8_t)(i * 31 + 7);
    uint8_t *buf = memory.data();
    expect_same_walks(fn, size, 0, ~0ull, {(uint64_t)buf, (uint64_t)(buf + 4096), 97}, &memory);
  }
  const char *const zlib_path = "/usr/lib/x86_64-linux-gnu/libz.so.1";
  if (access(zlib_path, R_OK) != 0) GTEST_SKIP() << "the x86-64 zlib is not installed";
  std::string error;
  static tarv::Module *zlib = tarv::load_module(zlib_path, &error);
  ASSERT_NE(zlib, nullptr) << error;
  std::vector<uint8_t> data(20000 + 3);
  std::mt19937_64 rng(11);
  for (auto &b : data) b = (uint8_t)rng();
  for (const char *name : {"crc32_z", "adler32_z"}) {
    SCOPED_TRACE(name);
    uint64_t fn = tarv::module_symbol(zlib, name, &error);
    const tarv::ElfSymbol *sym = tarv::find_symbol(zlib->elf, name);
    ASSERT_TRUE(fn && sym) << error;
    uint64_t code_lo = zlib->image.code.front().start, code_hi = zlib->image.code.back().end;
    expect_same_walks(fn, sym->size, code_lo, code_hi, {1, (uint64_t)data.data() + 3, data.size() - 3}, &data);
  }
}

}  // namespace
