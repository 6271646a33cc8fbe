// Real host faults inside translated code (qemu delivers them), checked against the interpreter
// stepping the same snippet from the same state up to the faulting instruction; then lookups of
// constructed contexts: outside translated code nothing is found, inside every block is.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "fault_harness.h"
#include "jit/jit.h"
#include "jit/jit_records.h"
#include "zocpu.h"

extern "C" uint64_t zo_image_base;

namespace {

constexpr uint64_t kStop = ZO_RETURN_MARKER + 16 * 200;
constexpr size_t kPage = 4096;

// Guest code, and data pages: a readable page before an inaccessible one, a read-only page, and a
// stack page above an inaccessible one.
struct Pages {
  uint8_t *code;      // 16 pages of guest code
  uint8_t *before_hole;
  uint8_t *read_only;
  uint8_t *stack;     // the page above the hole; rsp starts at its bottom
  // (the page between read_only and stack is the hole: rbp of the leave case points into it)
};

Pages &pages() {
  static Pages p = [] {
    Pages r;
    r.code = (uint8_t *)mmap(nullptr, 16 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    zocpu_add_guest_code((uint64_t)r.code, 16 * kPage);
    auto *d = (uint8_t *)mmap(nullptr, 5 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    r.before_hole = d;
    mprotect(d + kPage, kPage, PROT_NONE);
    r.read_only = d + 2 * kPage;
    mprotect(r.read_only, kPage, PROT_READ);
    mprotect(d + 3 * kPage, kPage, PROT_NONE);
    r.stack = d + 4 * kPage;
    zo_image_base = (uint64_t)r.code - 0x1000;  // offsets in the text are then start - base
    return r;
  }();
  return p;
}

// Each process writes a block map of its own (CTest runs the tests of this file in parallel).
const bool map_named = [] {
  static char path[512];
  snprintf(path, sizeof path, "%s/jit_fault_map.%d.txt", TARV_BINARY_DIR, (int)getpid());
  setenv("ZO_JIT_MAP", path, 1);
  atexit([] { remove(path); });
  return true;
}();

bool fault_map_on() {
  const char *v = getenv("ZO_JIT_FAULT_MAP");
  return v && v[0] == '1';
}

// ---- snippets ------------------------------------------------------------------------------
struct Snippet {
  std::vector<uint8_t> bytes;
  size_t fault_at = 0;  // byte offset of the faulting instruction
};

// Register-to-register ALU instructions over registers no snippet uses as an address.
void filler(Snippet &s, std::mt19937_64 &rng, int n) {
  static const int regs[] = {0, 1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15};
  static const uint8_t ops[] = {0x01, 0x29, 0x31, 0x21, 0x09, 0x89};
  for (int i = 0; i < n; i++) {
    int src = regs[rng() % 13], dst = regs[rng() % 13];
    s.bytes.push_back((uint8_t)(0x48 | (src >= 8 ? 4 : 0) | (dst >= 8 ? 1 : 0)));
    s.bytes.push_back(ops[rng() % 6]);
    s.bytes.push_back((uint8_t)(0xC0 | (src & 7) << 3 | (dst & 7)));
  }
}

void faulting(Snippet &s, const std::vector<uint8_t> &insn) {
  s.fault_at = s.bytes.size();
  s.bytes.insert(s.bytes.end(), insn.begin(), insn.end());
}

struct Case {
  const char *name;
  int before, after;                 // filler instructions around the faulting one
  std::vector<uint8_t> insn;
  bool vector = false;               // translated only while vector translation is on
};

const uint8_t kLoadFrom8[] = {0x48, 0x8B, 0x04, 0x25, 0x08, 0, 0, 0};  // mov rax, [8]

std::vector<Case> cases() {
  std::vector<uint8_t> load8(kLoadFrom8, kLoadFrom8 + sizeof kLoadFrom8);
  return {
      {"load from 8, first in its block", 0, 6, load8},
      {"load from 8, in the middle", 5, 5, load8},
      {"load from 8, last of a full block", ZO_BLOCK_MAX_INSNS - 1, 0, load8},
      {"add [rbx], eax on a read-only page", 3, 2, {0x01, 0x03}},
      {"misaligned 8-byte load into an inaccessible page", 4, 1, {0x48, 0x8B, 0x03}},
      {"push into an inaccessible page", 2, 2, {0x50}},
      {"call with the stack above an inaccessible page", 2, 0, {0xE8, 0, 0, 0, 0}},
      {"leave with rbp in an inaccessible page", 2, 2, {0xC9}},
      {"256-bit load whose second half is unmapped", 3, 1, {0xC5, 0xFC, 0x10, 0x03}, true},
  };
}

ZoCpu state_for(const Case &c, std::mt19937_64 &rng, uint64_t start) {
  Pages &p = pages();
  ZoCpu s;
  memset(&s, 0, sizeof s);
  s.mxcsr = 0x1F80;
  s.fcw = 0x037F;
  for (uint64_t &r : s.r) r = rng();
  s.flags = 2;
  for (auto &v : s.v)
    for (uint64_t &q : v.q) q = rng();
  s.r[ZO_RSP] = (uint64_t)p.stack + 64;  // pushes of the snippets start far enough up
  std::string n = c.name;
  if (n.find("read-only") != std::string::npos) s.r[ZO_RBX] = (uint64_t)p.read_only + 4 * (rng() % 1000);
  else if (n.find("misaligned") != std::string::npos) s.r[ZO_RBX] = (uint64_t)p.before_hole + kPage - 4;
  else if (n.find("push") != std::string::npos || n.find("call") != std::string::npos) s.r[ZO_RSP] = (uint64_t)p.stack;
  else if (n.find("leave") != std::string::npos) s.r[ZO_RBP] = (uint64_t)p.read_only + kPage + 64;
  else if (n.find("256-bit") != std::string::npos) s.r[ZO_RBX] = (uint64_t)p.before_hole + kPage - 16;
  else s.r[ZO_RBX] = (uint64_t)p.before_hole + 8 * (rng() % 64);
  s.rip = start;
  return s;
}

// The interpreter up to (not including) the instruction at stop_at.
ZoCpu interpret_until(ZoCpu s, uint64_t stop_at) {
  for (int guard = 0; s.rip != stop_at && guard < 1000; guard++) s.rip = zocpu_step(&s, &zocpu_block(s.rip)->insns[0]);
  return s;
}

// ---- the block map -----------------------------------------------------------------------------
struct MapLine {
  uint64_t start, end, guest;
};

std::vector<MapLine> read_map() {
  std::vector<MapLine> out;
  const char *path = getenv("ZO_JIT_MAP");
  FILE *f = path ? fopen(path, "r") : nullptr;
  if (!f) return out;
  unsigned long long a, b, g;
  while (fscanf(f, "%llx %llx %llx", &a, &b, &g) == 3) out.push_back({a, b, g});
  fclose(f);
  return out;
}

const MapLine *line_holding(const std::vector<MapLine> &map, uint64_t pc) {
  for (const MapLine &l : map)
    if (pc >= l.start && pc < l.end) return &l;
  return nullptr;
}

// Enough small blocks to pass the map's flush points and start a second range chunk.
std::vector<uint64_t> translate_small_blocks(int n) {
  std::vector<uint64_t> starts;
  uint8_t *base = pages().code + 8 * kPage;
  for (int i = 0; i < n; i++) {
    uint8_t *at = base + 16 * i;
    const uint8_t body[] = {0xB8, (uint8_t)i, (uint8_t)(i >> 8), 0, 0, 0x48, 0x01, 0xC1, 0xC3};  // mov eax, i; add rcx, rax; ret
    memcpy(at, body, sizeof body);
    starts.push_back((uint64_t)at);
  }
  zocpu_invalidate((uint64_t)base, 16 * n);
  for (uint64_t s : starts) EXPECT_EQ(zocpu_call(s, 0, nullptr), (uint64_t)(s - (uint64_t)base) / 16);
  return starts;
}

std::string expected_text(uint64_t block, uint64_t host_words, uint64_t exact, const uint64_t *g) {
  typedef unsigned long long ull;
  char t[1024];
  snprintf(t, sizeof t,
           "  translated guest block %#llx (guest offset %#llx), +%llu host instructions\n"
           "  exact guest instruction %#llx (guest offset %#llx; zero means unavailable)\n"
           "  rax=%#llx rcx=%#llx rdx=%#llx rbx=%#llx rsp=%#llx rbp=%#llx rsi=%#llx rdi=%#llx\n"
           "  r8=%#llx r9=%#llx r10=%#llx r11=%#llx r12=%#llx r13=%#llx r14=%#llx r15=%#llx\n",
           (ull)block, (ull)(block - zo_image_base), (ull)host_words, (ull)exact,
           (ull)(exact ? exact - zo_image_base : 0), (ull)g[0], (ull)g[1], (ull)g[2], (ull)g[3], (ull)g[4],
           (ull)g[5], (ull)g[6], (ull)g[7], (ull)g[8], (ull)g[9], (ull)g[10], (ull)g[11], (ull)g[12], (ull)g[13],
           (ull)g[14], (ull)g[15]);
  return t;
}

struct Provoked {
  std::string name;
  fault_harness::Caught caught;
  ZoCpu oracle;
  uint64_t block, fault_insn;
};

TEST(JitFault, ProvokedFaultsGiveTheInterpretersRegistersAndMapToTheirBlocks) {
  std::mt19937_64 rng(0x6661756c74);
  std::vector<Provoked> provoked;
  uint8_t *at = pages().code;
  for (const Case &c : cases()) {
    for (int trial = 0; trial < 3; trial++) {
      Snippet s;
      filler(s, rng, c.before);
      faulting(s, c.insn);
      filler(s, rng, c.after);
      s.bytes.push_back(0xC3);
      memcpy(at, s.bytes.data(), s.bytes.size());
      zocpu_invalidate((uint64_t)at, s.bytes.size());
      uint64_t start = (uint64_t)at, fault_insn = start + s.fault_at;
      at += (s.bytes.size() + 63) & ~63ull;
      ZoCpu begin = state_for(c, rng, start);
      uint64_t stop = kStop;  // what the final ret would return to, were nothing to fault
      if (begin.r[ZO_RSP] > (uint64_t)pages().stack) memcpy((void *)begin.r[ZO_RSP], &stop, 8);
      Provoked p{c.name, {}, interpret_until(begin, fault_insn), 0, fault_insn};
      // The block that holds the faulting instruction (a full block ends before the next).
      p.block = fault_insn - s.fault_at;
      p.caught = fault_harness::run_on_own_thread([&] {
        ZoCpu cpu = begin;
        zocpu_run(&cpu, kStop);
      });
      ASSERT_TRUE(p.caught.faulted) << c.name;
      if (c.vector && getenv("ZO_JIT_DENY")) {
        // Without vector translation the interpreter faults, outside translated code.
        EXPECT_EQ(p.caught.found + p.caught.described, 0);
        continue;
      }
      EXPECT_EQ(p.caught.found, 1) << c.name;
      EXPECT_EQ(p.caught.described, 1) << c.name;
      for (int r = 0; r < 16; r++) EXPECT_EQ(p.caught.regs.r[r], p.oracle.r[r]) << c.name << " register " << r;
      EXPECT_EQ(p.caught.regs.rip, fault_map_on() ? fault_insn : 0) << c.name;
      provoked.push_back(p);
    }
  }
  // Lines reach the file every 256 blocks: 300 more push the faults' lines out and open a second chunk.
  std::vector<uint64_t> small = translate_small_blocks(300);
  std::vector<MapLine> map = read_map();
  ASSERT_GE(map.size(), 256u);
  printf("%zu faults inside translated code; the last:\n%s", provoked.size(), provoked.back().caught.text);
  for (const Provoked &p : provoked) {
    const MapLine *l = line_holding(map, p.caught.pc);
    ASSERT_NE(l, nullptr) << p.name;
    EXPECT_EQ(l->guest, p.block) << p.name;
    EXPECT_EQ(std::string(p.caught.text),
              expected_text(p.block, (p.caught.pc - l->start) / 4, p.caught.regs.rip, p.oracle.r))
        << p.name;
  }
}

// ---- constructed contexts ------------------------------------------------------------------------
ucontext_t context_at(uint64_t pc) {
  ucontext_t uc;
  memset(&uc, 0, sizeof uc);
  uc.uc_mcontext.pc = pc;
  for (int i = 0; i < 31; i++) uc.uc_mcontext.regs[i] = 0x1000 + i;
  return uc;
}

int found_at(uint64_t pc) {
  ucontext_t uc = context_at(pc);
  ZoFaultRegs r;
  char text[512];
  int a = zocpu_fault_guest_regs(&uc, &r), b = zocpu_describe_fault(&uc, text, sizeof text);
  EXPECT_EQ(a, b);
  return a;
}

TEST(JitFault, NothingIsFoundOutsideTranslatedCode) {
  translate_small_blocks(4);
  EXPECT_EQ(found_at(zo::jit_stubs.enter), 0);
  EXPECT_EQ(found_at(zo::jit_stubs.fallback + 8), 0);
  uint64_t next = (uint64_t)__atomic_load_n(&zo::code_next, __ATOMIC_ACQUIRE);
  EXPECT_EQ(found_at(next), 0);
  EXPECT_EQ(found_at(next + 4096), 0);
  EXPECT_EQ(found_at((uint64_t)&found_at), 0);
  EXPECT_EQ(found_at(0), 0);
}

TEST(JitFault, EveryPcOfEveryBlockResolvesToItsBlockAcrossChunks) {
  std::vector<uint64_t> starts = translate_small_blocks(300);
  std::mt19937_64 rng(7);
  int blocks = 0;
  for (uint64_t s : starts) {
    uint64_t code = (uint64_t)__atomic_load_n(&zocpu_block(s)->code, __ATOMIC_ACQUIRE);
    ASSERT_NE(code, 0u);
    const zo::JitRange *r = zo::jit_find_range(code);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->host_start, code);
    for (int k = 0; k < 4; k++) {
      uint64_t pc = r->host_start + 4 * (rng() % ((r->host_end - r->host_start) / 4));
      ucontext_t uc = context_at(pc);
      char text[512];
      ASSERT_EQ(zocpu_describe_fault(&uc, text, sizeof text), 1);
      char want[128];
      snprintf(want, sizeof want, "  translated guest block %#llx (guest offset %#llx), +%llu host instructions\n",
               (unsigned long long)s, (unsigned long long)(s - zo_image_base),
               (unsigned long long)((pc - code) / 4));
      EXPECT_EQ(std::string(text).substr(0, strlen(want)), want);
      ZoFaultRegs regs;
      ASSERT_EQ(zocpu_fault_guest_regs(&uc, &regs), 1);
      // Guest registers come from table G; the exact address only from a span holding pc.
      for (int g = 0; g < 16; g++) EXPECT_EQ(regs.r[g], 0x1000u + zo::G[g]);
      if (!fault_map_on()) EXPECT_EQ(regs.rip, 0u);
      else if (regs.rip) EXPECT_TRUE(regs.rip >= s && regs.rip < s + 9);
    }
    blocks++;
  }
  EXPECT_EQ(blocks, 300);
  // The last block's host end is the range's end: one past is the next block, or nothing.
  std::vector<MapLine> map = read_map();
  for (size_t i = 1; i < map.size(); i++) {
    EXPECT_LE(map[i - 1].end, map[i].start) << "line " << i;
    EXPECT_LT(map[i].start, map[i].end);
    EXPECT_GE(map[i].start, (uint64_t)zo::code_base);
    EXPECT_LE(map[i].end, (uint64_t)zo::code_next);
  }
}

}  // namespace
