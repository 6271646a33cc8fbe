// The tracer on small guest functions: ranges, calls, tail jumps, int3, strings, limits.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <random>

#include "trace_recorder.h"

namespace {

bool contains(const std::vector<Access> &list, Access a) {
  return std::find(list.begin(), list.end(), a) != list.end();
}

// Must be read before the run, since the final ret pops the slot and moves rsp past it.
uint64_t marker_slot(const ZoCpu *cpu) { return cpu->r[ZO_RSP]; }

extern "C" uint64_t host_target(uint64_t x) { return x; }

TEST(Tracer, MemoryOperandIsReportedBeforeAndAfterItRuns) {
  uint32_t word = 40;
  ZoCpu *cpu = prepared_cpu(guest_fn("trace_add_mem"), {(uint64_t)&word, 2});
  uint64_t ret_slot = marker_slot(cpu);
  Recorder r(cpu);
  r.run();
  EXPECT_EQ(word, 42u);
  // Kind 0 comes before an instruction runs and kind 1 after it, for the same range. The add gives
  // the pair for word, 40 + 2 = 42, and ret gives the pair for its 8-byte slot although it only
  // reads there.
  std::vector<Access> expected = {
      {0, (uint64_t)&word, 4}, {1, (uint64_t)&word, 4}, {0, ret_slot, 8}, {1, ret_slot, 8}};
  EXPECT_EQ(r.accesses, expected);
  EXPECT_EQ(r.t.count, 2u);
  EXPECT_EQ(cpu->rip, ZO_RETURN_MARKER + 16);
  EXPECT_EQ(cpu->r[ZO_RSP], ret_slot + 8);
}

TEST(Tracer, CallsAreHandedToTheCallbackAndNeverEntered) {
  uint64_t leaf_size, leaf = guest_fn("trace_leaf", &leaf_size);
  ZoCpu *cpu = prepared_cpu(guest_fn("trace_caller"), {20});
  Recorder r(cpu);
  uint64_t return_address = 0;
  r.on_call = [&](Recorder &, const ZoInsn *, uint64_t, int) {
    // At this point rip already holds the address after the call, so the callback needs only to
    // supply the result; tracing goes on from there.
    return_address = cpu->rip;
    cpu->r[ZO_RAX] = cpu->r[ZO_RDI] + 1;  // what the callee would have done
  };
  r.run();
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0].target, leaf);
  EXPECT_EQ(r.calls[0].kind, 0);
  EXPECT_TRUE(zocpu_is_guest(return_address));
  for (uint64_t a : r.insns) EXPECT_FALSE(a >= leaf && a < leaf + leaf_size) << "entered the callee";
  EXPECT_EQ(cpu->r[ZO_RAX], 41u);
  EXPECT_TRUE(std::find(r.insns.begin(), r.insns.end(), return_address) != r.insns.end());
}

TEST(Tracer, JumpOutOfTheFunctionAtTheEntryLevelIsATailCall) {
  // A host address and a guest function give the same result: with rsp still at its entry value
  // the jump is handed over as kind 1, and neither target is entered. The count of 2 is the
  // function's own instructions.
  for (uint64_t target : {(uint64_t)&host_target, guest_fn("trace_leaf")}) {
    ZoCpu *cpu = prepared_cpu(guest_fn("trace_tail_at_entry"), {7, target});
    Recorder r(cpu);
    r.run();
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].target, target);
    EXPECT_EQ(r.calls[0].kind, 1);
    EXPECT_EQ(r.t.count, 2u);
  }
}

TEST(Tracer, JumpBelowTheEntryLevelIsFollowedIntoGuestCode) {
  ZoCpu *cpu = prepared_cpu(guest_fn("trace_tail_below_entry"), {99, guest_fn("trace_pop_and_return")});
  Recorder r(cpu);
  r.run();
  EXPECT_TRUE(r.calls.empty());
  EXPECT_EQ(r.t.count, 4u);  // push, jmp, pop, ret
  EXPECT_EQ(cpu->r[ZO_RAX], 99u);
  EXPECT_EQ(cpu->rip, ZO_RETURN_MARKER + 16);

  // The stack is again one push below its entry level, but the target is host code, so the jump
  // goes to the callback instead of being followed.
  cpu = prepared_cpu(guest_fn("trace_tail_below_entry"), {99, (uint64_t)&host_target});
  Recorder host(cpu);
  host.run();
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0].kind, 1);
}

TEST(Tracer, Int3IsHandedOverAndTracingGoesOnWhereTheCallbackLeavesRip) {
  uint64_t fn = guest_fn("trace_int3");
  ZoCpu *cpu = prepared_cpu(fn);
  Recorder r(cpu);
  // The address handed over is that of the int3 itself, so adding its length puts rip on the next
  // instruction.
  r.on_call = [](Recorder &rec, const ZoInsn *insn, uint64_t at, int) { rec.t.cpu->rip = at + insn->length; };
  r.run();
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0].target, fn);
  EXPECT_EQ(r.calls[0].kind, 2);
  EXPECT_EQ(cpu->r[ZO_RAX], 5u);
}

TEST(Tracer, RepeatedMoveIsReportedIn64ByteChunksInBothDirections) {
  uint8_t src[256], dst[256];
  for (int i = 0; i < 256; i++) src[i] = (uint8_t)i;
  memset(dst, 0, sizeof dst);
  ZoCpu *cpu = prepared_cpu(guest_fn("trace_rep_movsb"), {(uint64_t)dst, (uint64_t)src, 100, 0, 0});
  Recorder up(cpu);
  up.run();
  uint64_t s = (uint64_t)src, d = (uint64_t)dst;
  // The 100 bytes split into 64 + 36, each chunk reported as a load (kind 2) followed by its store
  // (kind 3). The filter on kind >= 2 below drops the ret slot's reports.
  std::vector<Access> forward = {{2, s, 64}, {3, d, 64}, {2, s + 64, 36}, {3, d + 64, 36}};
  std::vector<Access> got;
  for (const Access &a : up.accesses)
    if (a.kind >= 2) got.push_back(a);
  EXPECT_EQ(got, forward);
  EXPECT_EQ(memcmp(dst, src, 100), 0);

  // DF = 1: the ranges end at the pointers' starting values.
  cpu = prepared_cpu(guest_fn("trace_rep_movsb"), {d + 199, s + 199, 100, 0, 1});
  Recorder down(cpu);
  down.run();
  got.clear();
  for (const Access &a : down.accesses)
    if (a.kind >= 2) got.push_back(a);
  // Moving down from offset 199, 100 bytes cover offsets 100 to 199. The chunks are still listed
  // from the low end: 64 bytes at 100, then 36 at 164.
  std::vector<Access> backward = {{2, s + 100, 64}, {3, d + 100, 64}, {2, s + 164, 36}, {3, d + 164, 36}};
  EXPECT_EQ(got, backward);
}

TEST(Tracer, EveryStringFamilyReportsItsRanges) {
  alignas(8) uint8_t src[64], dst[64], a[16], b[16], scan[32];
  for (int i = 0; i < 64; i++) src[i] = (uint8_t)(i + 1);
  memset(a, 1, 16);
  memset(b, 1, 16);
  b[9] = 2;  // repe cmpsb stops after 10 bytes
  memset(scan, 0, 32);
  scan[5] = 0x7f;  // repne scasb stops after 6 bytes
  uint64_t S = (uint64_t)src, D = (uint64_t)dst;
  ZoCpu *cpu = prepared_cpu(guest_fn("trace_strings"), {D, S, 0, 0, (uint64_t)a, (uint64_t)b});
  cpu->r[ZO_R8] = (uint64_t)a;
  cpu->r[ZO_R9] = (uint64_t)b;
  // r10 is not an argument register, so it is set by hand after prepared_cpu.
  cpu->r[ZO_R10] = (uint64_t)scan;
  Recorder r(cpu);
  r.run();
  std::vector<Access> got;
  for (const Access &x : r.accesses)
    if (x.kind >= 2) got.push_back(x);
  // The copy, load and stores go on from where the one before left rsi or rdi: the first store
  // covers 24 bytes, so stosw starts at D + 24, and its 5 * 2 bytes put stosb at D + 34.
  std::vector<Access> expected = {
      {2, S, 24}, {3, D, 24},                        // rep movsq, 3 elements
      {2, S + 24, 4},                                 // lodsd
      {3, D + 24, 10},                                // rep stosw, 5 elements
      {3, D + 34, 1},                                 // stosb
      {2, (uint64_t)a, 10}, {2, (uint64_t)b, 10},     // repe cmpsb
      {2, (uint64_t)scan, 6},                         // repne scasb
  };
  EXPECT_EQ(got, expected);
}

TEST(Tracer, InstructionThatCannotBeDescribedIsReportedAndStillRuns) {
  uint64_t slot = 0;
  ZoCpu *cpu = prepared_cpu(guest_fn("trace_pop_to_memory"), {(uint64_t)&slot, 0x1234});
  Recorder r(cpu);
  r.run();
  ASSERT_EQ(r.unsupported.size(), 1u);
  EXPECT_EQ(slot, 0x1234u);
  // The pop's store shows up in `unsupported` alone: slot has the new value, yet no access report
  // of either kind names its address.
  for (const Access &a : r.accesses) EXPECT_NE(a.address, (uint64_t)&slot);
}

TEST(Tracer, LimitStopsBeforeTheNextInstructionRuns) {
  ZoCpu *cpu = prepared_cpu(guest_fn("trace_count_down"), {100});
  Recorder r(cpu);
  r.t.limit = 10;
  r.run();
  EXPECT_EQ(r.t.stopped, 1u);
  // The count includes the instruction the tracer stopped at: the 11th is counted and noted by
  // on_insn but does not run, which leaves 100 - 5 = 95 in rdi.
  EXPECT_EQ(r.t.count, 11u);
  EXPECT_EQ(cpu->r[ZO_RDI], 95u);  // ten instructions ran: five decrements
  EXPECT_EQ(r.insns.size(), 11u);
}

TEST(Tracer, ImplicitStackSlotsAreReported) {
  uint16_t word = 0xBEEF;
  ZoCpu *cpu = prepared_cpu(guest_fn("trace_stack_slots"), {(uint64_t)&word});
  uint64_t rsp = cpu->r[ZO_RSP];
  Recorder r(cpu);
  r.run();
  std::vector<Access> before = r.of_kind(0);
  uint64_t frame = rsp - 8;  // rbp after push rbp
  for (Access a : {Access{0, rsp - 8, 8},            // push rbp
                   Access{0, frame - 8, 8},          // pushfq
                   Access{0, frame - 8, 8},          // popfq
                   Access{0, (uint64_t)&word, 2},    // push word [rdi]: its operand
                   Access{0, frame - 2, 2},          // ... and its slot
                   Access{0, frame - 2, 2},          // pop ax
                   Access{0, frame, 8},              // leave
                   Access{0, rsp, 8}})               // ret
    EXPECT_TRUE(contains(before, a)) << std::hex << a.address << " " << a.size;
  // pop ax replaces only the low 16 bits of rax, so the rest is masked off.
  EXPECT_EQ(cpu->r[ZO_RAX] & 0xFFFF, 0xBEEFu);
  EXPECT_EQ(r.of_kind(1).size(), before.size());
}

TEST(TraceRegs, SnapshotRoundTripsAndKeepsTheSegmentBases) {
  std::mt19937_64 rng(12345);
  for (int round = 0; round < 50; round++) {
    ZoCpu a{}, b{};
    uint8_t *pa = reinterpret_cast<uint8_t *>(&a);
    for (size_t i = 0; i < sizeof a; i++) pa[i] = (uint8_t)rng();
    // Markers that must survive zocpu_trace_set_regs: the snapshot carries a's bases, but writing
    // it back leaves b's alone.
    b.fs_base = 1;
    b.gs_base = 2;
    b.tcb = 3;
    ZoTraceRegs snap;
    // Filled with non-zero bytes so that snap.zero reading 0 proves zocpu_trace_regs wrote it.
    memset(&snap, 0xCC, sizeof snap);
    zocpu_trace_regs(&a, &snap);
    EXPECT_EQ(snap.zero, 0u);
    EXPECT_EQ(snap.fs_base, a.fs_base);
    EXPECT_EQ(snap.gs_base, a.gs_base);
    EXPECT_EQ(snap.tcb, a.tcb);
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&snap);
    // The snapshot opens with 16 registers of 8 bytes, and its 512 bytes of vector registers start
    // at byte 176.
    EXPECT_EQ(memcmp(bytes, a.r, 128), 0);
    EXPECT_EQ(memcmp(bytes + 176, a.v, 512), 0);
    zocpu_trace_set_regs(&b, &snap);
    EXPECT_EQ(memcmp(b.r, a.r, sizeof a.r), 0);
    EXPECT_EQ(b.rip, a.rip);
    EXPECT_EQ(b.flags, a.flags);
    EXPECT_EQ(b.mxcsr, a.mxcsr);
    EXPECT_EQ(memcmp(b.v, a.v, sizeof a.v), 0);
    EXPECT_EQ(b.fs_base, 1u);
    EXPECT_EQ(b.gs_base, 2u);
    EXPECT_EQ(b.tcb, 3u);
  }
}

}  // namespace
