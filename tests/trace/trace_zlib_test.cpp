// Completeness on code nobody here wrote: zlib's crc32_z and adler32_z traced from their entry,
// every byte they change checked against the ranges reported for writing instructions.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "loader.h"
#include "trace_recorder.h"

bool writes_memory_at(uint64_t insn_address);

namespace {

const char *const kGuestZlib = "/usr/lib/x86_64-linux-gnu/libz.so.1";

struct ZlibTrace : testing::TestWithParam<const char *> {};

TEST_P(ZlibTrace, EveryChangedByteWasReportedByAWritingInstruction) {
  if (access(kGuestZlib, R_OK) != 0) GTEST_SKIP() << "the x86-64 zlib is not installed";
  std::string error;
  // Loaded once and shared by both parameter cases, as a function-local static.
  static tarv::Module *zlib = tarv::load_module(kGuestZlib, &error);
  ASSERT_NE(zlib, nullptr) << error;
  uint64_t fn = tarv::module_symbol(zlib, GetParam(), &error);
  ASSERT_NE(fn, 0u) << error;
  const tarv::ElfSymbol *sym = tarv::find_symbol(zlib->elf, GetParam());
  ASSERT_NE(sym, nullptr);

  // The three spare bytes let the input start at data + 3, an odd address, so the checksum begins
  // on unaligned input while its length stays 200000.
  std::vector<uint8_t> data(200000 + 3);
  std::mt19937_64 rng(7);
  for (auto &b : data) b = (uint8_t)rng();
  ZoCpu *cpu = prepared_cpu(fn, {0, (uint64_t)data.data() + 3, data.size() - 3});
  uint8_t *stack = (uint8_t *)guest_stack_low();  // after the return marker is in place
  std::vector<uint8_t> data_before = data, stack_before(stack, stack + guest_stack_size());

  Recorder rec(cpu);
  // The constructor searches only the fixture image's symbols, which do not include zlib's, so the
  // bounds are set here from the ELF symbol.
  rec.t.lo = fn;
  rec.t.hi = fn + sym->size;
  // No symbol size is looked up for a callee, so its bounds are the whole span from the start of
  // the first code range to the end of the last, and jumps between library functions stay inside
  // the trace.
  uint64_t code_lo = zlib->image.code.front().start, code_hi = zlib->image.code.back().end;
  std::vector<Access> own_writes;
  uint64_t nested = 0;
  // Callees run as the call would run them: return address pushed, traced to their return.
  std::function<void(Recorder &, const ZoInsn *, uint64_t, int)> run_callee = [&](Recorder &outer, const ZoInsn *,
                                                                                   uint64_t target, int kind) {
    ASSERT_EQ(kind, 0);
    ZoCpu *c = outer.t.cpu;
    c->r[ZO_RSP] -= 8;
    memcpy((void *)c->r[ZO_RSP], &c->rip, 8);
    own_writes.push_back({1, c->r[ZO_RSP], 8});
    c->rip = target;
    Recorder inner(c);
    inner.t.lo = code_lo;
    inner.t.hi = code_hi;
    // Accesses land in the outermost recorder's list, while each inner recorder keeps its own
    // instruction count, which is added to nested after its run.
    inner.sink = outer.sink;
    // run_callee refers to itself here, which is why it is a named std::function captured by
    // reference; deeper calls go through the same push and trace.
    inner.on_call = run_callee;
    inner.run();
    nested += inner.t.count;
  };
  rec.on_call = run_callee;
  rec.run();
  EXPECT_EQ(cpu->rip, ZO_RETURN_MARKER + 16);
  EXPECT_TRUE(rec.unsupported.empty());

  // The pushes made by the test go in without the decoder check, because no traced instruction
  // reported them.
  std::vector<Access> written = own_writes;
  for (const Access &a : rec.accesses)
    if ((a.kind == 1 && writes_memory_at(a.insn)) || a.kind == 3) written.push_back(a);
  size_t changed = 0, missed = 0;
  auto check = [&](const uint8_t *p, const uint8_t *before, size_t n) {
    for (size_t i = 0; i < n; i++) {
      if (p[i] == before[i]) continue;
      changed++;
      uint64_t a = (uint64_t)(p + i);
      bool covered = false;
      for (const Access &w : written) covered |= a >= w.address && a < w.address + w.size;
      // missed goes on counting past the tenth uncovered byte; only the messages stop there.
      if (!covered && missed++ < 10) ADD_FAILURE() << "byte at " << std::hex << a << " changed but was not reported";
    }
  };
  check(data.data(), data_before.data(), data.size());
  check(stack, stack_before.data(), stack_before.size());
  uint64_t traced = rec.t.count + nested;
  std::printf("%s: %llu instructions traced, %zu ranges, %zu bytes changed\n", GetParam(),
              (unsigned long long)traced, rec.accesses.size(), changed);
  EXPECT_GT(traced, 10000u) << "the run traced too little to show anything";
  EXPECT_EQ(missed, 0u);
}

INSTANTIATE_TEST_SUITE_P(Zlib, ZlibTrace, testing::Values("crc32_z", "adler32_z"));

}  // namespace
