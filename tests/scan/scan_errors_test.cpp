// Every failure row of the tool, and the rules that shape the unwind table and the segment
// list, on ELF files written byte by byte.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "elf_writer.h"
#include "scan_harness.h"

namespace {

// At 0x400: call 0x410; ret; nops. At 0x410: mov eax, 1; ret.
const std::vector<uint8_t> CODE = {0xe8, 0x0b, 0, 0, 0, 0xc3, 0x90, 0x90, 0x90, 0x90, 0x90,
                                   0x90, 0x90, 0x90, 0x90, 0x90, 0xb8, 1,    0,    0,    0, 0xc3};

GenElf standard() { return gen_standard(CODE, {{0x400, 6}}); }

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
  return s;
}

struct FileCase {
  const char* name;
  std::vector<uint8_t> file;
  int status;
  const char* err;  // %F stands for the ELF's path
};

std::vector<uint8_t> with_byte(std::vector<uint8_t> b, size_t at, uint8_t v) {
  b[at] = v;
  return b;
}

std::vector<FileCase> malformed_files() {
  std::vector<uint8_t> good = gen_finish(standard());
  auto variant = [](auto change) {
    GenElf e = standard();
    change(e);
    return gen_finish(e);
  };
  const char* not_elf = "%F: not an ELF64 little-endian file\n";
  const char* phdrs_outside = "%F: program header table outside the file\n";
  const char* hdr_outside = "%F: .eh_frame_hdr table outside the file\n";
  return {
      {"empty file", {}, 1, not_elf},
      {"header cut at 63 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 63), 1, not_elf},
      {"bad magic", with_byte(good, 1, 'e'), 1, not_elf},
      {"32-bit class", with_byte(good, 4, 1), 1, not_elf},
      {"big-endian", with_byte(good, 5, 2), 1, not_elf},
      {"arm64 code", with_byte(good, 18, 183), 1, "%F: not x86-64 code (ELF machine 183)\n"},
      {"i386 code", with_byte(good, 18, 3), 1, "%F: not x86-64 code (ELF machine 3)\n"},
      {"e_phnum 0", variant([](GenElf& e) { e.phnum = 0; }), 1, "no PT_GNU_EH_FRAME\n"},
      {"no PT_GNU_EH_FRAME", variant([](GenElf& e) { e.phdrs.pop_back(); }), 1,
       "no PT_GNU_EH_FRAME\n"},
      {"program headers run past the end",
       variant([](GenElf& e) { e.phnum = 100; }), 1, phdrs_outside},
      {"program headers far outside",
       variant([](GenElf& e) { e.phoff = ~0ull - 8; e.phdrs.clear(); e.phnum = 3; }), 1, phdrs_outside},
      {"program header entries of 40 bytes", variant([](GenElf& e) { e.phentsize = 40; }), 1,
       "%F: program header entries smaller than 56 bytes\n"},
      {"version 2", with_byte(good, GEN_HDR, 2), 1,
       "unexpected .eh_frame_hdr encodings 0x1b 0x3 0x3b\n"},
      {"count encoding 4", with_byte(good, GEN_HDR + 2, 4), 1,
       "unexpected .eh_frame_hdr encodings 0x1b 0x4 0x3b\n"},
      {"table encoding 0x1b and pointer encoding 0", with_byte(with_byte(good, GEN_HDR + 3, 0x1b), GEN_HDR + 1, 0), 1,
       "unexpected .eh_frame_hdr encodings 0 0x3 0x1b\n"},
      {".eh_frame_hdr offset outside", variant([](GenElf& e) { e.phdrs[2].offset = 1ull << 40; }), 1,
       hdr_outside},
      {".eh_frame_hdr cut after 8 bytes",
       variant([](GenElf& e) { e.bytes.resize(GEN_HDR + 8); e.phdrs[1].filesz = 8; }), 1, hdr_outside},
      {"entry count past the end", variant([](GenElf& e) { gen_put32(&e.bytes, GEN_HDR + 8, 0xffffffff); }), 1,
       hdr_outside},
      {"well-formed", good, 0, ""},
  };
}

TEST(ScanFailures, MalformedFilesGetOneLineAndStatusOne) {
  std::string dir = make_temp_dir();
  std::string elf = dir + "/input.elf";
  for (const FileCase& c : malformed_files()) {
    SCOPED_TRACE(c.name);
    write_file_bytes(elf, c.file);
    ScanResult r = run_scan({elf, dir});
    EXPECT_EQ(r.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(r.out, "2 functions (1 from the unwind tables), 4 instructions, 1 direct calls, 0 string references\n");
      EXPECT_EQ(r.err, "round 1: 1 new functions\n");
    } else {
      EXPECT_EQ(r.err, replace_all(c.err, "%F", elf));
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST(ScanFailures, CommandLineAndFileErrors) {
  std::string dir = make_temp_dir();
  std::string elf = dir + "/input.elf";
  write_file_bytes(elf, gen_finish(standard()));
  const char* usage = "usage: tarv-aot-scan ELF OUTDIR [POINTERS]\n";
  for (auto args : std::vector<std::vector<std::string>>{{}, {elf}, {elf, dir, elf, elf}}) {
    ScanResult r = run_scan(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, usage);
  }
  struct PathCase {
    std::vector<std::string> args;
    std::string err;
  };
  std::string missing = dir + "/missing";
  std::string long_dir = dir + "/" + std::string(1100, 'd');
  std::vector<PathCase> cases = {
      {{missing, dir}, missing + ": No such file or directory\n"},
      {{elf, dir, missing}, missing + ": No such file or directory\n"},
      {{dir, dir}, dir + ": Is a directory\n"},
      {{elf, dir, dir}, dir + ": Is a directory\n"},
      // The tables are opened after discovery, so its round line comes first.
      {{elf, missing}, "round 1: 1 new functions\n" + missing + "/functions.tsv: No such file or directory\n"},
      {{elf, long_dir}, "round 1: 1 new functions\n" + long_dir + "/functions.tsv: File name too long\n"},
  };
  // A table that cannot be written (here: the full device) is an error, not a success.
  std::string full_dir = dir + "/full";
  ASSERT_EQ(mkdir(full_dir.c_str(), 0755), 0);
  ASSERT_EQ(symlink("/dev/full", (full_dir + "/strings.tsv").c_str()), 0);
  cases.push_back({{elf, full_dir},
                   "round 1: 1 new functions\n" + full_dir + "/strings.tsv: No space left on device\n"});
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1].substr(0, 80));
    ScanResult r = run_scan(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

struct Scanned {
  ScanResult result;
  std::vector<std::vector<uint64_t>> functions;
};

Scanned scan_generated(const GenElf& e, const std::string& pointers = "") {
  std::string dir = make_temp_dir();
  write_file_bytes(dir + "/in.elf", gen_finish(e));
  std::vector<std::string> args = {dir + "/in.elf", dir};
  if (!pointers.empty()) {
    write_file_bytes(dir + "/p.txt", std::vector<uint8_t>(pointers.begin(), pointers.end()));
    args.push_back(dir + "/p.txt");
  }
  Scanned s{run_scan(args), {}};
  s.functions = read_number_table(dir + "/functions.tsv");
  return s;
}

using Rows = std::vector<std::vector<uint64_t>>;

TEST(ScanUnwindTable, EntriesWhoseFdeNoSegmentHoldsAreDropped) {
  GenElf e = gen_standard(CODE, {{0x400, 6}, {0x410, 6}});
  gen_put32(&e.bytes, GEN_HDR + 12 + 8 + 4, uint32_t(0x5000 - GEN_HDR));  // second FDE far away
  Scanned s = scan_generated(e);
  ASSERT_EQ(s.result.status, 0) << s.result.err;
  EXPECT_EQ(s.result.out.substr(0, 39), "2 functions (1 from the unwind tables),");
  // The FDE's 16 bytes must fit: one that ends a byte past its segment is dropped too.
  GenElf cut = gen_standard(CODE, {{0x400, 6}});
  cut.phdrs[1].filesz = GEN_FDES + 15 - GEN_HDR;
  EXPECT_EQ(scan_generated(cut).result.out.substr(0, 39), "0 functions (0 from the unwind tables),");
}

TEST(ScanUnwindTable, FunctionsOutsideTheSegmentsCountButGetNoRow) {
  Scanned s = scan_generated(gen_standard(CODE, {{0x400, 6}, {0x10000, 4}, {0x410, 12}, {0x400, 22}}));
  ASSERT_EQ(s.result.status, 0) << s.result.err;
  // [0x410, 0x422] passes the segment's end; [0x400, 0x416] ends exactly on it.
  EXPECT_EQ(s.functions, (Rows{{0x400, 6, 2, 0}, {0x400, 22, 14, 0}}));
  EXPECT_EQ(s.result.out,
            "4 functions (4 from the unwind tables), 16 instructions, 2 direct calls, 0 string references\n");
}

TEST(ScanUnwindTable, EqualStartsStayTwoEntries) {
  Scanned s = scan_generated(gen_standard(CODE, {{0x400, 6}, {0x400, 6}}));
  EXPECT_EQ(s.functions, (Rows{{0x400, 6, 2, 0}, {0x400, 6, 2, 0}, {0x410, 6, 2, 0}}));
  EXPECT_EQ(s.result.err, "round 1: 1 new functions\n");
}

TEST(ScanDiscovery, SizeZeroFunctionCoversOnlyItsStart) {
  Scanned s = scan_generated(gen_standard(CODE, {{0x400, 6}, {0x410, 0}}), "0x410\n0x412\n");
  EXPECT_EQ(s.functions, (Rows{{0x400, 6, 2, 0}, {0x410, 0, 0, 0}, {0x412, 4, 2, 0}}));
}

// Paths that come back to code already walked end there: a branch to itself, a jump back, and
// a jump into the middle of an instruction (its bytes decode afresh from there).
TEST(ScanDiscovery, WalksEndOnLoopsAndOverlappingCode) {
  const std::vector<uint8_t> code = {
      0xe8, 0x0b, 0, 0, 0,        // 0x400: call 0x410
      0xe8, 0x16, 0, 0, 0,        // 0x405: call 0x420
      0xc3, 0x90, 0x90, 0x90, 0x90, 0x90,
      0x74, 0xfe,                 // 0x410: jz 0x410
      0xeb, 0xfc,                 // 0x412: jmp 0x410
      0xcc, 0xcc, 0xcc, 0xcc, 0xcc, 0xcc, 0xcc, 0xcc, 0xcc, 0xcc, 0xcc, 0xcc,
      0x74, 0x01,                 // 0x420: jz 0x423
      0xb8, 0xc3, 0, 0, 0,        // 0x422: mov eax, 0xc3 (0x423 reads as ret)
      0xc3};                      // 0x427: ret
  Scanned s = scan_generated(gen_standard(code, {{0x400, 11}}));
  ASSERT_EQ(s.result.status, 0);
  EXPECT_EQ(s.functions, (Rows{{0x400, 11, 3, 0}, {0x410, 4, 2, 0}, {0x420, 8, 3, 0}}));
  EXPECT_EQ(s.result.err, "round 1: 2 new functions\n");
}

TEST(ScanSegments, OnlyTheFirstEightLoadsCount) {
  GenElf e = standard();
  std::vector<GenPhdr> loads(8, e.phdrs[1]);
  e.phdrs.insert(e.phdrs.begin(), loads.begin(), loads.end());  // the RX segment is now the 9th
  Scanned s = scan_generated(e, "0x410\n");
  EXPECT_EQ(s.result.status, 0);
  EXPECT_EQ(s.functions, Rows{});
  EXPECT_EQ(s.result.err, "");
  EXPECT_EQ(s.result.out.substr(0, 39), "1 functions (1 from the unwind tables),");
}

TEST(ScanSegments, TheLastExecutableSegmentIsTheExecutableRange) {
  GenElf e = standard();
  e.phdrs[0].filesz = 8;
  e.phdrs.insert(e.phdrs.begin() + 1, GenPhdr{GEN_PT_LOAD, GEN_RX, 0x408, 0x408, 14});
  Scanned s = scan_generated(e, "0x401\n0x40a\n");  // 0x401 is in the first RX segment only
  EXPECT_EQ(s.functions, (Rows{{0x400, 6, 2, 0}, {0x40a, 6, 6, 0}, {0x410, 6, 2, 0}}));
}

TEST(ScanSegments, SegmentsOutsideTheFileOrWrappingAreLeftOut) {
  const std::string past_the_end =
      ": 1 loadable segment runs past the end of the file (the first: program header 0) and is left out\n";
  struct Case {
    GenPhdr bad;
    bool reported;  // past the end of the file; a segment whose addresses wrap is left out silently
  };
  for (Case c : {Case{{GEN_PT_LOAD, GEN_RX, GEN_CODE, GEN_CODE, 1ull << 32}, true},
                 Case{{GEN_PT_LOAD, GEN_RX, ~0ull - 4, GEN_CODE, 22}, true},
                 Case{{GEN_PT_LOAD, GEN_RX, GEN_CODE, ~0ull - 7, 22}, false}}) {
    GenElf e = standard();
    e.phdrs[0] = c.bad;
    Scanned s = scan_generated(e, "0x410\n");
    EXPECT_EQ(s.result.status, 0);
    EXPECT_EQ(s.functions, Rows{});  // the tables are written, without the segment's functions
    if (c.reported) {
      EXPECT_EQ(s.result.err.substr(s.result.err.find(':')), past_the_end);
    } else {
      EXPECT_EQ(s.result.err, "");
    }
  }
}

}  // namespace

namespace {

// n functions of "call next; ret", each found in its own round: descending puts every new one
// below all known functions, ascending just past the last one.
GenElf call_chain(int n, bool descending) {
  const uint64_t code_at = 0x1000;
  std::vector<uint8_t> code(6 * size_t(n) + 6, 0xc3);
  auto call = [&](uint64_t at, uint64_t target) {
    code[at] = 0xe8;
    gen_put32(&code, at + 1, uint32_t(target - (at + 5)));
  };
  auto place = [&](int i) { return descending ? 6 * uint64_t(n - i) : 6 * uint64_t(i); };
  for (int i = 0; i < n; i++) call(place(i), place(i + 1));  // function n is a lone ret
  GenElf e;
  gen_put(&e.bytes, code_at, code);
  uint64_t h = code_at + code.size() + 16;
  gen_put(&e.bytes, h, gen_eh_frame_hdr(h, {{code_at + place(0), h + 32}}));
  gen_put(&e.bytes, h + 32, gen_fde(6));
  e.phdrs = {{GEN_PT_LOAD, GEN_RX, code_at, code_at, code.size()},
             {GEN_PT_LOAD, GEN_R, h, h, 48},
             {GEN_PT_EH, GEN_R, h, h, 20}};
  return e;
}

TEST(ScanDiscovery, OneFunctionPerRoundChainsFindEveryFunction) {
  const int n = 2000;
  for (bool descending : {true, false}) {
    SCOPED_TRACE(descending ? "descending" : "ascending");
    Scanned s = scan_generated(call_chain(n, descending));
    ASSERT_EQ(s.result.status, 0);
    ASSERT_EQ(s.functions.size(), size_t(n) + 1);
    int lone_ret = descending ? 0 : n;  // the chain's last function is a single ret
    for (int i = 0; i <= n; i++) {
      uint64_t size = i == lone_ret ? 1 : 6, insns = i == lone_ret ? 1 : 2;
      EXPECT_EQ(s.functions[i], (std::vector<uint64_t>{0x1000 + 6 * uint64_t(i), size, insns, 0}));
    }
    std::string rounds;
    for (int r = 1; r <= n; r++) rounds += "round " + std::to_string(r) + ": 1 new functions\n";
    EXPECT_EQ(s.result.err, rounds);
  }
}

}  // namespace

namespace {

// n unwind entries that all name the same function of `jmp $` instructions: every entry's
// first pass repeats the same candidates and the same jumps.
GenElf overlapping_entries(int n, int jumps) {
  const uint64_t code_at = 0x1000;
  std::vector<uint8_t> code;
  for (int i = 0; i < jumps; i++) code.insert(code.end(), {0xeb, 0xfe});
  GenElf e;
  gen_put(&e.bytes, code_at, code);
  uint64_t h = code_at + code.size();
  uint64_t fde = h + 12 + 8 * uint64_t(n);
  gen_put(&e.bytes, h, gen_eh_frame_hdr(h, std::vector<GenEntry>(size_t(n), {code_at, fde})));
  gen_put(&e.bytes, fde, gen_fde(uint32_t(code.size())));
  e.phdrs = {{GEN_PT_LOAD, GEN_RX, code_at, code_at, code.size()},
             {GEN_PT_LOAD, GEN_R, h, h, fde + 16 - h},
             {GEN_PT_EH, GEN_R, h, h, fde - h}};
  return e;
}

long peak_rss_kb() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// A hostile unwind table whose entries overlap must not make memory grow with entries × code:
// here that would be 30 million candidates and as many recorded jumps, over 600 MB.
TEST(ScanHostile, OverlappingUnwindEntriesKeepMemoryLinear) {
  const int entries = 6000, jumps = 5000;
  long before = peak_rss_kb();
  Scanned s = scan_generated(overlapping_entries(entries, jumps));
  ASSERT_EQ(s.result.status, 0) << s.result.err;
  ASSERT_EQ(s.functions.size(), size_t(entries));
  EXPECT_EQ(s.functions.front(), (std::vector<uint64_t>{0x1000, 2 * jumps, jumps, 0}));
  EXPECT_EQ(s.functions.back(), s.functions.front());
  EXPECT_EQ(s.result.err, "");
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's quarantine holds freed memory
  EXPECT_LT(peak_rss_kb() - before, 150 * 1024);
#endif
}

}  // namespace
