// The recompiler's command line as a table of cases: argument lists, @ files, file names,
// duplicates, the setjmp and import-stub rules, snippets, and the exit status with its message.
// Each case runs the tool's main in a child process.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver.h"

namespace {

// The rows serve several tests. 0x1ffff and 0x20000 lie on either side of the 128 KiB boundary
// where the output moves to a new file, 0x1100 is the target named in imports.tsv, and 0x3000 has
// size 0, which the tool refuses as not listed. Changing a row changes the instruction counts the
// cases expect.
const char *const kFunctionsTsv =
    "address\tsize\tinstructions\tundecodable\n"
    "0x1000\t6\t2\t0\n0x1010\t6\t2\t0\n0x1020\t2\t1\t0\n0x1030\t2\t1\t0\n0x1040\t3\t2\t0\n"
    "0x1100\t6\t1\t0\n0x2000\t40\t4\t0\n0x1ffff\t1\t1\t0\n0x20000\t3\t2\t0\n0x3000\t0\t0\t0\n";

// A file that cannot be opened gives an empty string, so a missing output shows up as a failed
// search in the caller.
std::string read(const std::string &path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The temporary stream is closed at the end of the statement, so the text is on disk before a
// child process reads it.
void write(const std::string &path, const std::string &text) { std::ofstream(path) << text; }
bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// One run of the tool: what it is given and what it must leave. For imports and calls, null means
// the file is absent while "" creates an empty one, and the tool reports a missing imports.tsv on
// stderr.
struct Case {
  const char *name;
  std::vector<std::string> args;  // after the program name; $D is the case's directory, $E the ELF
  const char *imports;            // imports.tsv, or null for none
  const char *calls;              // calls.tsv, or null
  int status;
  // Searched for within the child's stderr; an empty pattern accepts whatever was printed.
  const char *stderr_regex;
  const char *stdout_contains;    // or null
  // Written relative to the case's directory, as in "out/x.c": the test puts the directory in
  // front and does not expand $D here.
  std::vector<std::string> files;  // that must exist afterwards ($D/...)
};

// Replaces markers anywhere in the argument, so "@$D/list" becomes "@" plus the full path. The
// search restarts from the beginning after a replacement, so neither replacement text may contain
// its own marker, or the loop would not end.
std::string expand(std::string s, const std::string &dir) {
  for (size_t p; (p = s.find("$D")) != std::string::npos;) s.replace(p, 2, dir);
  for (size_t p; (p = s.find("$E")) != std::string::npos;) s.replace(p, 2, RECOMP_CASES_ELF);
  return s;
}

// Runs the tool in the child with its standard output sent to $D/stdout.txt.
[[noreturn]] void run_tool(const std::string &dir, const std::vector<std::string> &args) {
  // Status 99 is expected by no case, so a failed redirection cannot pass for a result of the
  // tool. Stderr is left alone because the death test matches it.
  if (!freopen((dir + "/stdout.txt").c_str(), "w", stdout)) _exit(99);
  // Owns the characters that argv points to. It must not grow once the pointers are taken, since
  // reallocation would leave them dangling.
  std::vector<std::string> owned{"tarv-aot-recomp"};
  for (const std::string &a : args) owned.push_back(expand(a, dir));
  std::vector<char *> argv;
  for (std::string &a : owned) argv.push_back(a.data());
  // Keeps the C convention that argv[argc] is null; argc itself is taken from owned and does not
  // count this entry.
  argv.push_back(nullptr);
  const int status = recomp::run_main((int)owned.size(), argv.data());
  // _exit does not flush stdio, so without this call buffered output could be missing from
  // stdout.txt. _exit also keeps the child from running the test program's exit handlers.
  fflush(nullptr);
  _exit(status);
}

std::string case_dir(const char *name) {
  std::string dir = std::string(TARV_BINARY_DIR) + "/tests/recomp/cli/" + name;
  // Removing the old directory first keeps outputs of an earlier run from satisfying the check
  // that files exist. The out directory is made here because the cases write into it.
  std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "/out'";
  EXPECT_EQ(system(cmd.c_str()), 0);
  return dir;
}

// Status 2 means wrong arguments, 1 an input or output that failed, 0 success. In span_boundary,
// 0x1ffff divided by 0x20000 is 0 and 131072 divided by it is 1, hence x_00000.c and x_00001.c. In
// duplicates_and_list, 0x1000 and 4096 are the same offset, so one function with 2 instructions
// remains. In functions_tsv_as_list, ten rows lose the size-0 one and then the memcpy stub at
// 0x1100, leaving 8.
const Case kCases[] = {
    {"no_arguments", {}, nullptr, nullptr, 2, "usage: .* ELF FUNCTIONS_TSV OUT.c OFFSET", nullptr, {}},
    {"no_offset", {"$E", "$D/functions.tsv", "$D/out/x.c"}, nullptr, nullptr, 2, "usage: ", nullptr, {}},
    {"snippets_two_arguments", {"--snippets", "$D/in"}, nullptr, nullptr, 2, "usage: ", nullptr, {}},
    {"not_a_number", {"$E", "$D/functions.tsv", "$D/out/x.c", "12abc"}, nullptr, nullptr, 2, "12abc: not an offset", nullptr, {}},
    {"missing_elf", {"$D/none.elf", "$D/functions.tsv", "$D/out/x.c", "0x1000"}, nullptr, nullptr, 1,
     "none.elf: No such file or directory", nullptr, {}},
    {"not_an_elf", {"$D/functions.tsv", "$D/functions.tsv", "$D/out/x.c", "0x1000"}, nullptr, nullptr, 1,
     "not an ELF64 little-endian file", nullptr, {}},
    {"truncated_program_headers", {"$D/bad.elf", "$D/functions.tsv", "$D/out/x.c", "0x1000"}, nullptr, nullptr, 1,
     "bad.elf: program headers lie outside the file", nullptr, {}},
    {"truncated_segment", {"$D/bad.elf", "$D/functions.tsv", "$D/out/x.c", "0x1000"}, nullptr, nullptr, 1,
     "bad.elf: program header [0-9]+: segment data lies outside the file", nullptr, {}},
    {"missing_functions_tsv", {"$E", "$D/nothing.tsv", "$D/out/x.c", "0x1000"}, nullptr, nullptr, 1,
     "nothing.tsv: No such file or directory", nullptr, {}},
    {"offset_not_listed", {"$E", "$D/functions.tsv", "$D/out/x.c", "0x1004"}, "", nullptr, 1,
     "0x1004: not in .*functions.tsv", nullptr, {}},
    {"past_the_image", {"$E", "$D/big.tsv", "$D/out/x.c", "0x20000"}, "", nullptr, 1, "0x20000: 16777216 bytes reach past the image",
     nullptr, {}},
    {"offset_of_size_zero", {"$E", "$D/functions.tsv", "$D/out/x.c", "0x3000"}, "", nullptr, 1, "0x3000: not in", nullptr, {}},
    {"missing_list", {"$E", "$D/functions.tsv", "$D/out/x.c", "@$D/nolist"}, "", nullptr, 1, "nolist: No such file", nullptr, {}},
    {"no_imports", {"$E", "$D/functions.tsv", "$D/out/x.c", "0x1000"}, nullptr, nullptr, 0,
     "imports.tsv: none \\(functions that call setjmp are not known\\)", "1 functions, 2 instructions: 2 in C (100%)",
     {"out/x.c", "out/x_00000.c"}},
    {"span_boundary", {"$E", "$D/functions.tsv", "$D/out/x.c", "0x1ffff", "131072"}, "", nullptr, 0, "",
     "2 functions, 3 instructions", {"out/x_00000.c", "out/x_00001.c", "out/x.c"}},
    {"stem_without_dot_c", {"$E", "$D/functions.tsv", "$D/out/x", "0x1000"}, "", nullptr, 0, "", "; 1 files",
     {"out/x", "out/x_00000.c"}},
    {"duplicates_and_list", {"$E", "$D/functions.tsv", "$D/out/x.c", "0x1000", "4096", "@$D/list"}, "", nullptr, 0, "",
     "1 functions, 2 instructions", {}},
    {"functions_tsv_as_list", {"$E", "$D/functions.tsv", "$D/out/x.c", "@$D/all.tsv"}, "1100\tmemcpy\n", nullptr, 0, "",
     "8 functions", {}},
    {"setjmp_callers_left_out", {"$E", "$D/functions.tsv", "$D/out/x.c", "0x1010", "0x1000", "0x1010"},
     "1100\t__sigsetjmp\n", "caller\tcallee\n0x1010\t0x1100\n", 0, "", "1 functions call setjmp: left to the translator", {}},
    {"import_stub_left_out", {"$E", "$D/functions.tsv", "$D/out/x.c", "0x1100", "0x1000"}, "1100\tmemcpy\n", nullptr, 0, "",
     "1 import stubs: left to the translator", {}},
    {"snippets", {"--snippets", "$D/in", "$D/out/s.c"}, nullptr, nullptr, 0, "",
     "2 instructions translated natively (of 5 lines)", {"out/s.c"}},
    {"snippets_unwritable_out", {"--snippets", "$D/in", "$D/missing/dir/s.c"}, nullptr, nullptr, 1,
     "missing/dir/s.c: No such file or directory", nullptr, {}},
    {"unwritable_function_file", {"$E", "$D/functions.tsv", "$D/missing/x.c", "0x1000"}, "", nullptr, 1,
     "missing/x_00000.c: No such file or directory", nullptr, {}},
};

}  // namespace

class RecompCommandLine : public testing::TestWithParam<Case> {};

// The parent writes the inputs, the child runs the tool and exits, and then the parent reads what
// the child left on disk. Nothing the child changes in memory comes back.
TEST_P(RecompCommandLine, ExitStatusMessagesAndFiles) {
  // The fast style forks at the statement and runs it there. The threadsafe style would run the
  // test body again in the child, including case_dir, which empties the directory.
  GTEST_FLAG_SET(death_test_style, "fast");
  const Case &c = GetParam();
  const std::string dir = case_dir(c.name);
  write(dir + "/functions.tsv", kFunctionsTsv);
  write(dir + "/all.tsv", kFunctionsTsv);
  // The size is 16 MiB, so a function starting at 0x20000 ends far outside the fixture's image.
  write(dir + "/big.tsv", "address\tsize\n0x20000\t16777216\n");
  // Holds a comment, a blank line and the same offset in hexadecimal and decimal, so reading it
  // must skip the first two and merge the others.
  write(dir + "/list", "# offsets\n0x1000\n\n4096\n");
  // The blank fourth line counts towards the "of 5 lines" that the snippets case expects.
  write(dir + "/in", "90\nc3\n4801d890\n\n31c0\n");
  if (c.imports) write(dir + "/imports.tsv", c.imports);
  if (c.calls) write(dir + "/calls.tsv", c.calls);
  // functions_tsv_as_list lists a size-0 function too: keep the list to the real ones.
  if (std::string(c.name) == "functions_tsv_as_list")
    write(dir + "/all.tsv", std::string(kFunctionsTsv).substr(0, std::string(kFunctionsTsv).find("0x3000")));
  // A copy of the fixture cut inside its program headers, or just after them.
  const std::string name = c.name;
  // Both fields come from the ELF64 header: the program header offset is at byte 32 and their
  // number at byte 56, with 56 bytes per header. With an offset of 64 and 2 headers, the first
  // case keeps 84 bytes and ends inside the first header; the second keeps 64 + 112 = 176 bytes,
  // so the headers are whole but the segment data is cut off.
  if (name == "truncated_program_headers" || name == "truncated_segment") {
    std::string elf = read(RECOMP_CASES_ELF);
    uint64_t phoff;
    uint16_t phnum;
    memcpy(&phoff, elf.data() + 32, 8);
    memcpy(&phnum, elf.data() + 56, 2);
    write(dir + "/bad.elf", elf.substr(0, name == "truncated_segment" ? phoff + 56ull * phnum : phoff + 20));
  }
  // Checks status and stderr together, and returns after the child has ended, so the files read
  // below are complete.
  EXPECT_EXIT(run_tool(dir, c.args), testing::ExitedWithCode(c.status), c.stderr_regex);
  if (c.stdout_contains) {
    EXPECT_NE(read(dir + "/stdout.txt").find(c.stdout_contains), std::string::npos) << read(dir + "/stdout.txt");
  }
  for (const std::string &f : c.files) EXPECT_TRUE(exists(dir + "/" + f)) << f;
}

// The case name becomes part of the test name, so names must be unique and consist of letters,
// digits and underscores. It also names the case's directory.
INSTANTIATE_TEST_SUITE_P(Cases, RecompCommandLine, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// One table row per requested function, ascending, with the run time's hash.
TEST(RecompOutput, TableRowsAscendingOnceEach) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string dir = case_dir("table_rows");
  write(dir + "/functions.tsv", kFunctionsTsv);
  write(dir + "/imports.tsv", "");
  EXPECT_EXIT(run_tool(dir, {"$E", "$D/functions.tsv", "$D/out/t.c", "0x20000", "0x1000", "0x1ffff", "0x1000"}),
              testing::ExitedWithCode(0), "");
  const std::string table = read(dir + "/out/t.c");
  // The patterns stop at the start of the hash, so they fix offset, size and order but not the
  // hash value.
  const size_t a = table.find("{0x1000, 6, 0x"), b = table.find("{0x1ffff, 1, 0x"), c = table.find("{0x20000, 3, 0x");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(c, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  // Starting one character past the first match finds a second row for 0x1000, which was requested
  // twice.
  EXPECT_EQ(table.find("{0x1000", a + 1), std::string::npos);
  EXPECT_NE(table.find("__attribute__((visibility(\"default\"))) const RcFunction *zo_recomp_init"), std::string::npos);
}

// A branch with an F2/F3 prefix the processor ignores is the plain branch in C, not a step.
TEST(RecompOutput, RepzAndBndRetAreTranslatedAsRet) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string dir = case_dir("ignored_prefixes");
  write(dir + "/functions.tsv", kFunctionsTsv);
  write(dir + "/imports.tsv", "");
  EXPECT_EXIT(run_tool(dir, {"$E", "$D/functions.tsv", "$D/out/p.c", "0x1020", "0x1030", "0x1040"}),
              testing::ExitedWithCode(0), "");
  const std::string c = read(dir + "/out/p_00000.c");
  // No call of the step function may appear, so the three functions, with 1 + 1 + 2 instructions,
  // are entirely in C.
  EXPECT_EQ(c.find("rc->step"), std::string::npos) << c;
  EXPECT_NE(c.find("rc_xchg("), std::string::npos);  // memory xchg goes through the header's helper
  EXPECT_NE(read(dir + "/stdout.txt").find("3 functions, 4 instructions: 4 in C (100%)"), std::string::npos);
}

// The same inputs give the same bytes (the output depends on nothing but the inputs).
TEST(RecompOutput, OutputIsDeterministic) {
  GTEST_FLAG_SET(death_test_style, "fast");
  std::string first;
  for (const char *name : {"determinism_1", "determinism_2"}) {
    const std::string dir = case_dir(name);
    write(dir + "/functions.tsv", kFunctionsTsv);
    write(dir + "/imports.tsv", "1100\tmemcpy\n");
    // Used as a list, the whole table includes 0x3000 with size 0, so this run must end with
    // status 1. The successful run follows in the same directory.
    EXPECT_EXIT(run_tool(dir, {"$E", "$D/functions.tsv", "out/d.c", "@$D/functions.tsv"}), testing::ExitedWithCode(1),
                "0x3000: not in");
    // The offsets fall on both sides of 0x20000, so the comparison covers two function files as
    // well as the table.
    EXPECT_EXIT(run_tool(dir, {"$E", "$D/functions.tsv", "$D/out/d.c", "0x1000", "0x1010", "0x1ffff", "0x20000"}),
                testing::ExitedWithCode(0), "");
    // The two runs use different directories, so a path copied into the output would also make the
    // texts differ.
    const std::string text = read(dir + "/out/d.c") + read(dir + "/out/d_00000.c") + read(dir + "/out/d_00001.c");
    if (first.empty()) first = text;
    else EXPECT_EQ(text, first);
  }
}

// A table that no compare bounds is followed only when TARV_AOT_GUARDED_TABLES allows it, and then
// with the full-width guard: its end is the function's end.
TEST(RecompOutput, UnboundedTablesOnlyWithGuardedTables) {
  GTEST_FLAG_SET(death_test_style, "fast");
  for (bool guarded : {false, true}) {
    const std::string dir = case_dir(guarded ? "guarded_table" : "unguarded_table");
    write(dir + "/functions.tsv", kFunctionsTsv);
    write(dir + "/imports.tsv", "");
    // Set in the parent because the forked child inherits the environment. It is removed after the
    // run so that later tests do not see it.
    if (guarded) setenv("TARV_AOT_GUARDED_TABLES", "1", 1);
    EXPECT_EXIT(run_tool(dir, {"$E", "$D/functions.tsv", "$D/out/g.c", "0x2000"}), testing::ExitedWithCode(0), "");
    unsetenv("TARV_AOT_GUARDED_TABLES");
    const std::string c = read(dir + "/out/g_00000.c");
    // Comparing with guarded checks both directions: the text must appear with the variable set
    // and be absent without it. The guard lets index values 0 and 1 through and tests the full
    // register, so high bits cannot slip past it.
    EXPECT_EQ(c.find("if (r[7] >= 2ull)") != std::string::npos, guarded) << c;
    EXPECT_EQ(c.find("case 0x2016: goto L_2016;") != std::string::npos, guarded) << c;
  }
}

// Import names reach the C only as comments, with nothing that could close one.
TEST(RecompOutput, ImportNamesCannotEndTheirComment) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string dir = case_dir("import_names");
  write(dir + "/functions.tsv", kFunctionsTsv);
  write(dir + "/imports.tsv", "1100\tevil*/system(\"x\");/*\n");
  EXPECT_EXIT(run_tool(dir, {"$E", "$D/functions.tsv", "$D/out/n.c", "0x1010"}), testing::ExitedWithCode(0), "");
  const std::string c = read(dir + "/out/n_00000.c");
  EXPECT_NE(c.find("/* evil??system??x????? */ { const uint64_t t = B + 0x1100ull;"), std::string::npos) << c;
}
