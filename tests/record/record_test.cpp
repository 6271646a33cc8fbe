// The call recorder on small guest functions: its switches, what a record holds, and records
// that stay whole when writing fails.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "guest_arena.h"
#include "rec_reader.h"
#include "record/record.h"
#include "zocpu.h"

TARV_GUEST_DECLARE(record_guest)

namespace {

using tarv::RecEventView;
using tarv::RecRecord;

uint64_t image() {
  static uint64_t base = place_guest(record_guest_image, record_guest_image_size, record_guest_mem_size);
  return base;
}

struct Fn {
  uint64_t address, offset, size;
};

Fn fn(const char *name) {
  uint64_t size = 0, a = guest_symbol(image(), record_guest_syms, record_guest_sym_count, name, &size);
  return {a, a - image(), size};
}

std::string target(const char *name) {
  Fn f = fn(name);
  char text[64];
  snprintf(text, sizeof text, "%#llx:%llu", (unsigned long long)f.offset, (unsigned long long)f.size);
  return text;
}

std::string fresh_dir() {
  const testing::TestInfo *t = testing::UnitTest::GetInstance()->current_test_info();
  std::string d = testing::TempDir() + "record_" + t->test_suite_name() + "_" + t->name();
  for (char &c : d)
    if (c == '/' && &c != &d[0] && (&c)[-1] == '/') c = '_';
  std::string cmd = "rm -rf '" + d + "'";
  EXPECT_EQ(system(cmd.c_str()), 0);
  return d;
}

void set_or_unset(const char *name, const char *value) {
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

// Arms the recorder as a process start would, with these switches.
void arm(const std::string &targets, const std::string &dir, const char *calls = nullptr, const char *every = nullptr) {
  zo_image_base = image();
  set_or_unset("ZO_RECORD", targets.c_str());
  set_or_unset("ZO_RECORD_DIR", dir.c_str());
  set_or_unset("ZO_RECORD_CALLS", calls);
  set_or_unset("ZO_RECORD_EVERY", every);
  zo::record_arm_from_env();
}

void disarm() {
  unsetenv("ZO_RECORD");
  zo::record_arm_from_env();
}

uint64_t call(const char *name, std::initializer_list<uint64_t> args = {}) {
  return zocpu_call(fn(name).address, (int)args.size(), args.begin());
}

std::string rec_path(const std::string &dir, const char *name) {
  char text[40];
  snprintf(text, sizeof text, "/%#llx.rec", (unsigned long long)fn(name).offset);
  return dir + text;
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// The records of a function's file; fails the test when the reader refuses it.
std::vector<RecRecord> records(const std::string &dir, const char *name, tarv::RecFile *file) {
  std::string error;
  EXPECT_TRUE(tarv::read_rec_file(rec_path(dir, name), file, &error)) << error;
  return file->records;
}

std::vector<uint64_t> arrivals(const std::vector<RecRecord> &rs) {
  std::vector<uint64_t> out;
  for (const RecRecord &r : rs) out.push_back(r.header.arrival);
  return out;
}

size_t count_kind(const RecRecord &r, int kind, uint64_t address) {
  size_t n = 0;
  for (const RecEventView &e : r.events) n += e.kind == kind && e.address == address;
  return n;
}

struct Recorder : testing::Test {
  void TearDown() override { disarm(); }
};

// ---- switches ---------------------------------------------------------------------------------

struct SwitchCase {
  const char *what;
  const char *calls, *every;
  int arrivals;
  std::vector<uint64_t> recorded;  // arrival indices
};

TEST_F(Recorder, SwitchesChooseWhichArrivalsAreRecorded) {
  const SwitchCase cases[] = {
      {"every arrival up to the default maximum", nullptr, nullptr, 4, {0, 1, 2, 3}},
      {"every third arrival", nullptr, "3", 8, {0, 3, 6}},
      {"every third until the maximum", "2", "3", 8, {0, 3}},
      {"a maximum of 0 records nothing", "0", nullptr, 5, {}},
      {"an every of 0 means every arrival", "2", "0", 5, {0, 1}},
  };
  for (const SwitchCase &c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = fresh_dir();
    arm(target("rec_add"), dir, c.calls, c.every);
    uint32_t word = 0;
    for (int i = 0; i < c.arrivals; i++) EXPECT_EQ(call("rec_add", {(uint64_t)&word, 1}), (uint64_t)i + 1);
    const zo::RecordTarget *e = zo::record_find(fn("rec_add").offset);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->seen, (uint64_t)c.arrivals);  // counted whether recorded or not
    EXPECT_EQ(e->recorded, c.recorded.size());
    if (c.recorded.empty()) {
      EXPECT_FALSE(exists(rec_path(dir, "rec_add")));
      continue;
    }
    tarv::RecFile file;
    EXPECT_EQ(arrivals(records(dir, "rec_add", &file)), c.recorded);
  }
}

struct SpecCase {
  const char *what;
  std::string targets;
  std::vector<const char *> armed;
  std::string message;  // expected on stderr (a prefix of it)
};

TEST_F(Recorder, TargetListsAndFilesArmWhatTheyName) {
  std::string dir = fresh_dir();
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  std::string list = dir + "/targets";
  std::string exactly_255 = target("rec_copy");  // as long as the line buffer allows: still read
  exactly_255.resize(255, ' ');
  {
    std::ofstream f(list);
    f << "# comment lines hold no number\n"
      << std::hex << "0x" << fn("rec_add").offset << " \t: " << std::dec << fn("rec_add").size << "\n"
      << "0x" << std::hex << fn("rec_leaf").offset << " 0\n"  // size 0: skipped
      << exactly_255 << "\n"
      << std::string(300, ' ') << "0x" << std::hex << fn("rec_inner").offset << ":4\n";  // the tail of a long line
  }
  const SpecCase cases[] = {
      {"two targets", target("rec_add") + "," + target("rec_leaf"), {"rec_add", "rec_leaf"}, ""},
      {"a target without its size", "0x1000", {}, "ZO_RECORD: 0x1000 needs its size (OFFSET:SIZE)\n"},
      {"a size of zero", target("rec_add") + ",0x20:0", {"rec_add"}, "ZO_RECORD: 0x20 needs its size (OFFSET:SIZE)\n"},
      {"parsing stops at anything else", target("rec_add") + ";" + target("rec_leaf"), {"rec_add"}, ""},
      {"a file of targets", "@" + list, {"rec_add", "rec_copy"}, "ZO_RECORD: " + list + ": line 5 is longer than 255 bytes, ignored\n"},
      {"a file that cannot be opened", "@" + dir + "/none", {}, dir + "/none: No such file or directory\n"},
  };
  for (const SpecCase &c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    arm(c.targets, dir);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, c.message);
    EXPECT_EQ(zocpu_record_armed, c.armed.empty() ? 0 : 1);
    EXPECT_EQ(zo::record_settings.target_count, c.armed.size());
    for (const char *name : c.armed) EXPECT_TRUE(zocpu_record_target(fn(name).address)) << name;
    EXPECT_FALSE(zocpu_record_target(fn("rec_inner").address));
  }
}

// ---- what a record holds ----------------------------------------------------------------------

TEST_F(Recorder, AByteReadTwiceIsOneInputUntilACallMakesItAnInputAgain) {
  std::string dir = fresh_dir();
  arm(target("rec_reread") + "," + target("rec_reread_call"), dir);
  uint32_t word = 21;
  EXPECT_EQ(call("rec_reread", {(uint64_t)&word}), 42u);
  EXPECT_EQ(call("rec_reread_call", {(uint64_t)&word}), 42u);
  tarv::RecFile once, twice;
  RecRecord r = records(dir, "rec_reread", &once).at(0);
  EXPECT_EQ(count_kind(r, zo::REC_INPUT, (uint64_t)&word), 1u);
  EXPECT_EQ(r.header.calls, 0u);

  RecRecord c = records(dir, "rec_reread_call", &twice).at(0);
  EXPECT_EQ(count_kind(c, zo::REC_INPUT, (uint64_t)&word), 2u);
  ASSERT_EQ(c.header.calls, 1u);
  size_t at = 0;
  while (c.events[at].kind != zo::REC_CALL) at++;
  EXPECT_EQ(c.events[at].address, fn("rec_leaf").address);
  EXPECT_EQ(c.events[at].flag, 0);
  ZoTraceRegs before = c.events[at].regs(), after = c.events[at + 1].regs();
  EXPECT_TRUE(before.rip > fn("rec_reread_call").address && before.rip < fn("rec_reread_call").address + fn("rec_reread_call").size);
  EXPECT_EQ(after.rip, before.rip);
  EXPECT_EQ(after.r[ZO_RAX], (uint64_t)&word + 1);  // the callee's result
  EXPECT_EQ(c.header.return_address, ZO_RETURN_MARKER + 16);
  EXPECT_EQ(c.entry.rip, fn("rec_reread_call").address);
  ZoTraceRegs end = c.events.back().regs();
  EXPECT_EQ(end.r[ZO_RAX], 42u);
  EXPECT_EQ(end.rip, ZO_RETURN_MARKER + 16);
}

TEST_F(Recorder, ATargetCalledFromAnotherTargetIsNotRecordedInsideIt) {
  std::string dir = fresh_dir();
  arm(target("rec_outer") + "," + target("rec_inner"), dir);
  uint32_t word = 6;
  EXPECT_EQ(call("rec_outer", {(uint64_t)&word}), 7u);
  EXPECT_FALSE(exists(rec_path(dir, "rec_inner")));
  tarv::RecFile file;
  EXPECT_EQ(records(dir, "rec_outer", &file).at(0).header.calls, 1u);
  EXPECT_EQ(call("rec_inner", {(uint64_t)&word}), 6u);  // on its own it is recorded
  EXPECT_TRUE(exists(rec_path(dir, "rec_inner")));
  EXPECT_EQ(zo::record_find(fn("rec_inner").offset)->seen, 1u);  // a recording thread's arrivals do not count
}

TEST_F(Recorder, TwoRecordsShareAFileAndANewRunStartsItAfresh) {
  std::string dir = fresh_dir();
  arm(target("rec_add"), dir);
  uint32_t word = 0;
  call("rec_add", {(uint64_t)&word, 1});
  call("rec_add", {(uint64_t)&word, 2});
  tarv::RecFile file;
  ASSERT_EQ(records(dir, "rec_add", &file).size(), 2u);
  EXPECT_EQ(file.records[1].events.front().payload[0], 1);  // the input as the second call found it
  arm(target("rec_add"), dir);  // another process
  call("rec_add", {(uint64_t)&word, 3});
  EXPECT_EQ(arrivals(records(dir, "rec_add", &file)), std::vector<uint64_t>{0});
}

struct UnusableCase {
  const char *function;
  uint32_t state;
};

TEST_F(Recorder, UndescribableAccessesLeaveAHeaderAndSnapshotOnly) {
  alignas(64) static uint8_t buf[256];
  for (const UnusableCase &c : {UnusableCase{"rec_pop_mem", 1}, UnusableCase{"rec_overlap", 1}}) {
    SCOPED_TRACE(c.function);
    std::string dir = fresh_dir();
    arm(target(c.function), dir);
    call(c.function, {(uint64_t)buf});
    tarv::RecFile file;
    RecRecord r = records(dir, c.function, &file).at(0);
    EXPECT_EQ(r.header.state, c.state);
    EXPECT_EQ(r.header.events, 0u);
    EXPECT_EQ(r.header.length, 0u);
    EXPECT_GT(r.header.insns, 0u);
    EXPECT_EQ(file.bytes.size(), sizeof(zo::RecHeader) + sizeof(ZoTraceRegs));
    EXPECT_EQ(zo::record_find(fn(c.function).offset)->not_usable, 1u);
  }
  // A copy of 28 MiB logs 70 MiB of inputs and outputs: above the cap, the record keeps no events.
  {
    std::string dir = fresh_dir();
    arm(target("rec_copy"), dir);
    std::vector<uint8_t> from(28 << 20, 1), to(28 << 20);
    call("rec_copy", {(uint64_t)to.data(), (uint64_t)from.data(), from.size()});
    EXPECT_EQ(to[to.size() - 1], 1);
    tarv::RecFile file;
    RecRecord big = records(dir, "rec_copy", &file).at(0);
    EXPECT_EQ(big.header.state, 2u);
    EXPECT_EQ(big.header.events, 0u);
    EXPECT_EQ(file.bytes.size(), sizeof(zo::RecHeader) + sizeof(ZoTraceRegs));
  }
  // A copy whose ranges do not overlap is described completely.
  std::string dir = fresh_dir();
  arm(target("rec_copy"), dir);
  call("rec_copy", {(uint64_t)buf + 128, (uint64_t)buf, 100});
  tarv::RecFile file;
  RecRecord r = records(dir, "rec_copy", &file).at(0);
  EXPECT_EQ(r.header.state, 0u);
  EXPECT_EQ(count_kind(r, zo::REC_OUTPUT, (uint64_t)buf + 128), 1u);
  EXPECT_EQ(count_kind(r, zo::REC_INPUT, (uint64_t)buf), 1u);
}

// ---- whole records only -----------------------------------------------------------------------

// Runs body in a child process whose files may grow to limit bytes; stderr goes to err_path.
void with_file_limit(rlim_t limit, const std::string &err_path, const std::function<void()> &body) {
  fflush(stderr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    freopen(err_path.c_str(), "w", stderr);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    body();
    fflush(stderr);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

std::string slurp(const std::string &path) {
  std::ifstream f(path);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST_F(Recorder, AFullDiskLeavesWholeRecordsOnly) {
  std::string dir = fresh_dir(), err = dir + ".err";
  static uint8_t big[4096], small[4];
  arm(target("rec_copy"), dir);
  call("rec_copy", {(uint64_t)small, (uint64_t)small + 2, 2});
  tarv::RecFile file;
  const uint64_t limit = 2 * records(dir, "rec_copy", &file).at(0).header.length + 3000;  // two small records
  // Room for the first record but not the second: the second is cut away again.
  with_file_limit(limit, err, [&] {
    arm(target("rec_copy"), dir);
    call("rec_copy", {(uint64_t)small, (uint64_t)small + 2, 2});
    call("rec_copy", {(uint64_t)big + 2048, (uint64_t)big, 2048});
    call("rec_copy", {(uint64_t)small, (uint64_t)small + 2, 2});
  });
  EXPECT_EQ(arrivals(records(dir, "rec_copy", &file)), (std::vector<uint64_t>{0, 2}));
  EXPECT_EQ(slurp(err), "Record: " + rec_path(dir, "rec_copy") + ": File too large\n");

  // A first record that fails leaves the earlier run's file alone, and the next one replaces it.
  with_file_limit(limit, err, [&] {
    arm(target("rec_copy"), dir);
    call("rec_copy", {(uint64_t)big + 2048, (uint64_t)big, 2048});
    std::string error;
    tarv::RecFile before;
    if (!tarv::read_rec_file(rec_path(dir, "rec_copy"), &before, &error) || before.records.size() != 2) _exit(3);
    call("rec_copy", {(uint64_t)small, (uint64_t)small + 2, 2});
  });
  EXPECT_EQ(arrivals(records(dir, "rec_copy", &file)), std::vector<uint64_t>{1});
  EXPECT_EQ(slurp(err), "Record: " + rec_path(dir, "rec_copy") + ": File too large\n");
  std::string cmd = "ls -a '" + dir + "' | grep -c part > /dev/null";
  EXPECT_NE(system(cmd.c_str()), 0) << "a temporary file was left behind";
}

TEST_F(Recorder, AnUnwritableDirectoryLosesTheRecordButCountsIt) {
  std::string dir = fresh_dir();
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  std::string blocked = dir + "/a-file";
  { std::ofstream(blocked) << "x"; }
  arm(target("rec_add"), blocked + "/records");
  uint32_t word = 0;
  testing::internal::CaptureStderr();
  call("rec_add", {(uint64_t)&word, 1});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Record: " + rec_path(blocked + "/records", "rec_add") + ": Not a directory\n");
  EXPECT_EQ(zo::record_find(fn("rec_add").offset)->recorded, 1u);
  EXPECT_EQ(word, 1u);
}

// ---- the reader -------------------------------------------------------------------------------

TEST_F(Recorder, TheReaderRefusesEveryPrefixAndRandomBytesWithWhereAndWhat) {
  std::string dir = fresh_dir();
  arm(target("rec_reread_call"), dir);
  uint32_t word = 5;
  call("rec_reread_call", {(uint64_t)&word});
  call("rec_reread_call", {(uint64_t)&word});
  tarv::RecFile file;
  ASSERT_EQ(records(dir, "rec_reread_call", &file).size(), 2u);
  const std::vector<uint8_t> &valid = file.bytes;
  std::vector<RecRecord> out;
  std::string error;
  size_t first = file.records[1].file_offset;
  for (size_t n = 0; n < valid.size(); n++) {
    if (n == first) continue;  // one whole record is a valid file
    ASSERT_FALSE(tarv::parse_records(valid.data(), n, &out, &error)) << n;
    std::string record = n < first ? "record 1 at byte " : "record 2 at byte ";
    ASSERT_EQ(error.rfind(record, 0), 0u) << n << ": " << error;
  }
  std::mt19937_64 rng(17);
  for (int i = 0; i < 2000; i++) {
    std::vector<uint8_t> junk(rng() % 2048);
    for (auto &b : junk) b = (uint8_t)rng();
    if (i % 2 && !junk.empty()) memcpy(junk.data(), valid.data(), std::min(junk.size(), (size_t)(rng() % 900)));
    EXPECT_FALSE(tarv::parse_records(junk.data(), junk.size(), &out, &error));
    EXPECT_EQ(error.rfind("record 1 at byte ", 0), 0u) << error;
  }
  // One changed byte anywhere either still parses or is refused, never more.
  for (size_t at = 0; at < valid.size(); at += 7) {
    std::vector<uint8_t> bent = valid;
    bent[at] ^= (uint8_t)(1 + at % 255);
    if (!tarv::parse_records(bent.data(), bent.size(), &out, &error)) {
      EXPECT_NE(error.find(" at byte "), std::string::npos);
    }
  }
}

}  // namespace
