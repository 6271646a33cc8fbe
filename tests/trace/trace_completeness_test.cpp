// Completeness against memory itself: every byte a traced function changes must lie inside a
// range the tracer reported for an instruction that writes memory.
#include <Zydis/Zydis.h>
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "trace_recorder.h"

namespace {

// One stretch of memory under watch. `before` holds a copy of its n bytes taken ahead of the
// trace, and comparing it with p afterwards finds the changed bytes; a byte overwritten with its
// old value does not count as changed.
struct Region {
  uint8_t *p;
  size_t n;
  std::vector<uint8_t> before;
};

}  // namespace

// Kept outside the anonymous namespace because trace_zlib_test.cpp calls it too. It decodes the
// bytes at the live address, reading at most 15, the longest x86 instruction. Bytes that do not
// decode give false, so their kind 1 reports are left out of the written ranges.
bool writes_memory_at(uint64_t insn_address) {
  static ZydisDecoder decoder = [] {
    ZydisDecoder d;
    ZydisDecoderInit(&d, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    return d;
  }();
  ZydisDecodedInstruction insn;
  ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
  if (ZYAN_FAILED(ZydisDecoderDecodeFull(&decoder, (const void *)insn_address, 15, &insn, ops))) return false;
  // operand_count takes in the hidden operands, so the implicit stack store of a push is found as
  // well as an explicit destination.
  for (int i = 0; i < insn.operand_count; i++)
    if (ops[i].type == ZYDIS_OPERAND_TYPE_MEMORY && (ops[i].actions & ZYDIS_OPERAND_ACTION_MASK_WRITE)) return true;
  return false;
}

namespace {

bool writes_memory(uint64_t insn_address) { return writes_memory_at(insn_address); }

// Traces the callee of a call the tracer handed over, as the call itself would run it: the
// return address is pushed (a write the test makes itself), then the callee is traced to its ret.
void trace_callee(Recorder &outer, uint64_t target, std::vector<Access> *own_writes, uint64_t *nested) {
  ZoCpu *cpu = outer.t.cpu;
  cpu->r[ZO_RSP] -= 8;
  memcpy((void *)cpu->r[ZO_RSP], &cpu->rip, 8);
  own_writes->push_back({1, cpu->r[ZO_RSP], 8, 0});
  cpu->rip = target;
  // Built only after rip holds the target, because the constructor takes the traced bounds from
  // rip.
  Recorder inner(cpu);
  inner.sink = outer.sink;
  inner.on_call = [&](Recorder &r, const ZoInsn *, uint64_t t, int kind) {
    ASSERT_EQ(kind, 0);
    trace_callee(r, t, own_writes, nested);
  };
  inner.run();
  *nested += inner.t.count;
}

TEST(TracerCompleteness, EveryChangedByteOfOwnGuestCodeWasReported) {
  alignas(64) static uint8_t buf[4096];
  alignas(64) static uint64_t table[97];
  for (size_t i = 0; i < sizeof buf; i++) buf[i] = (uint8_t)(i * 31 + 7);
  for (size_t i = 0; i < 97; i++) table[i] = i * 0x0101010101010101ull;
  ZoCpu *cpu = prepared_cpu(guest_fn("trace_work"), {(uint64_t)buf, (uint64_t)table, 97});
  std::vector<Region> regions = {{buf, sizeof buf, {}}, {(uint8_t *)table, sizeof table, {}},
                                 {(uint8_t *)guest_stack_low(), guest_stack_size(), {}}};
  // Copied after prepared_cpu has stored the return marker on the guest stack; copied earlier, the
  // marker would show as a change that no report covers.
  for (Region &r : regions) r.before.assign(r.p, r.p + r.n);

  Recorder rec(cpu);
  std::vector<Access> own_writes;
  uint64_t nested = 0;
  rec.on_call = [&](Recorder &r, const ZoInsn *, uint64_t target, int kind) {
    ASSERT_EQ(kind, 0);
    trace_callee(r, target, &own_writes, &nested);
  };
  rec.run();
  EXPECT_TRUE(rec.unsupported.empty());
  EXPECT_EQ(cpu->rip, ZO_RETURN_MARKER + 16);

  std::vector<Access> written;
  // Kind 1 is reported after an instruction with a memory operand even if it only read there, as
  // ret does with its slot, so these reports count only when the decoder confirms a write. Kind 3,
  // the store side of a string instruction, is taken without that check.
  for (const Access &a : rec.accesses)
    if ((a.kind == 1 && writes_memory(a.insn)) || a.kind == 3) written.push_back(a);
  written.insert(written.end(), own_writes.begin(), own_writes.end());
  size_t changed = 0, missed = 0;
  for (const Region &r : regions)
    for (size_t i = 0; i < r.n; i++) {
      if (r.p[i] == r.before[i]) continue;
      changed++;
      uint64_t a = (uint64_t)(r.p + i);
      bool covered = false;
      for (const Access &w : written) covered |= a >= w.address && a < w.address + w.size;
      if (!covered && missed++ < 10) ADD_FAILURE() << "byte at " << std::hex << a << " changed but was not reported";
    }
  uint64_t traced = rec.t.count + nested;
  std::printf("trace_work: %llu instructions traced (%llu in callees), %zu ranges, %zu bytes changed\n",
              (unsigned long long)traced, (unsigned long long)nested, rec.accesses.size(), changed);
  EXPECT_GT(traced, 2000u) << "the run traced too little to show anything";
  EXPECT_GT(changed, 1000u);
  EXPECT_EQ(missed, 0u);
}

}  // namespace
