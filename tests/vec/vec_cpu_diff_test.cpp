// Every vector case of the assembled table runs on the real CPU and through the interpreter's
// step (integer interpreter, then the vector interpreter) from the same random state, in the
// shared CPU oracle; all 32 bytes of every vector register, the general registers, the
// arithmetic flags, MXCSR and the memory the case can reach must agree, except where the
// deviation table below states this system's own rule, which it then checks. The handlers a
// block plan picks for the same bytes must leave exactly what the step left.
#include <Zydis/Zydis.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "guest_image.h"
#include "oracle.h"
#include "vec_inputs.h"
#include "vec_members.h"
#include "zocpu.h"

TARV_GUEST_DECLARE(vec_cases)

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kRounds = 12;
#else
constexpr int kRounds = 48;
#endif
constexpr int kMemSize = 256;

struct Case {
  std::string name;
  const uint8_t *bytes;  // the instruction (its ret not included)
  size_t length;
  CaseDomain domain;
  uint16_t mnemonic;
};

uint16_t mnemonic_of(const uint8_t *bytes, size_t n) {
  static ZydisDecoder decoder = [] {
    ZydisDecoder d;
    ZydisDecoderInit(&d, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    return d;
  }();
  ZydisDecodedInstruction insn;
  if (ZYAN_FAILED(ZydisDecoderDecodeInstruction(&decoder, nullptr, bytes, n, &insn))) return 0;
  return (uint16_t)insn.mnemonic;
}

struct Table {
  std::vector<Case> cases;
  std::map<std::string, const Case *> by_name;
};

const Table &cases() {
  static Table t = [] {
    Table t;
    oracle_init();
    for (unsigned long i = 0; i < vec_cases_sym_count; i++) {
      const TarvGuestSym &s = vec_cases_syms[i];
      if (strncmp(s.name, "vc_", 3) != 0) continue;
      const uint8_t *bytes = vec_cases_image + s.offset;
      t.cases.push_back({s.name, bytes, s.size - 1, parse_domain(s.name), mnemonic_of(bytes, s.size - 1)});
    }
    for (const Case &c : t.cases) t.by_name[c.name] = &c;
    return t;
  }();
  return t;
}


// One run's inputs and both results.
struct CaseRun {
  OracleState init, native, emu;
  uint8_t mem_init[kMemSize], mem_native[kMemSize], mem_emu[kMemSize];
  const ZoInsn *insn;
  const Case *c;
};

// The hardware runs arithmetic at round-to-nearest, the mode this system always uses for it.
OracleRun run_native(const CaseRun &r, OracleState *out, uint8_t *mem_out) {
  *out = r.init;
  if (!r.c->domain.honours_rc) out->mxcsr = 0x1F80;
  memcpy(oracle_memory(), r.mem_init, kMemSize);
  OracleRun run = oracle_run_native(out);
  memcpy(mem_out, oracle_memory(), kMemSize);
  return run;
}

// The bytes an operand of the initial state refers to (memory operands are based on rsi).
const uint8_t *initial_operand(const CaseRun &r, const ZoOperand &op) {
  if (op.kind == ZO_OP_REG) return r.init.v[op.reg].b;
  return r.mem_init + op.value;
}

uint8_t *expected_operand(CaseRun &r, const ZoOperand &op) {
  if (op.kind == ZO_OP_REG) return r.native.v[op.reg].b;
  return r.mem_native + op.value;
}

// ---- deviation table ------------------------------------------------------------------------
// Each entry names members whose results deliberately differ from the hardware, states the rule
// that holds instead, and turns the hardware result into the rule's result after checking that
// the hardware agrees where the rule allows it to.

float bits_to_float(uint32_t u) {
  float f;
  memcpy(&f, &u, 4);
  return f;
}

// Reciprocals are exact: the correctly rounded single-precision 1/x and 1/sqrt(x); the hardware's
// approximations are within 1.5 * 2^-12 of them for normal inputs and results.
void exact_reciprocal(CaseRun &r, bool root, bool packed) {
  const ZoOperand &src = r.insn->ops[r.insn->vex && r.insn->nops == 3 ? 2 : 1];
  const uint8_t *in = initial_operand(r, src);
  uint8_t *out = expected_operand(r, r.insn->ops[0]);
  int n = packed ? (r.insn->vex && r.insn->vlen == 32 ? 8 : 4) : 1;
  for (int i = 0; i < n; i++) {
    float x, hw;
    memcpy(&x, in + 4 * i, 4);
    memcpy(&hw, out + 4 * i, 4);
    float exact;
    if (x != x)
      exact = x + 0.0f;  // quieted
    else if (root && x < 0)
      exact = bits_to_float(0xFFC00000u);
    else
      exact = (float)(root ? 1.0L / sqrtl((long double)x) : 1.0L / (long double)x);
    if (isnormal(x) && fabsf(exact) >= 0x1p-125f && isfinite(exact))
      {
      EXPECT_LE(fabsf(hw - exact), fabsf(exact) * 0x1.8p-12f) << r.c->name << " lane " << i << " x=" << x;
    }
    memcpy(out + 4 * i, &exact, 4);
  }
}

// vcvtps2ph rounds to nearest even whatever its immediate says (the hardware result with
// immediate 0 is the oracle), and a NaN becomes the quiet NaN 0x7E00 with its sign.
void half_nearest(CaseRun &r) {
  std::string sibling = r.c->name.substr(0, r.c->name.rfind("_i")) + "_i0";
  const Case *other = cases().by_name.at(sibling);
  oracle_place(other->bytes, other->length);
  run_native(r, &r.native, r.mem_native);
  oracle_place(r.c->bytes, r.c->length);
  const uint8_t *in = initial_operand(r, r.insn->ops[1]);
  uint8_t *out = expected_operand(r, r.insn->ops[0]);
  int n = r.insn->vlen == 32 ? 8 : 4;
  for (int i = 0; i < n; i++) {
    uint32_t x;
    memcpy(&x, in + 4 * i, 4);
    if ((x & 0x7FFFFFFF) > 0x7F800000) {
      uint16_t h = (uint16_t)(((x >> 16) & 0x8000) | 0x7E00);
      memcpy(out + 2 * i, &h, 2);
    }
  }
}

template <class T> bool nan_bits(const uint8_t *p) {
  T x;
  memcpy(&x, p, sizeof x);
  return x != x;
}

// A NaN a lane may hold: the default NaN, or the quieted NaN of a source lane of the same half.
template <class T> bool nan_candidate(const uint8_t *got, const uint8_t *a, const uint8_t *b, int half) {
  uint64_t dflt = sizeof(T) == 4 ? 0xFFC00000ull : 0xFFF8000000000000ull;
  if (!memcmp(got, &dflt, sizeof(T))) return true;
  for (int k = half; k < half + 16; k += (int)sizeof(T))
    for (const uint8_t *src : {a, b}) {
      if (!nan_bits<T>(src + k)) continue;
      uint64_t q = 0;
      memcpy(&q, src + k, sizeof(T));
      q |= sizeof(T) == 4 ? 0x00400000ull : 0x0008000000000000ull;
      if (!memcmp(got, &q, sizeof(T))) return true;
    }
  return false;
}

// Dot products: which NaN comes out when several products (or an infinite difference and a NaN
// product) meet differs between x86 implementations. This system sums (p0 + p1) + (p2 + p3),
// first NaN winning; the CPU must give a NaN in the same lanes, and the interpreter's NaN must be
// one of the candidates.
template <class T> void dot_product_nan_choice(CaseRun &r) {
  const ZoInsn *in = r.insn;
  bool vex3 = in->vex && in->nops >= 4;
  const uint8_t *a = initial_operand(r, in->ops[vex3 ? 1 : 0]), *b = initial_operand(r, in->ops[vex3 ? 2 : 1]);
  uint8_t *want = expected_operand(r, in->ops[0]);
  const uint8_t *got = r.emu.v[in->ops[0].reg].b;
  int bytes = in->vex && in->vlen == 32 ? 32 : 16;
  for (int i = 0; i < bytes; i += (int)sizeof(T)) {
    if (!nan_bits<T>(want + i) || !nan_bits<T>(got + i) || !memcmp(want + i, got + i, sizeof(T))) continue;
    bool known = nan_candidate<T>(got + i, a, b, i & ~15);
    EXPECT_TRUE(known) << r.c->name << ": byte " << i << " holds a NaN no source lane explains";
    if (known) memcpy(want + i, got + i, sizeof(T));
  }
}

struct Deviation {
  const char *members;  // space-separated mnemonics
  const char *rule;
  void (*expect)(CaseRun &r);
};

const Deviation kDeviations[] = {
    {"rcpps vrcpps", "reciprocals are exact, not 12-bit approximations",
     [](CaseRun &r) { exact_reciprocal(r, false, true); }},
    {"rcpss vrcpss", "reciprocals are exact, not 12-bit approximations",
     [](CaseRun &r) { exact_reciprocal(r, false, false); }},
    {"rsqrtps vrsqrtps", "reciprocal square roots are exact, not 12-bit approximations",
     [](CaseRun &r) { exact_reciprocal(r, true, true); }},
    {"rsqrtss vrsqrtss", "reciprocal square roots are exact, not 12-bit approximations",
     [](CaseRun &r) { exact_reciprocal(r, true, false); }},
    {"dpps vdpps", "the NaN among several NaN candidates is this system's fixed choice", dot_product_nan_choice<float>},
    {"dppd vdppd", "the NaN among several NaN candidates is this system's fixed choice", dot_product_nan_choice<double>},
    {"vcvtps2ph", "rounds to nearest even whatever the immediate says; NaN payloads dropped", half_nearest},
    // Applied to every case, see check_run: MXCSR exception flags are never set, and arithmetic
    // and conversions to floating point round to nearest even whatever MXCSR.RC says.
};

const Deviation *deviation_for(const char *mnemonic) {
  for (const Deviation &d : kDeviations) {
    const char *p = d.members;
    size_t n = strlen(mnemonic);
    while (*p) {
      const char *e = strchr(p, ' ');
      size_t len = e ? (size_t)(e - p) : strlen(p);
      if (len == n && strncmp(p, mnemonic, n) == 0) return &d;
      p += len + (e ? 1 : 0);
    }
  }
  return nullptr;
}

std::string hex(const uint8_t *p, int n) {
  std::string s;
  char b[4];
  for (int i = n - 1; i >= 0; i--) {
    snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
    if (i && i % 8 == 0) s += '_';
  }
  return s;
}

// Compares one run; returns a description of the first difference, or "".
std::string difference(const CaseRun &r) {
  char buf[512];
  for (int i = 0; i < 16; i++)
    if (r.emu.r[i] != r.native.r[i]) {
      snprintf(buf, sizeof buf, "r%d: cpu %016llx, interpreter %016llx", i, (unsigned long long)r.native.r[i],
               (unsigned long long)r.emu.r[i]);
      return buf;
    }
  if ((r.emu.flags ^ r.native.flags) & F_ARITH) {
    snprintf(buf, sizeof buf, "flags: cpu %03llx, interpreter %03llx", (unsigned long long)(r.native.flags & F_ARITH),
             (unsigned long long)(r.emu.flags & F_ARITH));
    return buf;
  }
  for (int i = 0; i < 16; i++)
    if (memcmp(r.emu.v[i].b, r.native.v[i].b, 32) != 0)
      return "ymm" + std::to_string(i) + ": cpu " + hex(r.native.v[i].b, 32) + "\n  interpreter " +
             hex(r.emu.v[i].b, 32) + "\n  before " + hex(r.init.v[i].b, 32) + "\n  ymm2 " + hex(r.init.v[2].b, 32) +
             "\n  ymm3 " + hex(r.init.v[3].b, 32) + "\n  mem " + hex(r.mem_init, 40);
  uint32_t want_mxcsr = r.c->domain.kind == Domain::Mxcsr ? r.native.mxcsr : r.init.mxcsr;
  if (r.emu.mxcsr != want_mxcsr) {
    snprintf(buf, sizeof buf, "mxcsr: expected %08x, interpreter %08x", want_mxcsr, r.emu.mxcsr);
    return buf;
  }
  if (memcmp(r.mem_emu, r.mem_native, kMemSize) != 0) {
    for (int i = 0; i < kMemSize; i++)
      if (r.mem_emu[i] != r.mem_native[i]) {
        snprintf(buf, sizeof buf, "memory byte %d: cpu %02x, interpreter %02x", i, r.mem_native[i], r.mem_emu[i]);
        return buf;
      }
  }
  return "";
}

void make_inputs(std::mt19937_64 &rng, CaseRun &r) {
  memset(&r.init, 0, sizeof r.init);
  Domain d = r.c->domain.kind;
  for (int i = 0; i < 16; i++) r.init.r[i] = rng();
  r.init.r[ZO_RCX] = pick_int64(rng);
  r.init.r[ZO_RSI] = (uint64_t)oracle_memory();
  r.init.r[ZO_RDI] = (uint64_t)oracle_memory() + 128;
  r.init.r[ZO_RSP] = (uint64_t)oracle_stack_middle();
  r.init.flags = 2 | (rng() & (F_CF | F_PF | F_AF | F_ZF | F_SF | F_OF));
  for (int i = 0; i < 16; i++) fill_vec(rng, d, &r.init.v[i]);
  for (int i = 0; i < kMemSize / 32; i++) {
    ZoVec v;
    fill_vec(rng, d, &v);
    memcpy(r.mem_init + 32 * i, v.b, 32);
  }
  if (d == Domain::Test) {  // masks that are disjoint, equal, complementary or empty
    switch (rng() % 4) {
      case 0: r.init.v[1] = r.init.v[2]; break;
      case 1:
        for (int i = 0; i < 4; i++) r.init.v[1].q[i] = ~r.init.v[2].q[i];
        break;
      case 2: memset(&r.init.v[2], 0, 32); break;
      default: break;
    }
  }
  if (d == Domain::BitField) fill_bit_field_controls(rng, &r.init.v[2]);
  if (d == Domain::String) pick_string_lengths(rng, &r.init.r[ZO_RAX], &r.init.r[ZO_RDX]);
  r.init.mxcsr = 0x1F80 | (uint32_t)(rng() % 4) << 13;
  if (d == Domain::Mxcsr) {
    uint32_t m = 0x1F80 | (uint32_t)(rng() % 4) << 13 | (uint32_t)(rng() & 0x3F);
    memcpy(r.mem_init + 4, &m, 4);
  }
}

// A block plan may run the instruction through a handler specialised for its form: from the same
// state it must leave exactly what the generic handler left (the flags only where they are wanted).
std::string planned_difference(const CaseRun &r, OracleRoute route, uint64_t generic_next) {
  static OracleState planned;
  static uint8_t mem[kMemSize];
  planned = r.init;
  memcpy(oracle_memory(), r.mem_init, kMemSize);
  OracleRun run = oracle_run_interp(&planned, route);
  memcpy(mem, oracle_memory(), kMemSize);
  const char *which = route == OracleRoute::PlannedWithFlags ? "planned" : "planned, flags dead";
  uint64_t flag_mask = route == OracleRoute::PlannedWithFlags ? F_ARITH : 0;
  std::string what;
  if (run.next != generic_next) what = "next address";
  else if (memcmp(planned.r, r.emu.r, sizeof planned.r) != 0) what = "general registers";
  else if ((planned.flags ^ r.emu.flags) & flag_mask) what = "flags";
  else if (memcmp(planned.v, r.emu.v, sizeof planned.v) != 0) what = "vector registers";
  else if (planned.mxcsr != r.emu.mxcsr) what = "mxcsr";
  else if (memcmp(mem, r.mem_emu, kMemSize) != 0) what = "memory";
  return what.empty() ? "" : std::string(which) + " run differs from the generic one in its " + what;
}

std::string compare_runs(CaseRun &r);

// Runs the placed case from one random state; returns "" or the failure text.
std::string check_run(std::mt19937_64 &rng, const Case &c, const ZoInsn *insn, CaseRun &r) {
  r.c = &c;
  r.insn = insn;
  make_inputs(rng, r);
  return compare_runs(r);
}

// Runs the placed case from the prepared r.init and r.mem_init on the CPU and through the
// interpreter's step and plans.
std::string compare_runs(CaseRun &r) {
  const ZoInsn *insn = r.insn;
  OracleRun native = run_native(r, &r.native, r.mem_native);
  if (native.signal) return "the CPU faulted (signal " + std::to_string(native.signal) + ")";
  r.emu = r.init;
  memcpy(oracle_memory(), r.mem_init, kMemSize);
  OracleRun emu = oracle_run_interp(&r.emu);
  memcpy(r.mem_emu, oracle_memory(), kMemSize);
  if (emu.next != native.next) return "next address differs";
  for (OracleRoute route : {OracleRoute::PlannedWithFlags, OracleRoute::PlannedWithoutFlags}) {
    std::string why = planned_difference(r, route, emu.next);
    if (!why.empty()) return why;
  }
  if (const Deviation *d = deviation_for(zocpu_mnemonic_name(insn->mnemonic))) d->expect(r);
  return difference(r);
}

// Runs per member, and the least exercised members, for the record.
void print_coverage(const std::map<std::string, uint64_t> &runs) {
  std::vector<std::pair<uint64_t, std::string>> v;
  for (const auto &[name, n] : runs) v.push_back({n, name});
  std::sort(v.begin(), v.end());
  if (v.empty()) return;
  printf("%zu members; runs per member: min %llu, median %llu, max %llu; fewest:", v.size(),
         (unsigned long long)v.front().first, (unsigned long long)v[v.size() / 2].first,
         (unsigned long long)v.back().first);
  for (size_t i = 0; i < v.size() && i < 6; i++) printf(" %s %llu", v[i].second.c_str(), (unsigned long long)v[i].first);
  printf("\n");
}

TEST(VectorCpuDiff, EveryCaseAgreesWithTheCpu) {
  const Table &t = cases();
  ASSERT_GT(t.cases.size(), 1000u);
  std::mt19937_64 rng(0x5eed1e55);
  static CaseRun r;
  int failed = 0, skipped = 0;
  uint64_t runs = 0;
  std::map<std::string, uint64_t> member_runs;
  for (const Case &c : t.cases) {
    if (!cpu_has(c.domain.needs)) {
      skipped++;
      continue;
    }
    const ZoInsn *insn = oracle_place(c.bytes, c.length);
    // Immediate variants share a member's inputs; the base forms get the long runs.
    int rounds = c.name.find("_i", c.name.find("__")) != std::string::npos ? kRounds / 6 : kRounds;
    for (int k = 0; k < rounds; k++) {
      runs++;
      member_runs[zocpu_mnemonic_name(c.mnemonic)]++;
      std::string why = check_run(rng, c, insn, r);
      if (why.empty()) continue;
      if (++failed <= 40) ADD_FAILURE() << c.name << " (round " << k << "): " << why;
      break;
    }
  }
  printf("%zu cases, %llu runs, %d failing cases, %d skipped (feature not on this CPU)\n", t.cases.size(),
         (unsigned long long)runs, failed, skipped);
  print_coverage(member_runs);
  EXPECT_EQ(failed, 0);
}

// The string compares with every control byte, every pair of operand lengths (explicit forms) or
// terminator positions (implicit forms, the terminator in each element position or absent), in
// both element widths, against the CPU.
TEST(VectorCpuDiff, StringComparesAgreeAtEveryLengthAndTerminator) {
  static CaseRun r;
  std::mt19937_64 rng(0x57c0);
  int failed = 0;
  uint64_t runs = 0;
  for (const Case &c : cases().cases) {
    if (c.domain.kind != Domain::String || c.name.find("_xr_i") == std::string::npos) continue;
    const ZoInsn *insn = oracle_place(c.bytes, c.length);
    const char *name = zocpu_mnemonic_name(c.mnemonic);
    bool explicit_length = strstr(name, "estr") != nullptr;
    int n = insn->ops[2].value & 1 ? 8 : 16;
    for (int la = 0; la <= n && !failed; la++)
      for (int lb = 0; lb <= n; lb++) {
        r.c = &c;
        r.insn = insn;
        make_inputs(rng, r);
        place_string_lengths(rng, explicit_length, n, la, lb, &r.init.v[1], &r.init.v[2], &r.init.r[ZO_RAX],
                             &r.init.r[ZO_RDX]);
        runs++;
        std::string why = compare_runs(r);
        if (why.empty()) continue;
        if (++failed <= 20) ADD_FAILURE() << c.name << " lengths " << la << ", " << lb << ": " << why;
        break;
      }
  }
  printf("%llu string-compare runs at chosen lengths, %d failing\n", (unsigned long long)runs, failed);
  EXPECT_GT(runs, 10000u);
  EXPECT_EQ(failed, 0);
}

// Every member in the interpreter's tables has cases (femms, a 3DNow! member that current
// processors lack, is checked by hand in the unit tests).
TEST(VectorCpuDiff, CasesCoverEveryMember) {
  std::set<std::string> seen;
  for (const Case &c : cases().cases) seen.insert(zocpu_mnemonic_name(c.mnemonic));
  for (int i = 0; kVectorMembers[i]; i++) {
    if (strcmp(kVectorMembers[i], "femms") == 0) continue;
    EXPECT_TRUE(seen.count(kVectorMembers[i])) << "no case for " << kVectorMembers[i];
  }
}

}  // namespace
