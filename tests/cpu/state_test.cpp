// Guest CPU records and the per-thread context.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>

#include "zocpu.h"

namespace {

// Runs f on a fresh host thread, which has no guest record yet.
template <class F>
void on_fresh_thread(F f) {
  // The join ends the thread before the caller goes on, so the lambdas may capture locals by
  // reference and the test can read globals the thread changed.
  std::thread t(f);
  t.join();
}

TEST(CpuState, FirstRecordOfAThreadHasTheResetValues) {
  // Set on the test's thread but used by the new one, so threads share the displacement. With
  // 0x28, gs_base + 0x28 is the address of cpu->tcb.
  zocpu_set_tls_displacement(0x28);
  uint64_t before = __atomic_load_n(&zocpu_cpus_created, __ATOMIC_RELAXED);
  on_fresh_thread([] {
    EXPECT_EQ(zocpu_guest_rip(), 0u);
    ZoCpu *cpu = zocpu_current_cpu();
    ASSERT_NE(cpu, nullptr);
    EXPECT_EQ(cpu, zocpu_current_cpu());
    for (uint64_t r : cpu->r) EXPECT_EQ(r, 0u);
    EXPECT_EQ(cpu->rip, 0u);
    // x86 start-up values: bit 1 of the flags is always set, and 0x1F80 and 0x037F mask the SSE
    // and x87 exceptions.
    EXPECT_EQ(cpu->flags, 2u);
    EXPECT_EQ(cpu->mxcsr, 0x1F80u);
    EXPECT_EQ(cpu->fcw, 0x037Fu);
    EXPECT_EQ(cpu->fsw, 0u);
    EXPECT_EQ(cpu->top, 0);
    EXPECT_EQ(cpu->tcb, 0u);
    EXPECT_EQ(cpu->fs_base, 0u);
    EXPECT_EQ(cpu->gs_base, (uint64_t)&cpu->tcb - 0x28);
    EXPECT_EQ(cpu->depth, 0);
    EXPECT_EQ(cpu->watch, nullptr);
    EXPECT_EQ(cpu->jit_cache, nullptr);
  });
  // The thread called zocpu_current_cpu twice, yet the counter rises by one, because the second
  // call returned the existing record.
  EXPECT_EQ(__atomic_load_n(&zocpu_cpus_created, __ATOMIC_RELAXED), before + 1);
  zocpu_set_tls_displacement(0);
}

TEST(CpuState, ThreadPointerSetBeforeTheRecordIsPickedUpAndLaterOnesRepoint) {
  on_fresh_thread([] {
    zocpu_set_tls_displacement(0x10);
    // There is no record to write to yet, so the value has to be kept until zocpu_current_cpu
    // builds one.
    zocpu_set_thread_pointer(0x123450);
    ZoCpu *cpu = zocpu_current_cpu();
    EXPECT_EQ(cpu->tcb, 0x123450u);
    EXPECT_EQ(cpu->fs_base, 0x123450u);
    EXPECT_EQ(cpu->gs_base, (uint64_t)&cpu->tcb - 0x10);

    // A new displacement reaches an existing record only with the next thread pointer.
    zocpu_set_tls_displacement(0x30);
    EXPECT_EQ(cpu->gs_base, (uint64_t)&cpu->tcb - 0x10);
    zocpu_set_thread_pointer(0x999000);
    EXPECT_EQ(cpu->tcb, 0x999000u);
    EXPECT_EQ(cpu->fs_base, 0x999000u);
    EXPECT_EQ(cpu->gs_base, (uint64_t)&cpu->tcb - 0x30);
    zocpu_set_tls_displacement(0);
  });
}

TEST(CpuState, GuestRipReportsTheThreadsRecord) {
  on_fresh_thread([] {
    EXPECT_EQ(zocpu_guest_rip(), 0u);
    zocpu_current_cpu()->rip = 0x401000;
    EXPECT_EQ(zocpu_guest_rip(), 0x401000u);
  });
}

TEST(CpuState, WatchRingCarriesTheLabelAndTarget) {
  // Each case: the label given before the record exists, and the label the ring then holds.
  struct Case {
    const char *label;
    // The 40-character label is cut to its first 31 characters.
    std::string expected;
  } cases[] = {
      {nullptr, "unnamed"},
      {"render", "render"},
      {"0123456789012345678901234567890123456789", "0123456789012345678901234567890"},
  };
  setenv("ZO_JIT_WATCH", "0x7fff0010", 1);
  for (const Case &c : cases) {
    on_fresh_thread([&] {
      if (c.label) zocpu_set_thread_label(c.label);
      ZoCpu *cpu = zocpu_current_cpu();
      ASSERT_NE(cpu->watch, nullptr);
      EXPECT_EQ(std::string(cpu->watch->label), c.expected);
      EXPECT_EQ(zocpu_watch_threads, cpu->watch);  // newest ring first
      EXPECT_EQ(zocpu_watch_target, 0x7fff0010u);
      zocpu_set_thread_label(nullptr);
      EXPECT_STREQ(cpu->watch->label, "unnamed");
      zocpu_set_thread_label("after");
      EXPECT_STREQ(cpu->watch->label, "after");
    });
  }
  unsetenv("ZO_JIT_WATCH");
  // Earlier threads had rings, but the setting is looked up afresh for a new record, so this one
  // gets none.
  on_fresh_thread([] { EXPECT_EQ(zocpu_current_cpu()->watch, nullptr); });
}

TEST(CpuState, WatchTargetIsReadInCNotation) {
  struct Case {
    const char *text;
    // A leading 0x means hexadecimal and a leading 0 octal, so "010" gives 8.
    uint64_t value;
  } cases[] = {{"4096", 4096}, {"0x1000", 0x1000}, {"010", 8}};
  for (const Case &c : cases) {
    setenv("ZO_JIT_WATCH", c.text, 1);
    // Creating the record is what reads the variable. The target is a global, so the test's thread
    // can check it after the join.
    on_fresh_thread([] { zocpu_current_cpu(); });
    EXPECT_EQ(zocpu_watch_target, c.value) << c.text;
  }
  unsetenv("ZO_JIT_WATCH");
}

}  // namespace
