// Every case of the vector case table (one member form: legacy and VEX, 128 and 256 bits, register
// and memory sources, each immediate that changes behaviour) through the JIT and through the
// interpreter in one process, from random states mixed with the values that break conversions and
// compares. All 32 bytes of the sixteen vector registers (their upper halves filled, so the VEX and
// legacy rules show), the general registers, the flags and memory must agree. Then mixed blocks put
// translated members around refused ones and vzeroupper, so state crosses the fallback stub.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "guest_arena.h"
#include "guest_image.h"
#include "vec_inputs.h"
#include "zocpu.h"

TARV_GUEST_DECLARE(vec_cases)

namespace {

constexpr uint64_t kStop = ZO_RETURN_MARKER + 16 * 200;
// The runs under a switch repeat the default run with fewer rounds (CTest sets JIT_TEST_ROUNDS).
const int kRounds = [] {
  const char *s = getenv("JIT_TEST_ROUNDS");
  return s && atoi(s) > 0 ? atoi(s) : 4;
}();
constexpr size_t kMem = 256;

// The flags of a case are compared, so they must be live after its ret.
const bool flags_live_after_ret = [] { return setenv("ZO_JIT_FLAGS_ABI", "0", 1) == 0; }();

bool deny_vector() {
  const char *d = getenv("ZO_JIT_DENY");
  return d && strstr(d, "vector");
}

// Memory operands address [rsi] or [rsi+5]: rsi sits 16 bytes below a page boundary in odd
// rounds, so 32-byte and misaligned accesses cross it.
struct Arena {
  uint8_t *pages;  // two pages
  uint8_t *stack;
  uint8_t *mem(int round) { return round & 1 ? pages + 4096 - 16 : pages + 1024; }
};

Arena &arena() {
  static Arena a = [] {
    Arena r;
    r.pages = (uint8_t *)mmap(nullptr, 2 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    r.stack = (uint8_t *)mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return r;
  }();
  return a;
}

// Values the tables of specials leave out: 3e9 (beyond int32, within uint32).
void add_conversion_edges(std::mt19937_64 &rng, Domain d, ZoVec *v) {
  if (d == Domain::Float && rng() % 4 == 0) v->f[rng() % 8] = (rng() & 1) ? 3e9f : -3e9f;
  if (d == Domain::Double && rng() % 4 == 0) v->fd[rng() % 4] = (rng() & 1) ? 3e9 : -3e9;
}

struct State {
  ZoCpu cpu;
  uint8_t mem[2 * 4096];
};

State make_state(std::mt19937_64 &rng, Domain d, uint64_t rip, int round) {
  Arena &a = arena();
  State s;
  memset(&s.cpu, 0, sizeof s.cpu);
  for (int i = 0; i < 16; i++) s.cpu.r[i] = rng();
  s.cpu.r[ZO_RCX] = pick_int64(rng);
  s.cpu.r[ZO_RAX] = pick_int64(rng);
  uint8_t *mem = a.mem(round);
  s.cpu.r[ZO_RSI] = (uint64_t)mem;
  s.cpu.r[ZO_RDI] = (uint64_t)mem + 128;
  s.cpu.r[ZO_RSP] = (uint64_t)a.stack + 2048;
  s.cpu.flags = 2 | (rng() & F_ARITH);
  s.cpu.mxcsr = 0x1F80;  // translated code runs under the host's round-to-nearest
  s.cpu.fcw = 0x037F;
  for (int i = 0; i < 16; i++) {
    fill_vec(rng, d, &s.cpu.v[i]);
    add_conversion_edges(rng, d, &s.cpu.v[i]);
  }
  if (d == Domain::Count) s.cpu.v[3].q[0] = rng() % 70;
  for (size_t i = 0; i < 2 * 4096; i += 32) {
    ZoVec v;
    fill_vec(rng, d == Domain::Count ? Domain::Int : d, &v);
    add_conversion_edges(rng, d, &v);
    memcpy(a.pages + i, v.b, 32);
  }
  memcpy(s.mem, a.pages, sizeof s.mem);
  uint64_t stop = kStop;
  memcpy(a.stack + 2048, &stop, 8);
  s.cpu.rip = rip;
  return s;
}

State interpret(State s) {
  memcpy(arena().pages, s.mem, sizeof s.mem);
  for (int guard = 0; s.cpu.rip != kStop && guard < 200; guard++)
    s.cpu.rip = zocpu_step(&s.cpu, &zocpu_block(s.cpu.rip)->insns[0]);
  memcpy(s.mem, arena().pages, sizeof s.mem);
  return s;
}

State translated(State s) {
  memcpy(arena().pages, s.mem, sizeof s.mem);
  static void *cache;  // one branch cache for every run, as a thread keeps its own
  s.cpu.jit_cache = cache;
  zocpu_run(&s.cpu, kStop);
  cache = s.cpu.jit_cache;
  s.cpu.jit_cache = nullptr;
  memcpy(s.mem, arena().pages, sizeof s.mem);
  return s;
}

std::string hex_vec(const ZoVec &v) {
  char t[80];
  snprintf(t, sizeof t, "%016llx%016llx:%016llx%016llx", (unsigned long long)v.q[3], (unsigned long long)v.q[2],
           (unsigned long long)v.q[1], (unsigned long long)v.q[0]);
  return t;
}

// The deviation table: translated arithmetic gives arm64's NaN bits where the interpreter gives
// x86's. Row 0: an invalid operation (0 x inf, inf - inf, sqrt(-1), 0 / 0) gives the positive
// default NaN, not x86's negative one. Row 1: with two NaN operands arm64 prefers a signalling one,
// x86 the first.
struct Deviations {
  uint64_t rows[2] = {};
};
Deviations deviations;

bool is_nan_lane(const uint8_t *p, int w) {
  if (w == 4) {
    uint32_t u;
    memcpy(&u, p, 4);
    return (u & 0x7F800000) == 0x7F800000 && (u & 0x007FFFFF);
  }
  uint64_t u;
  memcpy(&u, p, 8);
  return (u & 0x7FF0000000000000ull) == 0x7FF0000000000000ull && (u & 0x000FFFFFFFFFFFFFull);
}

// Lanes that differ only as the table allows; nan_lane 0 means none may.
bool differs_beyond_table(const ZoVec &want, const ZoVec &got, int nan_lane, Deviations *count) {
  if (!memcmp(&want, &got, 32)) return false;
  if (!nan_lane) return true;
  for (int at = 0; at < 32; at += nan_lane) {
    if (!memcmp(want.b + at, got.b + at, nan_lane)) continue;
    if (!is_nan_lane(want.b + at, nan_lane) || !is_nan_lane(got.b + at, nan_lane)) return true;
    uint64_t w = 0, g = 0;
    memcpy(&w, want.b + at, nan_lane);
    memcpy(&g, got.b + at, nan_lane);
    bool invalid = nan_lane == 4 ? (w == 0xFFC00000u && g == 0x7FC00000u)
                                 : (w == 0xFFF8000000000000ull && g == 0x7FF8000000000000ull);
    count->rows[invalid ? 0 : 1]++;
  }
  return false;
}

std::string differences(const State &want, const State &got, int nan_lane = 0) {
  std::string d;
  for (int i = 0; i < 16; i++)
    if (want.cpu.r[i] != got.cpu.r[i]) d += " r" + std::to_string(i);
  for (int i = 0; i < 16; i++)
    if (differs_beyond_table(want.cpu.v[i], got.cpu.v[i], nan_lane, &deviations))
      d += " ymm" + std::to_string(i) + " " + hex_vec(want.cpu.v[i]) + " / " + hex_vec(got.cpu.v[i]);
  if ((want.cpu.flags ^ got.cpu.flags) & F_ARITH) d += " flags";
  if (want.cpu.mxcsr != got.cpu.mxcsr) d += " mxcsr";
  if (want.cpu.rip != got.cpu.rip) d += " rip";
  if (memcmp(want.mem, got.mem, sizeof want.mem)) d += " memory";
  return d;
}

struct Member {
  std::string name;
  uint64_t at;
  const ZoInsn *insn;
  Domain domain;
  int nan_lane;  // 4 or 8 for the arithmetic members of the deviation table, else 0
};

// Host arithmetic (add, sub, mul, div, sqrt, horizontal sums, dot products, reciprocals), packed and
// scalar, and the precision conversions.
int nan_lane_of(const ZoInsn *insn) {
  const char *n = zocpu_mnemonic_name(insn->mnemonic);
  if (!n) return 0;
  std::string m = n;
  static const std::set<std::string> arithmetic = {"add", "sub", "mul", "div", "sqrt", "hadd", "hsub", "dp", "rcp", "rsqrt"};
  if (m.size() > 4 && m[0] == 'v') m = m.substr(1);
  if (m == "cvtss2sd" || m == "cvtps2pd") return 8;
  if (m == "cvtsd2ss" || m == "cvtpd2ps") return 4;
  if (m.size() < 4) return 0;
  std::string op = m.substr(0, m.size() - 2), kind = m.substr(m.size() - 2);
  if (!arithmetic.count(op)) return 0;
  if (kind == "ps" || kind == "ss") return 4;
  if (kind == "pd" || kind == "sd") return 8;
  return 0;
}

std::vector<Member> members() {
  static std::vector<Member> all = [] {
    std::vector<Member> out;
    uint64_t base = place_guest(vec_cases_image, vec_cases_image_size, vec_cases_mem_size);
    for (unsigned long i = 0; i < vec_cases_sym_count; i++) {
      const TarvGuestSym &s = vec_cases_syms[i];
      if (strncmp(s.name, "vc_", 3) != 0) continue;
      CaseDomain dom = parse_domain(s.name);
      if (!cpu_has(dom.needs) || dom.kind == Domain::Mxcsr) continue;
      uint64_t at = base + s.offset;
      const ZoInsn *insn = &zocpu_block(at)->insns[0];
      out.push_back({s.name, at, insn, dom.kind, nan_lane_of(insn)});
    }
    return out;
  }();
  return all;
}

TEST(JitVector, EveryCaseMatchesTheInterpreter) {
  std::mt19937_64 rng(0x6a69747665);
  int cases = 0, translated_cases = 0, runs = 0;
  std::set<std::string> failing;
  std::set<int> translated_mnemonics;
  for (const Member &m : members()) {
    cases++;
    bool jit = zocpu_jit_translates(m.insn, m.at);
    if (jit) {
      translated_cases++;
      translated_mnemonics.insert(m.insn->mnemonic);
    }
    for (int k = 0; k < kRounds; k++) {
      State start = make_state(rng, m.domain, m.at, k);
      State want = interpret(start), got = translated(start);
      runs++;
      std::string d = differences(want, got, m.nan_lane);
      if (!d.empty() && failing.insert(m.name).second)
        ADD_FAILURE() << m.name << (jit ? " (translated)" : " (fallback)") << ":" << d;
    }
  }
  printf("%d cases (%d translated, %zu mnemonics), %d runs compared\n", cases, translated_cases,
         translated_mnemonics.size(), runs);
  printf("NaN lanes as the deviation table allows: invalid operation %llu, NaN operand chosen %llu\n",
         (unsigned long long)deviations.rows[0], (unsigned long long)deviations.rows[1]);
  if (deny_vector()) EXPECT_EQ(translated_cases, 0);
  else EXPECT_GT(translated_cases, 300);
}

// Blocks of several members, translated ones around refused ones and vzeroupper.
TEST(JitVector, MixedBlocksCarryStateAcrossTheFallback) {
  std::vector<Member> pool;
  std::vector<Member> between;  // refused members, and vzeroupper
  for (const Member &m : members()) {
    if (m.domain != Domain::Int && m.domain != Domain::Float) continue;
    const char *mn = zocpu_mnemonic_name(m.insn->mnemonic);
    std::string n = mn ? mn : "";
    if (n == "pmaddwd" || n == "vpmaddwd" || n == "palignr" || n == "vpalignr" || n == "vzeroupper")
      between.push_back(m);
    else if (zocpu_jit_translates(m.insn, m.at) || deny_vector())
      pool.push_back(m);
  }
  ASSERT_FALSE(pool.empty());
  ASSERT_GE(between.size(), 3u);
  static uint8_t *code = [] {
    auto *p = (uint8_t *)mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    zocpu_add_guest_code((uint64_t)p, 4096);
    return p;
  }();
  std::mt19937_64 rng(0x6d69786564);
  int blocks = 0;
  for (int b = 0; b < 60; b++) {
    size_t n = 0;
    std::string names;
    for (int i = 0; i < 8; i++) {
      const Member &m = (i % 3 == 1) ? between[rng() % between.size()] : pool[rng() % pool.size()];
      memcpy(code + n, (const void *)m.at, m.insn->length);
      n += m.insn->length;
      names += " " + m.name;
    }
    code[n++] = 0xC3;
    zocpu_invalidate((uint64_t)code, n);
    for (int k = 0; k < 2; k++) {
      State start = make_state(rng, Domain::Int, (uint64_t)code, k);
      State want = interpret(start), got = translated(start);
      std::string d = differences(want, got);
      EXPECT_TRUE(d.empty()) << "block" << names << ":" << d;
    }
    blocks++;
  }
  EXPECT_EQ(blocks, 60);
}

}  // namespace

namespace {

// Flags computed by translated code go through the fallback stub's conversions both ways: an add
// or sub sets all six (PF and AF included), a refused member on high registers runs between it
// and the readers (adc or sbb, and the flags at the end), and every other register stays live.
TEST(JitVector, TranslatedFlagsAndHighRegistersCrossTheFallbackExactly) {
  struct Case {
    const char *text;
    std::vector<uint8_t> bytes;
    size_t refused_at;
  };
  const Case cases[] = {
      {"add eax, ecx; palignr xmm13, xmm14, 3; adc edx, ebx",
       {0x01, 0xC8, 0x66, 0x45, 0x0F, 0x3A, 0x0F, 0xEE, 0x03, 0x11, 0xDA, 0xC3}, 2},
      {"sub cl, al; pmaddwd xmm15, xmm8", {0x28, 0xC1, 0x66, 0x45, 0x0F, 0xF5, 0xF8, 0xC3}, 2},
      {"add r10, r11; palignr xmm9, xmm15, 9; sbb esi, edi",
       {0x4D, 0x01, 0xDA, 0x66, 0x45, 0x0F, 0x3A, 0x0F, 0xCF, 0x09, 0x19, 0xFE, 0xC3}, 3},
  };
  static uint8_t *code = [] {
    auto *p = (uint8_t *)mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    zocpu_add_guest_code((uint64_t)p, 4096);
    return p;
  }();
  std::mt19937_64 rng(0x666c616773);
  for (const Case &c : cases) {
    memcpy(code, c.bytes.data(), c.bytes.size());
    zocpu_invalidate((uint64_t)code, c.bytes.size());
    const ZoBlock *block = zocpu_block((uint64_t)code);
    EXPECT_TRUE(zocpu_jit_translates(&block->insns[0], (uint64_t)code)) << c.text;
    EXPECT_FALSE(zocpu_jit_translates(&block->insns[1], (uint64_t)code + c.refused_at)) << c.text;
    for (int k = 0; k < 24; k++) {
      State start = make_state(rng, Domain::Int, (uint64_t)code, k & 1);
      State want = interpret(start), got = translated(start);
      std::string d = differences(want, got);
      EXPECT_TRUE(d.empty()) << c.text << ":" << d;
    }
  }
}

}  // namespace
