// The scanner on real executables that nobody here wrote: structural facts that must hold for
// any scan, and recall of the exported functions that nm lists.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "scan_harness.h"

namespace {

struct Segment {
  uint64_t vaddr, filesz, memsz;
  bool exec;
};

std::string command_output(const std::string& cmd) {
  std::string s;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return s;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) s.append(buf, n);
  pclose(p);
  return s;
}

// The LOAD segments as readelf lists them.
std::vector<Segment> readelf_segments(const std::string& path) {
  std::vector<Segment> segs;
  std::istringstream in(command_output("readelf -lW '" + path + "'"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string type, off, va, pa, fs, ms;
    if (!(ls >> type) || type != "LOAD") continue;
    ls >> off >> va >> pa >> fs >> ms;
    std::string rest;
    std::getline(ls, rest);
    segs.push_back({strtoull(va.c_str(), nullptr, 16), strtoull(fs.c_str(), nullptr, 16),
                    strtoull(ms.c_str(), nullptr, 16), rest.find('E') != std::string::npos});
  }
  return segs;
}

// Exported function symbols (nm type T or t) by address, with one name for each.
std::vector<std::pair<uint64_t, std::string>> exported_functions(const std::string& path) {
  std::vector<std::pair<uint64_t, std::string>> syms;
  std::set<uint64_t> seen;
  std::istringstream in(command_output("nm -D --defined-only '" + path + "'"));
  std::string addr, type, name;
  while (in >> addr >> type >> name) {
    uint64_t a = strtoull(addr.c_str(), nullptr, 16);
    if ((type == "T" || type == "t") && seen.insert(a).second) syms.push_back({a, name});
  }
  return syms;
}

bool in_any(const std::vector<Segment>& segs, uint64_t a, bool file_backed) {
  for (const Segment& s : segs) {
    if (a >= s.vaddr && a - s.vaddr < (file_backed ? s.filesz : s.memsz)) return true;
  }
  return false;
}

uint64_t summary_field(const std::string& out, const std::string& after_word) {
  size_t at = out.find(after_word);
  if (at == std::string::npos) return ~0ull;
  size_t begin = out.rfind(' ', at - 2);
  begin = begin == std::string::npos ? 0 : begin + 1;
  if (after_word == " functions (") begin = 0;
  return strtoull(out.c_str() + begin, nullptr, 10);
}

// data_in_exec_segment: the file's read-only data shares the executable segment, so discovery
// decodes data reached through lea as code, and such code may name slots anywhere.
void check_real_executable(const std::string& path, double min_recall, bool data_in_exec_segment) {
  std::string dir = make_temp_dir();
  ScanResult r = run_scan({path, dir});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<Segment> segs = readelf_segments(path);
  ASSERT_FALSE(segs.empty()) << "readelf gave no segments";
  uint64_t exec_lo = 0, exec_hi = 0;
  for (const Segment& s : segs) {
    if (s.exec) exec_lo = s.vaddr, exec_hi = s.vaddr + s.filesz;
  }
  auto in_exec = [&](uint64_t a) { return a >= exec_lo && a < exec_hi; };

  auto fns = read_number_table(dir + "/functions.tsv");
  std::set<uint64_t> starts;
  uint64_t prev = 0, instructions = 0;
  for (const auto& f : fns) {
    ASSERT_EQ(f.size(), 4u);
    EXPECT_TRUE(in_exec(f[0])) << std::hex << f[0];
    EXPECT_LE(f[0] + f[1], exec_hi) << std::hex << f[0];
    EXPECT_GE(f[0], prev) << "functions.tsv not sorted";
    EXPECT_LE(f[2] + f[3], f[1] + (f[1] == 0)) << "more instructions than bytes at " << f[0];
    prev = f[0];
    instructions += f[2];
    starts.insert(f[0]);
  }
  // Rows of every table belong to a listed function and come in ascending order of it.
  auto check_rows = [&](const char* table) {
    auto rows = read_number_table(dir + "/" + table);
    uint64_t last = 0;
    for (const auto& row : rows) {
      EXPECT_TRUE(starts.count(row[0])) << table << " row of an unlisted function " << row[0];
      EXPECT_GE(row[0], last) << table << " not sorted";
      last = row[0];
    }
    return rows;
  };
  uint64_t calls = check_rows("calls.tsv").size();
  size_t slots_outside = 0;
  for (const auto& row : check_rows("slots.tsv")) slots_outside += !in_any(segs, row[1], false);
  auto string_rows = check_rows("strings.tsv");
  for (const auto& row : string_rows) {
    EXPECT_TRUE(in_any(segs, row[1], true)) << "string at " << std::hex << row[1];
  }
  uint64_t strings = string_rows.size();
  if (data_in_exec_segment) {
    printf("%s: %zu slot rows outside every segment\n", path.c_str(), slots_outside);
  } else {
    EXPECT_EQ(slots_outside, 0u);
  }
  EXPECT_GE(summary_field(r.out, " functions ("), fns.size());
  EXPECT_EQ(summary_field(r.out, " instructions,"), instructions);
  EXPECT_EQ(summary_field(r.out, " direct calls,"), calls);
  EXPECT_EQ(summary_field(r.out, " string references"), strings);

  auto syms = exported_functions(path);
  ASSERT_FALSE(syms.empty()) << "nm listed no functions";
  std::string misses;
  size_t found = 0;
  for (const auto& [addr, name] : syms) {
    if (starts.count(addr)) {
      found++;
    } else if (misses.size() < 4000) {
      char buf[64];
      snprintf(buf, sizeof buf, "%#llx ", (unsigned long long)addr);
      misses += std::string("  missed ") + buf + name + "\n";
    }
  }
  double recall = double(found) / double(syms.size());
  printf("%s: %zu functions listed, recall %zu/%zu = %.4f\n%s", path.c_str(), fns.size(), found,
         syms.size(), recall, misses.c_str());
  EXPECT_GE(recall, min_recall) << misses;
}

std::string resolved(const char* path) {
  char buf[PATH_MAX];
  return realpath(path, buf) ? std::string(buf) : std::string();
}

void check_if_present(const char* path, bool data_in_exec_segment = false) {
  std::string real = resolved(path);
  if (real.empty()) GTEST_SKIP() << path << " is not on this machine";
  check_real_executable(real, 0.99, data_in_exec_segment);
}

TEST(ScanRealExecutables, Zlib) { check_if_present("/usr/lib/x86_64-linux-gnu/libz.so.1"); }
TEST(ScanRealExecutables, Libcrypto) { check_if_present("/usr/lib/x86_64-linux-gnu/libcrypto.so.3"); }
TEST(ScanRealExecutables, Python3) { check_if_present("/usr/bin/python3"); }

// 117 MB: run where the scan takes seconds (not under the sanitizers or the emulator).
TEST(ScanRealExecutables, LibLLVM15) {
  if (!SCAN_BIG_LIBRARIES) GTEST_SKIP() << "big library left to the native build";
  check_if_present("/usr/lib/x86_64-linux-gnu/libLLVM-15.so.1", true);
}

}  // namespace
