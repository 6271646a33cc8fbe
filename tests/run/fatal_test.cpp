// The STOP report and the library's set-up aborts.
#include <gtest/gtest.h>

#include "run_fixture.h"

namespace {

using testing::ExitedWithCode;

// Matches either a bare 0 or a lower-case number with 0x, so registers whose value the test does
// not fix match even when they are zero.
#define HEX "(0|0x[0-9a-f]+)"

TEST(StopReport, AnUnsupportedInstructionPrintsTheInstructionAndRegistersAndExits30) {
  uint64_t f = guest_fn("run_ud2");
  // The two arguments land in rdi and rsi, which is why the pattern below can demand rdi=0x1234
  // and rsi=0x77 exactly.
  uint64_t args[2] = {0x1234, 0x77};
  EXPECT_EXIT(zocpu_call(f, 2, args), ExitedWithCode(30),
              "^STOP: zocpu: unsupported instruction: ud2 at guest 0x[0-9a-f]+ \\(bytes 0f 0b \\)\n"
              "  rax=" HEX " rbx=" HEX " rcx=" HEX " rdx=" HEX " rsi=0x77 rdi=0x1234 rbp=" HEX " rsp=" HEX "\n$");
}

TEST(StopReport, WithoutAnInstructionItNamesNoneAndShowsEightBytes) {
  ZoCpu *cpu = zocpu_current_cpu();
  // The rip is set by hand because no guest code runs here. With no instruction there is no length
  // to go by, so the dump is 90 0f 0b plus five more bytes, 8 in all.
  cpu->rip = guest_fn("run_ud2");
  EXPECT_EXIT(zocpu_fatal(cpu, nullptr, "test stop"), ExitedWithCode(30),
              "^STOP: zocpu: test stop: \\? at guest 0x[0-9a-f]+ \\(bytes 90 0f 0b ([0-9a-f]{2} ){5}\\)\n");
}

TEST(StopReport, ARipOutsideGuestCodeShowsNoBytes) {
  ZoCpu *cpu = zocpu_current_cpu();
  cpu->rip = 0x10;
  EXPECT_EXIT(zocpu_fatal(cpu, nullptr, "test stop"), ExitedWithCode(30),
              "^STOP: zocpu: test stop: \\? at guest 0x10 \\(bytes \\)\n");
}

TEST(StopReport, CallingNullFromGuestCodeStopsInsteadOfJumping) {
  uint64_t zero = 0;
  EXPECT_EXIT(zocpu_call(guest_fn("call_rdi"), 1, &zero), ExitedWithCode(30),
              "STOP: zocpu: host call of 0, a null or low address \\(neither guest code nor a host function\\)");
}

TEST(StopReport, ReturningToAStaleMarkerStops) {
  // A call at depth 1 returns to the marker + 16 and one at depth 2 to + 32, so + 48 (0x30)
  // belongs to depth 3 while only one call is active.
  uint64_t stale = ZO_RETURN_MARKER + 48;
  EXPECT_EXIT(zocpu_call(guest_fn("return_to_rdi"), 1, &stale), ExitedWithCode(30),
              "STOP: zocpu: host call of 0x700000000030, a return marker of no active call");
}

TEST(StopReport, AReturnToTheGuardMarkerWithoutAGuardedCallAborts) {
  uint64_t marker = ZO_GUARD_MARKER;
  EXPECT_DEATH(zocpu_call(guest_fn("return_to_rdi"), 1, &marker),
               "^STOP: zocpu: a return to the guard marker with no guarded call\n");
}

TEST(SetupAbort, CallingAnAddressThatIsNotGuestCodeAborts) {
  EXPECT_DEATH(zocpu_call(0x1234, 0, nullptr), "^zocpu: call of 0x1234, not guest code\n");
}

TEST(SetupAbort, MoreThanSixArgumentsAbort) {
  // Seven is one more than the six integer argument registers. The second call passes a stack of
  // address 0 and size 0, so the count has to be rejected before that stack is used.
  uint64_t args[7] = {};
  EXPECT_DEATH(zocpu_call(guest_fn("entry_state"), 7, args), "^zocpu: more than 6 arguments to a guest call\n");
  EXPECT_DEATH(zocpu_call_on_stack(guest_fn("entry_state"), 7, args, 0, 0),
               "^zocpu: more than 6 arguments to a guest call\n");
}

}  // namespace
