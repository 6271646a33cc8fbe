// The switches read once per process, set before main: ZO_RECOMP_NODIRECT=1, ZO_RECOMP_TARGETS=1,
// ZO_RECOMP_THREADS=bridge,audio and ZO_RECOMP_NOT_THREADS=bridge-aux.
#include <pthread.h>

#include <thread>

#include "bridge_fixture.h"

namespace {

using namespace bridge_test;

const bool switches_set = [] {
  setenv("ZO_RECOMP_NODIRECT", "1", 1);
  setenv("ZO_RECOMP_TARGETS", "1", 1);
  setenv("ZO_RECOMP_THREADS", "bridge,audio", 1);
  setenv("ZO_RECOMP_NOT_THREADS", "bridge-aux", 1);
  return true;
}();

void name_this_thread(const char *name) { ASSERT_EQ(pthread_setname_np(pthread_self(), name), 0); }

TEST(NoDirect, LeavesPointersEmptyAndEveryCallGoesThroughTheTranslator) {
  name_this_thread("bridge-main");
  const Guest g = Guest::place();
  EXPECT_EQ(load(g, {row(g, FX_ADD_ONE), row(g, FX_ADD_TWO), row(g, FX_TAIL_ADD_ONE)}), tally(3, 3, 0));
  EXPECT_EQ(fixture_lib().slot(FX_ADD_ONE), nullptr);
  EXPECT_EQ(fixture_lib().slot(FX_ADD_TWO), nullptr);
  const uint64_t runs = zo::bridge_counters.translator_runs;
  EXPECT_EQ(call(g.at("add_two"), {5}), 7u);
  EXPECT_EQ(call(g.at("tail_add_one"), {1}), 2u);
  // Both calls of add_two and the tail call reach add_one's twin from a translator run.
  EXPECT_EQ(zo::bridge_counters.translator_runs - runs, 3u);
  EXPECT_EQ(fixture_lib().runs[FX_ADD_ONE], 3u);
  EXPECT_EQ(fixture_lib().runs[FX_ADD_TWO], 1u);
}

TEST(ThreadRule, NamesDecideOnceAndRecompiledCodeRunsOnlyWhereAllowed) {
  name_this_thread("bridge-main");
  const Guest g = Guest::place();
  EXPECT_EQ(load(g, {row(g, FX_ADD_ONE)}), tally(1, 1, 0));
  const struct {
    const char *name;
    int allowed;
  } cases[] = {{"bridge-main", 1}, {"bridge-aux-1", 0}, {"audio-mix", 1}, {"render", 0}};
  for (const auto &c : cases) {
    std::thread([&] {
      name_this_thread(c.name);
      const uint64_t entered = fixture_lib().runs[FX_ADD_ONE];
      EXPECT_EQ(zocpu_recomp_thread_ok(), c.allowed) << c.name;
      EXPECT_EQ(call(g.at("add_one"), {1}), 2u) << c.name;
      EXPECT_EQ(fixture_lib().runs[FX_ADD_ONE] - entered, (uint64_t)c.allowed) << c.name;
      name_this_thread(c.allowed ? "render" : "bridge-main");  // the answer is kept
      EXPECT_EQ(zocpu_recomp_thread_ok(), c.allowed) << c.name;
    }).join();
  }
}

TEST(TargetSamples, EverySixtyFourthTranslatorRunIsSampledAndTheTopTenReported) {
  name_this_thread("bridge-main");
  const Guest g = Guest::place();
  EXPECT_EQ(load(g, {row(g, FX_TAIL_ADD_ONE)}), tally(1, 1, 0));
  zo::ReportState state{zocpu_recomp_calls, zo::bridge_counters.translator_runs};
  for (int i = 0; i < 64 * 20; i++) call(g.at("tail_add_one"), {1});  // 20 samples of add_one
  for (uint64_t k = 1; k <= 11; k++)
    for (uint64_t n = 0; n < k; n++) zo::sample_target(g.base + 0x1000 * k);
  __atomic_fetch_add(&zocpu_recomp_calls, 4096, __ATOMIC_RELAXED);
  char *text = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&text, &size);
  zo::write_report(out, &state, 10.0);
  fclose(out);
  std::string report(text);
  free(text);
  char expected[512];
  snprintf(expected, sizeof expected,
           "Recompiled: calls into the translator by target (x64 samples): %#llx:1280 0xb000:704 0xa000:640 "
           "0x9000:576 0x8000:512 0x7000:448 0x6000:384 0x5000:320 0x4000:256 0x3000:192\n",
           (unsigned long long)g.offset("add_one"));
  EXPECT_NE(report.find(expected), std::string::npos) << report;
  EXPECT_EQ(report.find("Recompiled: 410 calls/s; 128/s into the translator"), 0u) << report;
}

}  // namespace
