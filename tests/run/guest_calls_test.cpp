// Guest calls from the host and host calls from guest code: markers, stack alignment, nesting,
// vector arguments, many arguments and the bounds of the stack-argument copy.
#include <gtest/gtest.h>
#include <stdarg.h>
#include <string.h>
#include <sys/mman.h>

#include <thread>
#include <vector>

#include "run.h"
#include "run_fixture.h"

namespace {

constexpr uint64_t kMarker1 = ZO_RETURN_MARKER + 16, kMarker2 = ZO_RETURN_MARKER + 32;

TEST(GuestCall, OutermostEntryIsAlignedAndReturnsToTheDepthOneMarker) {
  uint64_t rsp = zocpu_call(guest_fn("entry_state"), 0, nullptr);
  ZoCpu *cpu = zocpu_current_cpu();
  EXPECT_EQ((rsp + 8) % 16, 0u);
  EXPECT_EQ(cpu->r[ZO_RDX], kMarker1);
  EXPECT_EQ(cpu->depth, 0);
  EXPECT_EQ(rsp, cpu->stack_top - ZO_OUTER_STACK_SIZE + 0xFFFB8);
}

TEST(GuestCall, ArgumentsGoToTheSystemVRegistersAndOthersKeepTheirValues) {
  ZoCpu *cpu = zocpu_current_cpu();
  cpu->r[ZO_R9] = 0x99;
  uint64_t args[5] = {1, 2, 3, 4, 5};
  zocpu_call(guest_fn("entry_state"), 5, args);
  EXPECT_EQ(cpu->r[ZO_RDI], 1u);
  EXPECT_EQ(cpu->r[ZO_RSI], 2u);
  EXPECT_EQ(cpu->r[ZO_RDX], kMarker1);  // the function's own result
  EXPECT_EQ(cpu->r[ZO_RCX], 4u);
  EXPECT_EQ(cpu->r[ZO_R8], 5u);
  EXPECT_EQ(cpu->r[ZO_R9], 0x99u);
}

TEST(RunLoop, RipAlreadyAtTheStopExecutesNothing) {
  ZoCpu *cpu = zocpu_current_cpu();
  uint64_t before = cpu->insn_count;
  cpu->rip = guest_fn("run_ud2");
  zocpu_run(cpu, cpu->rip);
  EXPECT_EQ(cpu->insn_count, before);
}

// What the host functions below saw, for the test to check afterwards.
struct Seen {
  uint64_t inner_rsp, inner_marker, leaf_depth, leaf_result, stack_top_before, stack_top_after;
  uint64_t on_stack_rsp, on_stack_marker;
} seen;

uint64_t host_leaf() {
  seen.leaf_depth = (uint64_t)zocpu_current_cpu()->depth;
  return 77;
}

// A nested call restores the whole record, so the state at a nested entry is read through call_full.
void nested_entry_state(uint64_t *rsp, uint64_t *marker) {
  uint64_t args[6] = {}, out[2];
  zocpu_call_full(guest_fn("entry_state"), args, nullptr, out, nullptr);
  *rsp = out[0];
  *marker = out[1];
}

// What the host functions called from call_host_keep return: rax and rdx.
struct HostPair {
  uint64_t rax, rdx;
};
constexpr HostPair kHostResult = {0x4242, 0x2222};

HostPair host_calls_back() {
  nested_entry_state(&seen.inner_rsp, &seen.inner_marker);
  uint64_t leaf = (uint64_t)&host_leaf;
  seen.leaf_result = zocpu_call(guest_fn("call_rdi"), 1, &leaf);
  return kHostResult;
}

alignas(16) uint8_t side_stack[4096];

// Reached by jump_host on the caller's own stack: records the entry state there.
uint64_t host_records_entry() {
  ZoCpu *cpu = zocpu_current_cpu();
  seen.on_stack_rsp = cpu->r[ZO_RSP];
  seen.on_stack_marker = *(uint64_t *)cpu->r[ZO_RSP];
  seen.stack_top_after = cpu->stack_top;
  return 0;
}

HostPair host_runs_on_own_stack() {
  ZoCpu *cpu = zocpu_current_cpu();
  seen.stack_top_before = cpu->stack_top;
  set_host_target((const void *)&host_records_entry);
  zocpu_call_on_stack(guest_fn("jump_host"), 0, nullptr, (uint64_t)side_stack, sizeof side_stack);
  return kHostResult;
}

// call_host_keep loads every register with a pattern; everything but rax (0x4242 from each host
// function here), the host function's vector results xmm0 and xmm1, and rdx (also a result, which
// these host functions set to its pattern) comes back unchanged.
void expect_outer_registers_kept() {
  const uint64_t *saved = guest_word("saved_regs");
  const uint64_t pattern[16] = {0x4242, 0x1111, 0x2222, 0x3333, 0, 0x5555, 0x6666, 0x7777,
                                0x8888, 0x9999, 0xaaaa, 0xbbbb, 0xcccc, 0xdddd, 0xeeee, 0xffff};
  for (int r = 0; r < 16; r++)
    if (r != ZO_RSP) {
      EXPECT_EQ(saved[r], pattern[r]) << "register " << r;
    }
  EXPECT_EQ(saved[ZO_RSP], *guest_word("rsp_before_call"));
  const uint64_t *patterns = guest_word("vec_patterns"), *vecs = guest_word("saved_vecs");
  for (int v = 2; v < 16; v++) {
    EXPECT_EQ(vecs[2 * v], patterns[2 * v]) << "xmm" << v;
    EXPECT_EQ(vecs[2 * v + 1], patterns[2 * v + 1]) << "xmm" << v;
  }
}

TEST(GuestCall, NestedGuestHostGuestHostCallsRestoreTheOuterGuestState) {
  set_host_target((const void *)&host_calls_back);
  zocpu_call(guest_fn("call_host_keep"), 0, nullptr);
  expect_outer_registers_kept();
  uint64_t outer_rsp = guest_word("saved_regs")[ZO_RSP];
  EXPECT_EQ(seen.inner_marker, kMarker2);
  EXPECT_EQ((seen.inner_rsp + 8) % 16, 0u);
  EXPECT_LE(seen.inner_rsp, outer_rsp - 8 - 192);  // below the red zone and the caller's frame
  EXPECT_EQ(seen.leaf_result, 77u);
  EXPECT_EQ(seen.leaf_depth, 2u);
  EXPECT_EQ(zocpu_current_cpu()->depth, 0);
}

TEST(GuestCall, CallOnStackInsideAGuestCallRestoresTheOuterRecord) {
  set_host_target((const void *)&host_runs_on_own_stack);
  zocpu_call(guest_fn("call_host_keep"), 0, nullptr);
  expect_outer_registers_kept();
  EXPECT_EQ(seen.on_stack_rsp, (uint64_t)side_stack + sizeof side_stack - 72);
  EXPECT_EQ(seen.on_stack_marker, kMarker2);
  EXPECT_EQ(seen.stack_top_after, (uint64_t)side_stack + sizeof side_stack);
  EXPECT_NE(zocpu_current_cpu()->stack_top, seen.stack_top_after);  // the outer stack is back
  EXPECT_EQ(zocpu_current_cpu()->stack_top, seen.stack_top_before);
}

TEST(GuestCall, CallOnStackAtDepthZeroStartsAlignedBelowTheTop) {
  alignas(16) static uint8_t stack[8192];
  uint64_t rsp = zocpu_call_on_stack(guest_fn("entry_state"), 0, nullptr, (uint64_t)stack, sizeof stack);
  EXPECT_EQ(rsp, (uint64_t)stack + sizeof stack - 72);
  EXPECT_EQ(zocpu_current_cpu()->r[ZO_RDX], kMarker1);
  EXPECT_EQ(zocpu_current_cpu()->depth, 0);
}

double host_mix(double a, double b, long i) { return a * b + (double)i; }

void full_call_of_host_mix(double a, double b, long i, double *result, double *xmm1) {
  uint64_t args[6] = {(uint64_t)i, 0, 0, 0, 0, 0};
  uint8_t xmm[8][16] = {};
  memcpy(xmm[0], &a, 8);
  memcpy(xmm[1], &b, 8);
  uint64_t out[2];
  uint8_t out_vec[2][16];
  zocpu_call_full(guest_fn("jump_host"), args, xmm, out, out_vec);
  memcpy(result, out_vec[0], 8);
  if (xmm1) memcpy(xmm1, out_vec[1], 8);
}

double nested_full_result;
HostPair host_nested_full() {
  set_host_target((const void *)&host_mix);
  full_call_of_host_mix(2.5, 2.0, 1, &nested_full_result, nullptr);
  return kHostResult;
}

TEST(GuestCall, CallFullPassesVectorArgumentsToTheHostAndReturnsItsVectorResult) {
  set_host_target((const void *)&host_mix);
  double r;
  full_call_of_host_mix(1.5, 4.0, 5, &r, nullptr);
  EXPECT_EQ(r, 11.0);
  // A guest function that touches no vector register hands its arguments back unchanged.
  uint64_t args[6] = {};
  uint8_t xmm[8][16], out_vec[2][16];
  for (int i = 0; i < 8; i++) memset(xmm[i], 0x10 + i, 16);
  uint64_t out[2];
  zocpu_call_full(guest_fn("entry_state"), args, xmm, out, out_vec);
  EXPECT_EQ(memcmp(out_vec[0], xmm[0], 16), 0);
  EXPECT_EQ(memcmp(out_vec[1], xmm[1], 16), 0);
  EXPECT_EQ(out[1], kMarker1);
  EXPECT_EQ((out[0] + 8) % 16, 0u);
}

double host_sum_doubles(int n, ...) {
  va_list ap;
  va_start(ap, n);
  double sum = 0;
  for (int i = 0; i < n; i++) sum += va_arg(ap, double) * (i + 1);
  va_end(ap);
  return sum;
}

// An x86-64 variadic callee saves its vector argument registers only when al says there are some.
TEST(HostCall, AVariadicHostFunctionReceivesItsFloatingPointArguments) {
  set_host_target((const void *)&host_sum_doubles);
  const double values[8] = {1.5, 2.25, 4.0, -8.0, 0.125, 3.0, 5.0, 7.5};
  uint64_t args[6] = {8, 0, 0, 0, 0, 0};
  uint8_t xmm[8][16] = {};
  double expected = 0;
  for (int i = 0; i < 8; i++) memcpy(xmm[i], &values[i], 8), expected += values[i] * (i + 1);
  zocpu_current_cpu()->r[ZO_RAX] = 0;  // what compiled guest code leaves in al is not trusted
  uint64_t out[2];
  uint8_t out_vec[2][16];
  zocpu_call_full(guest_fn("jump_host"), args, xmm, out, out_vec);
  double sum;
  memcpy(&sum, out_vec[0], 8);
  EXPECT_EQ(sum, expected);
}

TEST(GuestCall, NestedCallFullKeepsTheOuterState) {
  set_host_target((const void *)&host_nested_full);
  zocpu_call(guest_fn("call_host_keep"), 0, nullptr);
  EXPECT_EQ(nested_full_result, 6.0);
  expect_outer_registers_kept();
}

uint64_t received[22];
uint64_t host22(uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6, uint64_t a7,
                uint64_t a8, uint64_t a9, uint64_t a10, uint64_t a11, uint64_t a12, uint64_t a13, uint64_t a14,
                uint64_t a15, uint64_t a16, uint64_t a17, uint64_t a18, uint64_t a19, uint64_t a20, uint64_t a21,
                uint64_t a22) {
  const uint64_t all[22] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11,
                            a12, a13, a14, a15, a16, a17, a18, a19, a20, a21, a22};
  memcpy(received, all, sizeof all);
  return a1 + a22;
}

TEST(HostCall, TwentyTwoIntegerArgumentsArriveInOrder) {
  set_host_target((const void *)&host22);
  EXPECT_EQ(zocpu_call(guest_fn("call_host22"), 0, nullptr), 23u);
  for (int i = 0; i < 22; i++) EXPECT_EQ(received[i], (uint64_t)i + 1) << "argument " << i + 1;
}

TEST(HostCall, StackArgumentCopyStopsAtTheKnownStackTop) {
  // The stack's last page is followed by an inaccessible one: reading past the top would fault.
  uint8_t *map = (uint8_t *)mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  ASSERT_EQ(mprotect(map + 4096, 4096, PROT_NONE), 0);
  uint64_t top = (uint64_t)map + 4096;
  uint64_t *slots = (uint64_t *)(top - 64);  // rsp + 8 of the entry rsp, top - 72
  for (int i = 0; i < 8; i++) slots[i] = 100 + i;
  set_host_target((const void *)&host22);
  uint64_t args[6] = {1, 2, 3, 4, 5, 6};
  zocpu_call_on_stack(guest_fn("jump_host"), 6, args, (uint64_t)map, 4096);
  for (int i = 0; i < 6; i++) EXPECT_EQ(received[i], (uint64_t)i + 1);
  for (int i = 0; i < 8; i++) EXPECT_EQ(received[6 + i], 100u + i) << "stack argument " << i + 1;
  for (int i = 14; i < 22; i++) EXPECT_EQ(received[i], 0u) << "argument " << i + 1 << " lies above the stack";
  munmap(map, 8192);
}

TEST(HostCall, StackCopyLength) {
  const uint64_t t = 0x7000'0010'0000;
  struct Case {
    uint64_t a, t;
    size_t n;
  } cases[] = {
      {t - 32, t, 32},                 // rsp 40 bytes below the top: 32 bytes from rsp + 8
      {t - 127, t, 127},               // just under a full copy
      {t - 128, t, 128},               // a full copy
      {t, t, 0},                       // nothing of the known stack lies at or above the top
      {t - 0x4000000, t, 128},         // far down the known stack
      {t - 0x4001000, t, 128},         // not the known stack: a page-bounded copy
      {0x10000F90, t, 0x70},           // ... near its page end: to the page end
      {0x10000F80, t, 128},            // ... 128 bytes still fit the page
      {t + 0x100, t, 128},             // above the top (another stack)
  };
  for (const Case &c : cases) EXPECT_EQ(zo::stack_copy_length(c.a, c.t), c.n) << std::hex << c.a;
}

TEST(HostCall, ImplausibleTargetsAreNamed) {
  for (uint64_t a : {0ull, 0xFFFFull, ZO_RETURN_MARKER, ZO_RETURN_MARKER + 48, ZO_RETURN_MARKER + 0xF00,
                     ZO_FRAME_MARKER + 16, ZO_GUARD_MARKER, 0x1'0000'0000'0000ull, 0xFFFF'8000'0000'0000ull})
    EXPECT_NE(zo::implausible_host_target(a), nullptr) << std::hex << a;
#if defined(__x86_64__)
  EXPECT_NE(zo::implausible_host_target(0x8000'0000'0000ull), nullptr);
#else
  EXPECT_EQ(zo::implausible_host_target(0xFFFF'B000'0000ull), nullptr);  // where arm64 Linux maps libraries
#endif
  EXPECT_EQ(zo::implausible_host_target((uint64_t)&host22), nullptr);
  EXPECT_EQ(zo::implausible_host_target((uint64_t)&received), nullptr);
  EXPECT_EQ(zo::implausible_host_target((uint64_t)&strlen), nullptr);  // a shared library's function
}

int return_hook_calls;
void count_return_hook(ZoCpu *cpu) { return_hook_calls++; }
uint64_t host_answer(uint64_t a) { return a * 3; }

TEST(HostCall, AReturnIntoAHostFunctionCallsItThenReturnsToTheMarkerAboveIt) {
  // return_to_rdi pushes the host address and returns to it: the run loop calls the function
  // (after the return hook) and pops the marker that the guest call left as its return address.
  zocpu_return_hook = count_return_hook;
  return_hook_calls = 0;
  uint64_t arg = (uint64_t)&host_answer;
  uint64_t calls = zocpu_native_calls;
  EXPECT_EQ(zocpu_call(guest_fn("return_to_rdi"), 1, &arg), arg * 3);
  zocpu_return_hook = nullptr;
  EXPECT_EQ(return_hook_calls, 1);
  EXPECT_EQ(zocpu_native_calls, calls);  // not a native binding
  EXPECT_EQ(zocpu_current_cpu()->depth, 0);
}

TEST(HostCall, CallNativeTakesStackArgumentsAtRspAndCountsTheCall) {
  ZoCpu *cpu = zocpu_current_cpu();
  uint64_t stack[16] = {};
  for (int i = 0; i < 16; i++) stack[i] = 100 + i;
  cpu->r[ZO_RSP] = (uint64_t)stack;
  cpu->stack_top = (uint64_t)(stack + 16);
  const int argument_registers[6] = {ZO_RDI, ZO_RSI, ZO_RDX, ZO_RCX, ZO_R8, ZO_R9};
  for (int i = 0; i < 6; i++) cpu->r[argument_registers[i]] = (uint64_t)i + 1;
  uint64_t calls = zocpu_native_calls;
  zocpu_call_native(cpu, (const void *)&host22);
  EXPECT_EQ(zocpu_native_calls, calls + 1);
  for (int i = 0; i < 16; i++) EXPECT_EQ(received[6 + i], 100u + i);
  EXPECT_EQ(cpu->r[ZO_RAX], 1u + 115u);
  EXPECT_EQ(cpu->r[ZO_RSP], (uint64_t)stack);  // nothing popped
}

TEST(HostCall, CallHostAtRipTakesStackArgumentsAboveTheReturnAddressAndPopsIt) {
  ZoCpu *cpu = zocpu_current_cpu();
  uint64_t stack[17] = {0x1234};  // the return address, then the stack arguments
  for (int i = 1; i < 17; i++) stack[i] = 200 + i;
  cpu->r[ZO_RSP] = (uint64_t)stack;
  cpu->stack_top = (uint64_t)(stack + 17);
  cpu->rip = (uint64_t)&host22;
  zocpu_call_host_at_rip(cpu);
  for (int i = 0; i < 16; i++) EXPECT_EQ(received[6 + i], 201u + i) << "stack argument " << i + 1;
  EXPECT_EQ(cpu->rip, 0x1234u);
  EXPECT_EQ(cpu->r[ZO_RSP], (uint64_t)(stack + 1));
}

TEST(Report, OneStatisticsLine) {
  testing::internal::CaptureStdout();
  zocpu_report();
  std::string line = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(testing::internal::RE::FullMatch(
      line, "zocpu: [0-9]+ threads, [0-9]+ blocks / [0-9]+ instructions decoded, 0 blocks translated, 0 "
            "instructions interpreted from translated code\n"))
      << line;
}

TEST(Threads, LockedLoopsOnSharedWordsLoseNoIncrement) {
  constexpr int kThreads = 8;
  constexpr uint64_t kRounds = 100000;
  alignas(64) static uint64_t words[3];
  memset(words, 0, sizeof words);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++)
    threads.emplace_back([] {
      uint64_t args[2] = {(uint64_t)words, kRounds};
      zocpu_call(guest_fn("lock_add_loop"), 2, args);
      zocpu_call(guest_fn("lock_xadd_loop"), 2, args);
      zocpu_call(guest_fn("lock_cmpxchg_loop"), 2, args);
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(words[0], kThreads * kRounds);
  EXPECT_EQ(words[1], kThreads * kRounds);
  EXPECT_EQ(words[2], kThreads * kRounds);
}

}  // namespace
