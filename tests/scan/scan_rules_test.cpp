// The scanner's rules on an assembled fixture whose every function shows one rule.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "scan_harness.h"
#include "scan_rules_syms.h"

namespace {

using namespace scan_rules;

struct FunctionRow {
  uint64_t start, size, instructions, undecodable;
};

std::string hex(uint64_t v) {
  char buf[32];
  snprintf(buf, sizeof buf, "%#llx", (unsigned long long)v);
  return buf;
}

// What the fixture must give without POINTERS, in ascending order of start.
const FunctionRow EXPECTED_FUNCTIONS[] = {
    {u_main, u_main_end - u_main, 25, 0},
    {u_jumps, u_jumps_end - u_jumps, 3, 0},
    {u_other, u_other_end - u_other, 4, 0},
    {d_after, d_after_end - d_after, 2, 0},            // the byte just past u_other
    {u_bad, u_bad_end - u_bad, 2, 1},                  // one undecodable byte counted
    {d_limit, u_next - d_limit, 2, 0},                 // stops at the known u_next
    {u_next, u_next_end - u_next, 1, 0},
    {d_a, d_b - d_a, 2, 0},                            // stops at d_b, new in the same round
    {d_b, d_b_end - d_b, 2, 0},
    {d_bad_later, d_bad_later_end - d_bad_later, 1, 0},  // keeps what came before the bad byte
    {d_cond, d_cond_end - d_cond, 5, 0},               // both sides of the conditional branch
    {d_jmpin, d_jmpin_end - d_jmpin, 2, 1},            // the jumped-over gap is included
    {d_called, d_called_end - d_called, 2, 0},
    {d_second, d_second_end - d_second, 2, 0},         // found in round 2
    {d_jumped, d_jumped_end - d_jumped, 2, 0},
    {d_lea, d_lea_end - d_lea, 2, 0},
    {d_tail, d_tail_end - d_tail, 2, 0},               // ends with the executable range
};

struct ScanRules : testing::Test {
  std::string dir = make_temp_dir();
  std::string elf = fixture_path("scan_rules.elf");
};

void expect_functions(const std::string& path, std::vector<FunctionRow> want) {
  auto rows = read_number_table(path);
  ASSERT_EQ(rows.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    SCOPED_TRACE("row " + std::to_string(i) + " at " + hex(want[i].start));
    EXPECT_EQ(rows[i], (std::vector<uint64_t>{want[i].start, want[i].size, want[i].instructions,
                                               want[i].undecodable}));
  }
}

uint64_t total_instructions(const std::vector<FunctionRow>& rows) {
  uint64_t n = 0;
  for (const FunctionRow& r : rows) n += r.instructions;
  return n;
}

TEST_F(ScanRules, FindsUnwindAndDiscoveredFunctionsWithTheirLimits) {
  ScanResult r = run_scan({elf, dir});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<FunctionRow> want(std::begin(EXPECTED_FUNCTIONS), std::end(EXPECTED_FUNCTIONS));
  expect_functions(dir + "/functions.tsv", want);
  EXPECT_EQ(r.err, "round 1: 11 new functions\nround 2: 1 new functions\n");
  EXPECT_EQ(r.out, "17 functions (5 from the unwind tables), " +
                       std::to_string(total_instructions(want)) +
                       " instructions, 13 direct calls, 4 string references\n");
}

TEST_F(ScanRules, ListsCallsOutwardJumpsAndSlots) {
  ASSERT_EQ(run_scan({elf, dir}).status, 0);
  // The jmp back inside u_main gives no row; the tail jump to d_jumped does.
  std::vector<std::vector<uint64_t>> calls = {
      {u_main, d_called}, {u_main, d_limit},     {u_main, d_a},         {u_main, d_b},
      {u_main, d_bad_first}, {u_main, d_bad_later}, {u_main, d_cond},  {u_main, d_jmpin},
      {u_main, d_tail},   {u_main, d_jumped},    {u_jumps, u_other + 1}, {u_jumps, u_other_end},
      {d_called, d_second}};
  EXPECT_EQ(read_number_table(dir + "/calls.tsv"), calls);
  std::vector<std::vector<uint64_t>> slots = {{u_main, slot_call}, {u_main, slot_jmp}};
  EXPECT_EQ(read_number_table(dir + "/slots.tsv"), slots);
  const char* const headers[][2] = {{"functions.tsv", "address\tsize\tinstructions\tundecodable\n"},
                                     {"calls.tsv", "caller\tcallee\n"},
                                     {"slots.tsv", "caller\tslot\n"},
                                     {"strings.tsv", "function\taddress\tstring\n"}};
  for (auto& h : headers) {
    std::string text = read_file_text(dir + "/" + h[0]);
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), h[1]);
  }
}

TEST_F(ScanRules, ListsStringsOfFourTo4096CharactersEscaped) {
  ASSERT_EQ(run_scan({elf, dir}).status, 0);
  // Not listed: str3 (3 characters), str4097 (too long), str_esc_byte (holds 0x1b), d_lea (code).
  std::string want = "function\taddress\tstring\n" + hex(u_main) + "\t" + hex(str4) + "\tabcd\n" +
                     hex(u_main) + "\t" + hex(str4096) + "\t" + std::string(4096, 'x') + "\n" +
                     hex(u_main) + "\t" + hex(str_escapes) + "\ta\\tb\\\\c\\r\\nd\n" +
                     hex(d_second) + "\t" + hex(str4) + "\tabcd\n";
  EXPECT_EQ(read_file_text(dir + "/strings.tsv"), want);
}

TEST_F(ScanRules, PointersAddCandidatesInsideTheExecutableRangeOnly) {
  std::string pointers = dir + "/pointers.txt";
  std::string lines = hex(p_only) + "\n" + std::to_string(p_only) + " same candidate\n" +
                      hex(str4) + "\n" +       // outside the executable range
                      "garbage\n" +             // reads as 0, outside too
                      std::string(63, ' ') + hex(p_tail) + "\n" +  // tail of an overlong line
                      "-1";
  write_file_bytes(pointers, std::vector<uint8_t>(lines.begin(), lines.end()));
  ScanResult r = run_scan({elf, dir, pointers});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<FunctionRow> want(std::begin(EXPECTED_FUNCTIONS), std::end(EXPECTED_FUNCTIONS));
  want.insert(want.end() - 1, {p_only, p_only_end - p_only, 2, 0});
  expect_functions(dir + "/functions.tsv", want);
  EXPECT_EQ(r.err, "round 1: 12 new functions\nround 2: 1 new functions\n");
  EXPECT_EQ(r.out.substr(0, 40), "18 functions (5 from the unwind tables),");
}

TEST_F(ScanRules, TablesAreRewrittenOnEveryRun) {
  std::string stale = dir + "/calls.tsv";
  write_file_bytes(stale, std::vector<uint8_t>(100000, 'z'));
  ASSERT_EQ(run_scan({elf, dir}).status, 0);
  EXPECT_EQ(read_number_table(stale).size(), 13u);
}

}  // namespace
