// Loading the recompiled library: offset lists, the load's messages, and the hash check that
// refuses functions whose guest bytes changed.
#include <stdio.h>
#include <unistd.h>

#include <regex>

#include "bridge_fixture.h"

namespace {

using namespace bridge_test;

std::vector<uint64_t> parsed(const char *text) {
  zo::OffsetList list;
  zo::parse_offsets(text, strlen(text), &list);
  std::vector<uint64_t> v(list.values, list.values + list.count);
  zo::free_offsets(&list);
  return v;
}

TEST(OffsetLists, NumbersInCNotationWithAnythingBetweenThem) {
  const struct {
    const char *text;
    std::vector<uint64_t> values;
  } cases[] = {
      {"0x1000,0x2000", {0x1000, 0x2000}},
      {"0x2000 0x1000", {0x1000, 0x2000}},
      {"0x1000\n0x2000\n", {0x1000, 0x2000}},
      {"4096; 010 ;0x10", {8, 16, 4096}},
      {"0X1f,0xABC", {0x1f, 0xabc}},
      {"f_1a30 and f_2000", {1, 30, 2000}},  // letters are separators, digits always start a number
      {"0x", {0}},
      {"09", {0, 9}},  // octal stops at 9
      {"99999999999999999999999", {UINT64_MAX}},
      {"", {}},
      {"none, at all", {}},
  };
  for (const auto &c : cases) EXPECT_EQ(parsed(c.text), c.values) << c.text;
}

TEST(OffsetLists, ComeFromTheValueOrTheFileAfterAnAt) {
  char path[] = "/tmp/recomp_offsets_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "0x30\n0x10\n", 10), 10);
  close(fd);
  const std::string at_path = std::string("@") + path;
  const struct {
    const char *value;
    bool set;
    std::vector<uint64_t> values;
    const char *error;
  } cases[] = {
      {nullptr, false, {}, ""},
      {"", false, {}, ""},
      {"0x20,5", true, {5, 0x20}, ""},
      {at_path.c_str(), true, {0x10, 0x30}, ""},
      {"@/nonexistent/list", true, {}, "Recompiled: ZO_RECOMP_OFF: cannot read /nonexistent/list\n"},
  };
  for (const auto &c : cases) {
    if (c.value)
      setenv("ZO_RECOMP_OFF", c.value, 1);
    else
      unsetenv("ZO_RECOMP_OFF");
    testing::internal::CaptureStderr();
    zo::OffsetList list = zo::read_offset_list("ZO_RECOMP_OFF");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error) << (c.value ? c.value : "unset");
    EXPECT_EQ(list.set, c.set) << (c.value ? c.value : "unset");
    EXPECT_EQ(std::vector<uint64_t>(list.values, list.values + list.count), c.values) << (c.value ? c.value : "unset");
    zo::free_offsets(&list);
  }
  unsetenv("ZO_RECOMP_OFF");
  unlink(path);
}

TEST(OffsetLists, OffAndOnlyChooseTheRegisteredRows) {
  char path[] = "/tmp/recomp_off_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  const Guest probe = Guest::place();
  const std::string one = std::to_string(probe.offset("add_one")), two = std::to_string(probe.offset("move_ebx")),
                    tp = std::to_string(probe.offset("read_tp"));
  const struct {
    const char *what;
    std::string off, only, file;
    std::vector<bool> registered;  // add_one, move_ebx, read_tp
    std::string error;
  } cases[] = {
      {"no lists", "", "", "", {true, true, true}, ""},
      {"off, comma", one + "," + two, "", "", {false, false, true}, ""},
      {"off, spaces", one + "  " + two, "", "", {false, false, true}, ""},
      {"off, two lines in a file", "@", "", one + "\n" + two + "\n", {false, false, true}, ""},
      {"only one", "", tp, "", {false, false, true}, ""},
      {"only and off", two, two + "," + tp, "", {false, false, true}, ""},
      {"only without numbers", "", "none", "", {false, false, false}, ""},
      {"only from a missing file", "", "@/nonexistent/only", "", {false, false, false},
       "Recompiled: ZO_RECOMP_ONLY: cannot read /nonexistent/only\n"},
  };
  for (const auto &c : cases) {
    FILE *f = fopen(path, "w");
    fputs(c.file.c_str(), f);
    fclose(f);
    const std::string off = c.off == "@" ? std::string("@") + path : c.off;
    setenv("ZO_RECOMP_OFF", off.c_str(), 1);
    setenv("ZO_RECOMP_ONLY", c.only.c_str(), 1);
    const Guest g = Guest::place();
    testing::internal::CaptureStderr();
    std::string out = load(g, {row(g, FX_ADD_ONE), row(g, FX_MOVE_EBX), row(g, FX_READ_TP)});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error) << c.what;
    size_t n = 0;
    const char *names[] = {"add_one", "move_ebx", "read_tp"};
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(zocpu_recomp_at(g.at(names[i])) != nullptr, c.registered[i]) << c.what << ": " << names[i];
      n += c.registered[i];
    }
    EXPECT_EQ(out, tally(n, 3, 0)) << c.what;
  }
  unsetenv("ZO_RECOMP_OFF");
  unsetenv("ZO_RECOMP_ONLY");
  unlink(path);
}

TEST(Loading, AMissingLibraryOrEntryChangesNothing) {
  const struct {
    const char *path, *error;
  } cases[] = {
      {"/nonexistent/libtarv-recompiled.so", "^Recompiled: /nonexistent/libtarv-recompiled.so: .*No such file"},
      {RECOMP_FIXTURE_NOSYM_LIB, "^Recompiled: " RECOMP_FIXTURE_NOSYM_LIB ": .*zo_recomp_init"},
  };
  void (*const hook)(ZoCpu *) = zocpu_return_hook;
  const uint32_t registered = zocpu_recomp_count;
  for (const auto &c : cases) {
    setenv("ZO_RECOMP_LIB", c.path, 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    zocpu_recomp_load(0x10000);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_search(err, std::regex(c.error))) << err;
    EXPECT_EQ(zocpu_return_hook, hook);
    EXPECT_EQ(zocpu_recomp_count, registered);
  }
  unsetenv("ZO_RECOMP_LIB");
  testing::internal::CaptureStdout();
  zocpu_recomp_load(0x10000);  // unset: nothing at all
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Loading, AnEmptyTableSaysSo) {
  EXPECT_EQ(load(Guest::place(), {}), tally(0, 0, 0));
  EXPECT_EQ(zocpu_return_hook, zo::frame_return_hook);
}

TEST(FunctionHash, AnUnmodifiedImageRegistersEveryRow) {
  const Guest g = Guest::place();
  std::vector<FixtureRow> rows;
  for (int fn = 0; fn < FX_COUNT; fn++)
    if (fn != FX_LJ_MIDDLE_NESTED) rows.push_back(row(g, fn));
  const uint32_t before = zocpu_recomp_count;
  EXPECT_EQ(load(g, rows), tally(rows.size(), rows.size(), 0));
  for (const FixtureRow &r : rows) EXPECT_NE(zocpu_recomp_at(g.base + r.offset), nullptr) << kTwinSymbol[r.fn];
  EXPECT_EQ(zocpu_recomp_count - before, rows.size());
}

TEST(FunctionHash, AReencodedInstructionRefusesExactlyThatFunction) {
  const Guest made_from = Guest::place(), image = Guest::place();
  uint8_t *mov = image.bytes("move_ebx");
  ASSERT_EQ(mov[0], 0x89);
  mov[0] = 0x8b, mov[1] = 0xc3;  // mov eax, ebx in its other encoding
  EXPECT_EQ(load(image, {row(made_from, FX_ADD_ONE), row(made_from, FX_MOVE_EBX), row(made_from, FX_READ_TP)}),
            tally(2, 3, 1));
  EXPECT_EQ(zocpu_recomp_at(image.at("move_ebx")), nullptr);
  EXPECT_NE(zocpu_recomp_at(image.at("add_one")), nullptr);
  EXPECT_NE(zocpu_recomp_at(image.at("read_tp")), nullptr);
  // The refused function runs as guest code, with its result.
  zocpu_current_cpu()->r[ZO_RBX] = 0x1234567890abcdefull;
  EXPECT_EQ(call(image.at("move_ebx")), 0x90abcdefull);
  EXPECT_EQ(fixture_lib().runs[FX_MOVE_EBX], 0u);
  EXPECT_EQ(call(image.at("add_one"), {41}), 42u);
  EXPECT_EQ(fixture_lib().runs[FX_ADD_ONE], 1u);
}

TEST(FunctionHash, AReencodedThreadPointerLoadStillMatches) {
  const Guest made_from = Guest::place(), image = Guest::place();
  // mov rax, fs:[0] becomes mov rax, gs:[0x10], the same length.
  const uint8_t gs_form[] = {0x65, 0x48, 0x8b, 0x04, 0x25, 0x10, 0, 0, 0};
  ASSERT_EQ(image.bytes("read_tp")[0], 0x64);
  memcpy(image.bytes("read_tp"), gs_form, sizeof gs_form);
  EXPECT_EQ(load(image, {row(made_from, FX_READ_TP)}), tally(1, 1, 0));
  // C reads the thread pointer; the interpreter's fs:[0] load agrees when TCB word 0 is its address.
  static uint64_t tcb[4];
  tcb[0] = (uint64_t)tcb;
  zocpu_set_thread_pointer((uint64_t)tcb);
  const uint64_t interpreted = call(made_from.at("read_tp"));
  EXPECT_EQ(call(image.at("read_tp")), interpreted);
  EXPECT_EQ(interpreted, (uint64_t)tcb);
  EXPECT_EQ(fixture_lib().runs[FX_READ_TP], 1u);
}

TEST(FunctionHash, ALibraryForAnotherImageRefusesEveryRowUnread) {
  const Guest made_from = Guest::place();
  std::vector<uint8_t> other(recomp_bridge_guest_mem_size, 0xcc);
  const Guest image{place_guest(other.data(), other.size(), other.size())};
  std::vector<FixtureRow> rows = {row(made_from, FX_ADD_ONE), row(made_from, FX_ADD_TWO), row(made_from, FX_DEEP_C)};
  // Rows past the loaded image, as a library for a larger image has them: never hashed.
  rows.push_back({1ull << 40, 64, 0, FX_ADD_ONE, 1});
  rows.push_back({0, ~0ull, 0, FX_ADD_ONE, 1});
  const uint32_t before = zocpu_recomp_count;
  EXPECT_EQ(load(image, rows), tally(0, 5, 5));
  EXPECT_EQ(zocpu_recomp_count, before);
  for (const FixtureRow &r : rows) EXPECT_EQ(zocpu_recomp_at(image.base + r.offset), nullptr);
}

}  // namespace
