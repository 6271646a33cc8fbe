// Probes, guarded calls, native bindings and watch rings.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "run_fixture.h"

namespace {

std::vector<std::string> events;
bool armed;  // registrations are process-wide; callbacks act only inside their own test

void probe_logs(ZoCpu *cpu, uint64_t address, int value) {
  if (armed) events.push_back("probe " + std::to_string(value));
}

uint64_t guard_logs(ZoCpu *cpu, int value) {
  if (!armed) return 0;
  events.push_back("guard " + std::to_string(value));
  return 0xC0;
}

void resume_logs(uint64_t cookie) { events.push_back("resume " + std::to_string(cookie)); }

TEST(Probe, ProbeAndGuardAtOneAddressBothRunNewestFirst) {
  uint64_t f = guest_fn("probed");
  zocpu_set_probe(f, probe_logs, 1);
  zocpu_set_guard(f, guard_logs, resume_logs, 2);
  EXPECT_EQ(zocpu_probe_at(f), 1);
  EXPECT_EQ(zocpu_probe_at(f + 1), 0);
  armed = true;
  events.clear();
  uint64_t arg = 5;
  EXPECT_EQ(zocpu_call(f, 1, &arg), 8u);
  armed = false;
  EXPECT_EQ(events, (std::vector<std::string>{"guard 2", "probe 1", "resume 192"}));
}

uint64_t guard_declines(ZoCpu *cpu, int value) {
  events.push_back("declined");
  return 0;
}

TEST(Guard, ADecliningGuardLeavesTheReturnAddress) {
  uint64_t f = guest_fn("entry_state");
  zocpu_set_guard(f, guard_declines, resume_logs, 0);
  events.clear();
  zocpu_call(f, 0, nullptr);
  EXPECT_EQ(zocpu_current_cpu()->r[ZO_RDX], ZO_RETURN_MARKER + 16);
  EXPECT_EQ(events, (std::vector<std::string>{"declined"}));
}

int guard_entries, resumes, cookies_at_first_resume = -1;
uint64_t first_cookies[64];

uint64_t guard_counts(ZoCpu *cpu, int value) { return armed ? (uint64_t)++guard_entries : 0; }

void resume_counts(uint64_t cookie) {
  if (resumes++ == 0) cookies_at_first_resume = zocpu_guard_cookies(resume_counts, first_cookies, 64);
}

TEST(Guard, OnlySixtyFourNestedCallsAreGuardedAndEachResumes) {
  uint64_t f = guest_fn("recurse_sum");
  zocpu_set_guard(f, guard_counts, resume_counts, 0);
  armed = true;
  uint64_t n = 70;
  EXPECT_EQ(zocpu_call(f, 1, &n), 70u * 71 / 2);
  armed = false;
  EXPECT_EQ(guard_entries, 64);
  EXPECT_EQ(resumes, 64);
  // The innermost guarded call returns first; the 63 outer frames are still active then.
  ASSERT_EQ(cookies_at_first_resume, 63);
  for (int i = 0; i < 63; i++) EXPECT_EQ(first_cookies[i], (uint64_t)i + 1);
}

uint64_t host_plus_100(uint64_t x) { return x + 100; }
uint64_t host_plus_200(uint64_t x) { return x + 200; }

TEST(NativeBinding, ABoundHostFunctionReplacesTheGuestFunctionNewestFirst) {
  uint64_t f = guest_fn("native_target");
  uint64_t arg = 5;
  EXPECT_EQ(zocpu_call(guest_fn("call_native_target"), 1, &arg), ~0ull);
  zocpu_set_native(f, (const void *)&host_plus_100);
  EXPECT_EQ(zocpu_native_at(f), (const void *)&host_plus_100);
  EXPECT_EQ(zocpu_native_at(f + 1), nullptr);
  uint64_t calls = zocpu_native_calls;
  EXPECT_EQ(zocpu_call(guest_fn("call_native_target"), 1, &arg), 105u);
  zocpu_set_native(f, (const void *)&host_plus_200);
  EXPECT_EQ(zocpu_call(guest_fn("call_native_target"), 1, &arg), 205u);
  EXPECT_EQ(zocpu_native_calls, calls + 2);
}

// Rings are made with a thread's record when ZO_JIT_WATCH is set, so each case uses a new thread.
template <class F>
std::string watched_thread_stderr(const char *label, uint64_t target, F body) {
  setenv("ZO_JIT_WATCH", std::to_string(target).c_str(), 1);
  testing::internal::CaptureStderr();
  std::thread([&] {
    zocpu_set_thread_label(label);
    ZoCpu *cpu = zocpu_current_cpu();
    uint64_t stack[2] = {0x5175, 0};
    cpu->r[ZO_RSP] = (uint64_t)stack;
    body(cpu);
  }).join();
  unsetenv("ZO_JIT_WATCH");
  return testing::internal::GetCapturedStderr();
}

TEST(WatchRing, RecordsOnlyStoresThatCoverTheWholeWatchedWord) {
  alignas(8) static uint64_t word[2] = {0x1122334455667788ull, 0};
  uint64_t target = (uint64_t)&word[0];
  std::string out = watched_thread_stderr("watcher", target, [&](ZoCpu *cpu) {
    zocpu_watch_write(target, 4);      // half the word: not recorded
    zocpu_watch_write(target + 4, 4);  // the other half: not recorded
    zocpu_watch_write(target, 8);      // recorded
    zocpu_watch_write(target - 8, 16); // covers it: recorded
    EXPECT_EQ(cpu->watch->head, 2u);
    zocpu_watch_dump();
  });
  char expected[200];
  snprintf(expected, sizeof expected, "rip 0x5175 address %#llx value 0x1122334455667788 seq 1\n",
           (unsigned long long)target);
  EXPECT_NE(out.find(std::string("  JIT watch thread watcher tick ")), std::string::npos) << out;
  EXPECT_NE(out.find(std::string(" store ") + expected), std::string::npos) << out;
  EXPECT_NE(out.find("seq 2\n"), std::string::npos) << out;
}

TEST(WatchRing, ADumpAfterSeventyStoresShowsTheLastSixtyFourOldestFirst) {
  alignas(8) static uint64_t word = 0;
  uint64_t target = (uint64_t)&word;
  std::string out = watched_thread_stderr("seventy", target, [&](ZoCpu *cpu) {
    for (int i = 0; i < 70; i++) zocpu_watch_write(target, 8);
    zocpu_watch_dump();
  });
  std::vector<int> seqs;
  size_t line = 0;
  for (size_t end; (end = out.find('\n', line)) != std::string::npos; line = end + 1) {
    std::string text = out.substr(line, end - line);
    if (text.find("thread seventy ") == std::string::npos) continue;  // other tests' rings
    seqs.push_back(atoi(text.c_str() + text.rfind(" seq ") + 5));
  }
  ASSERT_EQ(seqs.size(), 64u) << out;
  for (int i = 0; i < 64; i++) EXPECT_EQ(seqs[i], 7 + i);
}

}  // namespace
