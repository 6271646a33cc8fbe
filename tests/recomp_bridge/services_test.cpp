// The services recompiled code calls, checked against the interpreter running the same guest
// functions: calls, tail calls, import stubs, bails, steps, translator frames and guest longjmps.
#include <thread>

#include "bridge_fixture.h"

namespace {

using namespace bridge_test;
using testing::ExitedWithCode;

uint64_t host_triple(uint64_t x) { return 3 * x; }

// A host function that calls back into the guest: a nested guest call.
void nested_guest_call(ZoCpu *cpu, uint64_t f) {
  uint64_t arg = cpu->r[ZO_RDI];
  zocpu_call(f, 1, &arg);
}

struct Counters {
  uint64_t runs, imports, longjmps;
  static Counters now() {
    return {zo::bridge_counters.translator_runs, zo::bridge_counters.host_imports, zo::bridge_counters.longjmps};
  }
};

// Two copies: one with every twin registered, one left to the interpreter as the oracle.
struct Images {
  Guest c = Guest::place(), interpreted = Guest::place();
  explicit Images(int middle = FX_LJ_MIDDLE) {
    std::vector<FixtureRow> rows;
    for (int fn = 0; fn < FX_COUNT; fn++)
      if (fn != (middle == FX_LJ_MIDDLE ? FX_LJ_MIDDLE_NESTED : FX_LJ_MIDDLE)) rows.push_back(row(c, fn));
    for (const Guest *g : {&c, &interpreted})
      *(uint64_t *)g->at("import_slot") = (uint64_t)(void *)host_triple;
    EXPECT_EQ(load(c, rows, nested_guest_call), tally(rows.size(), rows.size(), 0));
  }
};

TEST(Services, EveryTwinAgreesWithTheInterpreterAndLeavesCThroughTheRightService) {
  Images img;
  const struct {
    const char *name;
    std::vector<uint64_t> args;
    int fn;
    uint64_t entries, runs, imports;  // entries into the twin, translator runs, host-import calls
  } cases[] = {
      {"add_one", {41}, FX_ADD_ONE, 1, 0, 0},
      {"add_two", {5}, FX_ADD_TWO, 1, 0, 0},      // add_one through its filled pointer
      {"call_stub", {7}, FX_CALL_STUB, 1, 0, 1},  // an import stub goes straight to the host
      {"tail_add_one", {9}, FX_TAIL_ADD_ONE, 1, 0, 0},
      {"bail_half", {2}, FX_BAIL_HALF, 1, 1, 0},  // the rest of the function in the translator
      {"step_rcl", {0x8000000000000001ull}, FX_STEP_RCL, 1, 0, 0},
      {"deep_c", {3}, FX_DEEP_C, 4, 4, 0},        // each level a call into the translator
  };
  for (const auto &c : cases) {
    const uint64_t expected = call(img.interpreted.at(c.name), c.args);
    const uint64_t entered = fixture_lib().runs[c.fn];
    const Counters before = Counters::now();
    EXPECT_EQ(call(img.c.at(c.name), c.args), expected) << c.name;
    EXPECT_EQ(fixture_lib().runs[c.fn], entered + c.entries) << c.name;
    EXPECT_EQ(zo::bridge_counters.translator_runs - before.runs, c.runs) << c.name;
    EXPECT_EQ(zo::bridge_counters.host_imports - before.imports, c.imports) << c.name;
    EXPECT_EQ(zo::translator_depth(), 0u) << c.name;
  }
  EXPECT_NE(fixture_lib().slot(FX_ADD_ONE), nullptr);
  EXPECT_EQ(call(img.c.at("call_stub"), {7}), 21u);
}

TEST(Services, TailAndCallEnterRegisteredFunctionsThemselves) {
  Images img;
  const uint64_t before = fixture_lib().runs[FX_ADD_ONE];
  const Counters counters = Counters::now();
  EXPECT_EQ(call(img.c.at("tail_add_one"), {1}), 2u);
  EXPECT_EQ(call(img.c.at("add_two"), {1}), 3u);
  EXPECT_EQ(fixture_lib().runs[FX_ADD_ONE], before + 3);
  EXPECT_EQ(zo::bridge_counters.translator_runs, counters.runs);
}

TEST(Frames, GrowWithoutMovingTheFramesOfActiveRuns) {
  Images img;
  zo::TranslatorFrame *first = zo::translator_frame(0), *last_of_chunk = zo::translator_frame(63);
  // 150 nested translator runs: three chunks of frames.
  EXPECT_EQ(call(img.c.at("deep_c"), {150}), call(img.interpreted.at("deep_c"), {150}));
  EXPECT_GE(zo::bridge_counters.deepest, 151u);
  EXPECT_EQ(zo::translator_frame(0), first);
  EXPECT_EQ(zo::translator_frame(63), last_of_chunk);
  EXPECT_GE(sizeof(zo::TranslatorFrame), sizeof(jmp_buf));
  // Frames never overlap, whatever chunk they fall in.
  for (uint32_t d : {62u, 63u, 64u, 191u, 192u, 447u, 448u}) {
    const uintptr_t a = (uintptr_t)zo::translator_frame(d), b = (uintptr_t)zo::translator_frame(d + 1);
    EXPECT_GE(a > b ? a - b : b - a, sizeof(zo::TranslatorFrame)) << d;
  }
  EXPECT_EQ(zo::translator_depth(), 0u);
}

TEST(GuestLongjmp, AcrossTranslatorFramesReturnsToTheOuterRunsCaller) {
  Images img;
  uint64_t buf[2];
  const uint64_t expected = call(img.interpreted.at("lj_outer"), {(uint64_t)buf, img.interpreted.at("lj_middle")});
  ASSERT_EQ(expected, 43u);
  const Counters before = Counters::now();
  EXPECT_EQ(call(img.c.at("lj_outer"), {(uint64_t)buf, img.c.at("lj_middle")}), expected);
  EXPECT_EQ(zo::bridge_counters.longjmps - before.longjmps, 1u);
  EXPECT_EQ(zo::bridge_counters.translator_runs - before.runs, 2u);
  EXPECT_EQ(fixture_lib().runs[FX_LJ_MIDDLE], 1u);
  EXPECT_EQ(zo::translator_depth(), 0u);
  EXPECT_EQ(zocpu_current_cpu()->depth, 0);
  EXPECT_EQ(call(img.c.at("add_one"), {1}), 2u);  // the thread goes on as before
}

TEST(GuestLongjmp, AcrossANestedGuestCallRestoresTheGuestCallDepth) {
  Images img(FX_LJ_MIDDLE_NESTED);
  uint64_t buf[2];
  const Counters before = Counters::now();
  EXPECT_EQ(call(img.c.at("lj_outer"), {(uint64_t)buf, img.c.at("lj_middle")}), 43u);
  EXPECT_EQ(fixture_lib().runs[FX_LJ_MIDDLE_NESTED], 1u);
  EXPECT_EQ(zo::bridge_counters.longjmps - before.longjmps, 1u);
  EXPECT_EQ(zocpu_current_cpu()->depth, 0);
  EXPECT_EQ(zo::translator_depth(), 0u);
  // The next call is an outermost one again: it returns to the depth-1 marker.
  EXPECT_EQ(call(img.interpreted.at("add_one"), {4}), 5u);
}

TEST(Frames, EachThreadRunsOnFramesOfItsOwn) {
  Images img;
  const uint64_t deep = call(img.interpreted.at("deep_c"), {100});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&] {
      for (int i = 0; i < 20; i++) {
        uint64_t buf[2];
        EXPECT_EQ(call(img.c.at("deep_c"), {100}), deep);
        EXPECT_EQ(call(img.c.at("lj_outer"), {(uint64_t)buf, img.c.at("lj_middle")}), 43u);
        EXPECT_EQ(zo::translator_depth(), 0u);
      }
    });
  for (std::thread &t : threads) t.join();
}

TEST(Services, AStepOfAnUnsupportedInstructionGivesTheInterpretersStop) {
  Images img;
  EXPECT_EXIT(call(img.c.at("step_ud2")), ExitedWithCode(30),
              "STOP: zocpu: unsupported instruction: ud2 at guest 0x[0-9a-f]+ \\(bytes 0f 0b \\)\n  rax=");
}

TEST(Report, PrintsRatesOnlyWhenCallsMoved) {
  zo::ReportState state{zocpu_recomp_calls, zo::bridge_counters.translator_runs};
  char *text = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&text, &size);
  zo::write_report(out, &state, 10.0);  // nothing happened: no line
  fflush(out);
  EXPECT_EQ(size, 0u);
  __atomic_fetch_add(&zocpu_recomp_calls, 4096 * 5, __ATOMIC_RELAXED);
  zo::bridge_counters.translator_runs += 25;
  zo::bridge_counters.host_imports = 7;
  zo::bridge_counters.longjmps = 2;
  zo::bridge_counters.deepest = 9;
  zo::write_report(out, &state, 10.0);
  zo::write_report(out, &state, 10.0);  // unchanged since: nothing more
  fclose(out);
  EXPECT_STREQ(text,
               "Recompiled: 2048 calls/s; 2/s into the translator, 1/s straight to host imports, 2 longjmps to outer "
               "frames, frames up to 9 deep\n");
  EXPECT_EQ(zo::bridge_counters.host_imports, 0u);
  free(text);
}

TEST(ThreadRule, FragmentsOfBothSwitches) {
  const struct {
    const char *name, *threads, *not_threads;
    bool allowed;
  } cases[] = {
      {"GameMain", nullptr, nullptr, true},
      {"RenderThread", "Render", nullptr, true},
      {"AudioThread", "Render", nullptr, false},
      {"AudioThread", "Render,Audio", nullptr, true},
      {"AudioThread", ",,Audio,", nullptr, true},
      {"AudioThread", "", nullptr, false},  // set, but no fragment to match
      {"RenderThread", "Render", "RenderThread", false},
      {"RenderWorker", "Render", "RenderThread", true},
      {"RenderThread", nullptr, "Thread", false},
      {"Main", nullptr, "", true},
      {"", "Render", nullptr, false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(zo::thread_rule_allows(c.name, c.threads, c.not_threads), c.allowed)
        << c.name << " / " << (c.threads ? c.threads : "-") << " / " << (c.not_threads ? c.not_threads : "-");
}

}  // namespace
