// Every vector case of the vector interpreter's table, recompiled as a snippet by tarv-aot-recomp
// and built with gcc and clang: from random states mixed with the values that break
// implementations (the table's input domains), the C leaves what the interpreter leaves in all 32
// bytes of every vector register, the general registers, the flags, MXCSR, memory and the next
// address; on x86-64 it also leaves what this CPU leaves, bar the vector interpreter's deviations
// (exact reciprocals, its fixed NaN choice in dot products, no exception flags in MXCSR).
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <random>
#include <string>

#include "snippet_runs.h"
#include "vec_inputs.h"
#include "vec_lines.h"

extern "C" {
const RcFunction *rc_vec_gcc(const RcApi *api, size_t *count);
#ifdef RC_VEC_CLANG
const RcFunction *rc_vec_clang(const RcApi *api, size_t *count);
#endif
}

#ifndef RECOMP_VEC_ROUNDS
#define RECOMP_VEC_ROUNDS 16
#endif

using namespace snippet;

namespace {

constexpr int kInputBytes = 256;  // what memory operands of the cases reach from rsi and rdi

// The inputs of the vector interpreter's own harness: random registers, lanes of the case's
// domain in every vector register and in the memory operands, a random MXCSR.RC.
void make_inputs(std::mt19937_64 &rng, const CaseDomain &dom, const ZoInsn *insn, State &s, uint8_t *mem) {
  memset(&s, 0, sizeof s);
  for (uint64_t &r : s.r) r = rng();
  s.r[ZO_RCX] = pick_int64(rng);
  s.r[ZO_RSI] = (uint64_t)memory();
  s.r[ZO_RDI] = (uint64_t)memory() + 128;
  s.r[ZO_RSP] = (uint64_t)stack_middle();
  for (int k = 0; k < insn->nops; k++)
    if (insn->ops[k].kind == ZO_OP_MEM && insn->ops[k].index != ZO_REG_NONE) s.r[insn->ops[k].index] = 2 * (rng() % 4);
  s.flags = 2 | (rng() & F_ARITH);
  for (ZoVec &v : s.v) fill_vec(rng, dom.kind, &v);
  for (size_t i = 0; i < kMemory; i += 32) {
    ZoVec v;
    if (i < kInputBytes) fill_vec(rng, dom.kind, &v);
    else
      for (uint64_t &q : v.q) q = rng();
    memcpy(mem + i, v.b, 32);
  }
  s.mxcsr = 0x1F80 | (uint32_t)(rng() % 4) << 13;
  if (dom.kind == Domain::Mxcsr) {  // a value ldmxcsr accepts
    const uint32_t m = 0x1F80 | (uint32_t)(rng() % 4) << 13 | (uint32_t)(rng() & 0x3F);
    memcpy(mem + 4, &m, 4);
  }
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

// What the CPU may leave differently in a vector register: the vector interpreter's deviations.
enum class Deviation { None, ExactReciprocal, DotProductNan };

Deviation deviation_of(const char *mnemonic) {
  static const std::map<std::string, Deviation> table = {
      {"rcpps", Deviation::ExactReciprocal},  {"vrcpps", Deviation::ExactReciprocal},
      {"rcpss", Deviation::ExactReciprocal},  {"vrcpss", Deviation::ExactReciprocal},
      {"rsqrtps", Deviation::ExactReciprocal}, {"vrsqrtps", Deviation::ExactReciprocal},
      {"rsqrtss", Deviation::ExactReciprocal}, {"vrsqrtss", Deviation::ExactReciprocal},
      {"dpps", Deviation::DotProductNan},     {"vdpps", Deviation::DotProductNan}};
  auto it = table.find(mnemonic);
  return it == table.end() ? Deviation::None : it->second;
}

bool nan32(const uint8_t *p) {
  uint32_t u;
  memcpy(&u, p, 4);
  return (u & 0x7FFFFFFF) > 0x7F800000;
}

// Vector registers equal, or differing only where the deviation allows: the destination of an
// exact reciprocal (its rule is checked against the CPU by the vector interpreter's harness), a
// float lane that is a NaN on both sides for a dot product.
bool vectors_agree(const ZoVec &want, const ZoVec &got, bool destination, Deviation dev) {
  if (!memcmp(want.b, got.b, 32)) return true;
  if (!destination || dev == Deviation::None) return false;
  if (dev == Deviation::ExactReciprocal) return true;
  for (int i = 0; i < 32; i += 4)
    if (memcmp(want.b + i, got.b + i, 4) && !(nan32(want.b + i) && nan32(got.b + i))) return false;
  return true;
}

std::string differences(const Outcome &want, const Outcome &got, const Outcome &in, bool cpu, int dest, Deviation dev) {
  std::string d;
  char buf[160];
  for (int i = 0; i < 16; i++)
    if (want.s.r[i] != got.s.r[i]) {
      snprintf(buf, sizeof buf, " r%d %#llx/%#llx", i, (unsigned long long)want.s.r[i], (unsigned long long)got.s.r[i]);
      d += buf;
    }
  if (want.next != got.next) d += " next";
  const uint64_t flag_mask = cpu ? F_ARITH : F_ARITH | F_DF;
  if ((want.s.flags ^ got.s.flags) & flag_mask) {
    snprintf(buf, sizeof buf, " flags %03llx/%03llx", (unsigned long long)(want.s.flags & flag_mask),
             (unsigned long long)(got.s.flags & flag_mask));
    d += buf;
  }
  for (int i = 0; i < 16; i++)
    if (!vectors_agree(want.s.v[i], got.s.v[i], cpu && i == dest, cpu ? dev : Deviation::None))
      d += " ymm" + std::to_string(i) + " " + hex(want.s.v[i].b, 32) + " / " + hex(got.s.v[i].b, 32) + " (before " +
           hex(in.s.v[i].b, 32) + ")";
  if (!cpu && want.s.mxcsr != got.s.mxcsr) d += " mxcsr";
  if (memcmp(want.mem, got.mem, kMemory)) d += " memory";
  return d;
}

}  // namespace

TEST(RecompiledVector, EveryVectorCaseInCMatchesTheInterpreterAndTheCpu) {
  sandbox_init();
  RcApi api = make_api();
  std::vector<Library> libs;
  libs.push_back({"gcc", functions_of(rc_vec_gcc, &api)});
#ifdef RC_VEC_CLANG
  libs.push_back({"clang", functions_of(rc_vec_clang, &api)});
#endif
  const std::vector<VecLine> lines = vec_lines();
  ASSERT_GT(lines.size(), 3000u);
  std::mt19937_64 rng(0x7ec7ec5eedull);
  static State state;
  static uint8_t mem[kMemory];
  static Outcome in, interp, cpu, rc;
  int in_c = 0, failing = 0, cpu_faults = 0;
  uint64_t runs = 0;
  std::map<std::string, int> stepped, forms, rows;
  for (size_t k = 0; k < lines.size(); k++) {
    const VecLine &l = lines[k];
    const uint64_t line = k + 1;
    const ZoInsn *insn = place(l.bytes, l.length);
    const char *mnemonic = zocpu_mnemonic_name(insn->mnemonic);
    const bool declined_form = l.name.find("__mmx_") != std::string::npos || l.name.find("__seg_") != std::string::npos;
    if (!libs[0].by_line.count(line)) {
      stepped[declined_form ? std::string(mnemonic) + "(mm|seg)" : mnemonic]++;
      continue;
    }
    EXPECT_FALSE(declined_form) << l.name << ": an MMX or segment-based form has a vector template";
    in_c++;
    forms[mnemonic]++;
    const CaseDomain dom = parse_domain(l.name.c_str());
    if (!cpu_has(dom.needs)) continue;
    const Deviation dev = deviation_of(mnemonic);
    const int dest = insn->ops[0].kind == ZO_OP_REG && insn->ops[0].reg_class == ZO_RC_VEC ? insn->ops[0].reg : -1;
    // Immediate variants share a member's inputs; the base forms get the long runs.
    const bool variant = l.name.find("_i", l.name.find("__")) != std::string::npos;
    const int rounds = variant ? (RECOMP_VEC_ROUNDS + 3) / 4 : RECOMP_VEC_ROUNDS;
    int reported = 0;
    for (int n = 0; n < rounds; n++) {
      make_inputs(rng, dom, insn, state, mem);
      in.s = state;
      run_interp(state, mem, insn, interp);
#if !defined(__aarch64__)
      // The hardware runs arithmetic at round to nearest, the mode this system always uses for it,
      // unless the member reads MXCSR.RC.
      const bool have_cpu = run_cpu(state, mem, dom.honours_rc ? state.mxcsr : 0x1F80, cpu);
      if (!have_cpu && cpu_faults++ < 10) ADD_FAILURE() << l.name << ": the CPU faulted";
#else
      const bool have_cpu = false;
#endif
      runs++;
      rows[mnemonic]++;
      std::string d;
      for (const Library &lib : libs) {
        run_c(lib.by_line.at(line), state, mem, rc);
        std::string x = differences(interp, rc, in, false, dest, dev);
        if (!x.empty()) d += std::string(" [") + lib.compiler + " vs interpreter]" + x;
        if (have_cpu) {
          x = differences(cpu, rc, in, true, dest, dev);
          if (!x.empty()) d += std::string(" [") + lib.compiler + " vs cpu]" + x;
        }
      }
      if (!d.empty()) {
        if (reported++ == 0) failing++;
        if (reported <= 2 && failing <= 60) ADD_FAILURE() << l.name << " (line " << line << "):" << d;
      }
    }
  }
  std::string names;
  for (const auto &[name, count] : stepped) names += " " + name;
  printf("recompiled vector cases: %zu, %d in C (%zu compilers, %llu runs%s, %d CPU faults), %zu stepped mnemonics:%s; %d differ\n",
         lines.size(), in_c, libs.size(), (unsigned long long)runs, kHaveCpu ? ", CPU compared" : "", cpu_faults,
         stepped.size(), names.c_str(), failing);
  std::string members;
  for (const auto &[name, count] : forms) members += " " + name + " " + std::to_string(count) + "/" + std::to_string(rows[name]);
  printf("forms/runs per mnemonic in C:%s\n", members.c_str());
  EXPECT_EQ(cpu_faults, 0);
  EXPECT_GT(in_c, 2500);
}
