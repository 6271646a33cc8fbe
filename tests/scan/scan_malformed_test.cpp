// Truncated and corrupted files never crash the scanner or read outside the file (the asan
// preset checks the reads); the kept fuzz corpus runs as regression inputs.
#include <gtest/gtest.h>

#include <dirent.h>

#include <random>
#include <string>

#include "elf_writer.h"
#include "scan.h"
#include "scan_harness.h"

namespace {

FILE* sink() {
  static FILE* f = fopen("/dev/null", "w");
  return f;
}

std::string drain(FILE* f) {
  std::string s;
  rewind(f);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

// The four tables as one text, written with or without the first pass's cache.
std::string tables_text(const ScanImage* img, const std::vector<ScanFunction>& fns,
                        const ScanLinearCache* cache) {
  FILE* f = tmpfile();
  FILE* const streams[SCAN_T_COUNT] = {f, f, f, f};
  ScanTotals totals;
  scan_write_table_streams(img, fns, streams, &totals, cache);
  return drain(f);
}

// The tool's steps on a file image held in a buffer of exactly its size; the tables written
// from the cache must equal those decoded afresh.
ScanStatus scan_buffer(const std::vector<uint8_t>& file) {
  std::vector<uint8_t> exact(file);
  exact.shrink_to_fit();
  ScanImage img;
  img.data = exact.data();
  img.size = exact.size();
  ScanStatus st = scan_read_program_headers(&img);
  if (st != SCAN_OK) return st;
  std::vector<ScanFunction> fns;
  uint8_t bad[3];
  st = scan_read_unwind_table(&img, &fns, bad);
  if (st != SCAN_OK) return st;
  ScanLinearCache cache;
  scan_discover(&img, &fns, fns.size(), nullptr, sink(), &cache);
  EXPECT_EQ(tables_text(&img, fns, &cache), tables_text(&img, fns, nullptr));
  return SCAN_OK;
}

bool one_line(const std::string& s) { return s.empty() || s.find('\n') == s.size() - 1; }

TEST(ScanMalformed, EveryPrefixOfAFixtureFailsCleanly) {
  std::vector<uint8_t> full = read_file_bytes(fixture_path("scan_rules.elf"));
  ASSERT_GT(full.size(), 1000u);
  std::string dir = make_temp_dir();
  std::string elf = dir + "/cut.elf";
  for (size_t n = 0; n < full.size(); n += n < 0x240 ? 1 : 211) {
    std::vector<uint8_t> cut(full.begin(), full.begin() + long(n));
    SCOPED_TRACE(n);
    write_file_bytes(elf, cut);
    ScanResult r = run_scan({elf, dir});
    EXPECT_TRUE(r.status == 0 || r.status == 1);
    EXPECT_TRUE(one_line(r.err) || r.status == 0) << r.err;
    if (r.status == 1) {
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST(ScanMalformed, CorruptedHeadersTablesAndCodeNeverCrash) {
  std::mt19937_64 rng(20261231);  // fixed random start value: the same files on every run
  std::vector<std::vector<uint8_t>> bases = {
      read_file_bytes(fixture_path("scan_rules.elf")),
      gen_finish(gen_standard({0xe8, 0x0b, 0, 0, 0, 0xc3, 0xeb, 0xf8, 0x74, 0x02, 0xff, 0x25, 1, 2,
                               3, 4, 0x48, 0x8d, 0x05, 0x10, 0, 0, 0, 0xc3},
                              {{0x400, 6}, {0x406, 10}}))};
  int ok = 0;
  for (const std::vector<uint8_t>& base : bases) {
    for (int i = 0; i < 400; i++) {
      std::vector<uint8_t> f = base;
      int edits = 1 + int(rng() % 8);
      for (int k = 0; k < edits; k++) {
        // Most edits land in the headers and the unwind table, where the checks are.
        size_t span = rng() % 2 ? std::min<size_t>(f.size(), 0x1000) : f.size();
        size_t at = rng() % span;
        f[at] = rng() % 3 == 0 ? 0xff : uint8_t(rng());
      }
      if (rng() % 4 == 0) f.resize(rng() % f.size());
      if (scan_buffer(f) == SCAN_OK) ok++;
    }
  }
  EXPECT_GT(ok, 0);
}

TEST(ScanMalformed, CachedFirstPassWritesTheSameTables) {
  EXPECT_EQ(scan_buffer(read_file_bytes(fixture_path("scan_rules.elf"))), SCAN_OK);
  std::vector<uint8_t> zlib = read_file_bytes("/usr/lib/x86_64-linux-gnu/libz.so.1");
  if (!zlib.empty()) {
    EXPECT_EQ(scan_buffer(zlib), SCAN_OK);
  }
}

// Calls run(bytes) for every file of one kept fuzz corpus; returns how many there were.
template <typename Run>
int for_each_kept_input(const char* name, Run run) {
  std::string dir = std::string(SCAN_CORPUS_DIR) + "/" + name;
  DIR* d = opendir(dir.c_str());
  EXPECT_NE(d, nullptr) << dir;
  if (!d) return 0;
  int files = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    SCOPED_TRACE(e->d_name);
    run(read_file_bytes(dir + "/" + e->d_name));
    files++;
  }
  closedir(d);
  return files;
}

TEST(ScanMalformed, KeptFuzzInputsRunClean) {
  EXPECT_GT(for_each_kept_input("elf", [](const std::vector<uint8_t>& f) { scan_buffer(f); }), 0);
}

// The POINTERS inputs are walked in the fixture (whose code is all in its executable range):
// every function lies in that range and the table stays sorted.
TEST(ScanMalformed, KeptPointerInputsRunClean) {
  std::vector<uint8_t> elf = read_file_bytes(fixture_path("scan_rules.elf"));
  ScanImage img;
  img.data = elf.data();
  img.size = elf.size();
  ASSERT_EQ(scan_read_program_headers(&img), SCAN_OK);
  std::vector<ScanFunction> unwind;
  uint8_t bad[3];
  ASSERT_EQ(scan_read_unwind_table(&img, &unwind, bad), SCAN_OK);
  int files = for_each_kept_input("pointers", [&](const std::vector<uint8_t>& text) {
    std::vector<uint8_t> copy = text;
    copy.push_back(0);  // fmemopen refuses an empty buffer
    FILE* f = fmemopen(copy.data(), text.size() ? text.size() : 1, "r");
    ASSERT_NE(f, nullptr);
    std::vector<ScanFunction> fns = unwind;
    scan_discover(&img, &fns, fns.size(), f, sink(), nullptr);
    fclose(f);
    for (size_t i = 0; i < fns.size(); i++) {
      EXPECT_TRUE(fns[i].start >= img.exec_lo && fns[i].start + fns[i].size <= img.exec_hi);
      if (i > 0) {
        EXPECT_LE(fns[i - 1].start, fns[i].start);
      }
    }
  });
  EXPECT_GT(files, 0);
}

TEST(ScanMalformed, PointerLinesFollowStrtoullAndDropOverlongTails) {
  struct Case {
    std::string text;
    std::vector<uint64_t> values;
  };
  std::vector<Case> cases = {
      {"", {}},
      {"0x1000\n4096\n010\n", {0x1000, 4096, 8}},
      {"  0x20 tail text\n", {0x20}},
      {"garbage\n\n-1\n", {0, 0, ~0ull}},
      {"99999999999999999999999\n", {~0ull}},
      {std::string(63, '7') + "0x55\n12", {~0ull, 12}},
      {std::string(62, ' ') + "9\n" + std::string(63, ' ') + "9\n", {9, 0}},
      {std::string("1\0" "2\n3", 5), {1, 3}},
      {"0x10", {0x10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FILE* f = fmemopen(const_cast<char*>(c.text.data()), c.text.size(), "r");
    std::vector<uint64_t> got;
    if (f) {
      scan_read_pointer_lines(f, [](uint64_t v, void* ctx) {
        static_cast<std::vector<uint64_t>*>(ctx)->push_back(v);
      }, &got);
      fclose(f);
    }
    EXPECT_EQ(got, c.values);
  }
}

}  // namespace
