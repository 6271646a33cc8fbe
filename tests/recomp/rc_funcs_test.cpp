// Guest functions of every shape the translation handles, run through the interpreter and then,
// with the recompiled library loaded, through their C: results and memory must agree, and C must
// have done the work. Divide errors and ud2 in C stop with the interpreter's report.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "guest_arena.h"
#include "zocpu.h"

TARV_GUEST_DECLARE(rc_funcs)

namespace {

uint64_t g_base;

uint64_t fn(const char *name) { return guest_symbol(g_base, rc_funcs_syms, rc_funcs_sym_count, name); }

struct Call {
  const char *name;
  std::vector<uint64_t> args;
};

alignas(64) uint8_t g_src[256], g_dst[256];
alignas(8) uint32_t g_flag = 7;

// Inputs for every function: table indices in and out of range, edge values, buffers.
std::vector<Call> calls() {
  std::mt19937_64 g(0xf00du);
  std::vector<Call> out;
  for (uint64_t i : {0ull, 1ull, 5ull, 7ull, 8ull, 0x100000002ull, ~0ull})
    for (int k = 0; k < 3; k++) {
      out.push_back({"switch8", {i, g()}});
      // switch32's bound checks 32 bits only: a larger index would read outside its table
      if (i >> 32 == 0) out.push_back({"switch32", {i, g()}});
    }
  for (uint64_t x : {0ull, 1ull, 0x8000000000000000ull}) out.push_back({"overlap", {x}});
  for (int k = 0; k < 4; k++) {
    out.push_back({"fall", {g()}});
    out.push_back({"pair", {g(), g()}});
    out.push_back({"via_slot", {g()}});
    out.push_back({"divide", {g(), g() | 1}});
    out.push_back({"rot_mix", {g(), g()}});
    out.push_back({"rot_mix", {~0ull - k, k * 31}});
  }
  for (uint64_t n : {0ull, 1ull, 2ull, 10ull, 20ull}) {
    out.push_back({"fact", {n}});
    out.push_back({"fact_plus3", {n}});
  }
  out.push_back({"poll", {(uint64_t)&g_flag}});
  for (uint64_t n : {0ull, 1ull, 17ull, 200ull}) out.push_back({"copy_sum", {(uint64_t)g_dst, (uint64_t)g_src, n}});
  return out;
}

struct Result {
  uint64_t rax;
  std::vector<uint8_t> dst;
};

std::vector<Result> run_all(const std::vector<Call> &cs) {
  std::vector<Result> out;
  for (const Call &c : cs) {
    memset(g_dst, 0, sizeof g_dst);
    for (size_t i = 0; i < sizeof g_src; i++) g_src[i] = (uint8_t)(i * 37 + 11);
    const uint64_t rax = zocpu_call(fn(c.name), (int)c.args.size(), c.args.data());
    out.push_back({rax, std::vector<uint8_t>(g_dst, g_dst + sizeof g_dst)});
  }
  return out;
}

}  // namespace

TEST(RecompiledFunctions, CLeavesWhatTheInterpreterLeaves) {
  GTEST_FLAG_SET(death_test_style, "fast");
  g_base = place_guest(rc_funcs_image, rc_funcs_image_size, rc_funcs_mem_size);
  const std::vector<Call> cs = calls();
  ZoCpu *cpu = zocpu_current_cpu();
  const uint64_t before = cpu->insn_count;
  zocpu_jit_pause(1);  // the interpreter's results (on hosts with a JIT it would run them)
  const std::vector<Result> interp = run_all(cs);
  zocpu_jit_pause(0);
  const uint64_t interpreted = cpu->insn_count - before;

  setenv("ZO_RECOMP_LIB", RC_FUNCS_LIB, 1);
  zocpu_recomp_load(g_base);
  EXPECT_GE(zocpu_recomp_count, 15u);
  ASSERT_NE(zocpu_recomp_at(fn("switch8")), nullptr);

  const uint64_t before_c = cpu->insn_count;
  const std::vector<Result> rc = run_all(cs);
  const uint64_t interpreted_c = cpu->insn_count - before_c;
  for (size_t i = 0; i < cs.size(); i++) {
    std::string args;
    for (uint64_t a : cs[i].args) args += " " + std::to_string(a);
    EXPECT_EQ(rc[i].rax, interp[i].rax) << cs[i].name << args;
    EXPECT_EQ(rc[i].dst, interp[i].dst) << cs[i].name << args;
  }
  printf("recompiled functions: %zu calls, %llu instructions interpreted without C, %llu with it\n", cs.size(),
         (unsigned long long)interpreted, (unsigned long long)interpreted_c);
  // At most the entry instruction of each call (where the run loop finds the C) is counted.
  EXPECT_LE(interpreted_c, cs.size());
  EXPECT_GT(interpreted, 20 * cs.size());

  // Faults inside C reach the interpreter's STOP report through the step service.
  const uint64_t zero_divisor[2] = {5, 0};
  EXPECT_EXIT(zocpu_call(fn("divide"), 2, zero_divisor), testing::ExitedWithCode(30), "STOP: .*division by zero");
  EXPECT_EXIT(zocpu_call(fn("trap"), 0, nullptr), testing::ExitedWithCode(30), "STOP: .*unsupported instruction");
}

namespace {

// The text of one generated function, f_<offset> up to its closing line.
std::string function_text(const std::string &c, const char *name) {
  uint64_t size = 0, off = 0;
  for (unsigned long i = 0; i < rc_funcs_sym_count; i++)
    if (strcmp(rc_funcs_syms[i].name, name) == 0) off = rc_funcs_syms[i].offset, size = rc_funcs_syms[i].size;
  EXPECT_NE(size, 0u) << name;
  char head[64];
  snprintf(head, sizeof head, "void f_%llx(ZoCpu *c) {", (unsigned long long)off);
  const size_t a = c.find(head);
  if (a == std::string::npos) return "";
  return c.substr(a, c.find("\n}\n", a) - a);
}

size_t count(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) n++;
  return n;
}

}  // namespace

// Jump tables stay inside the C: every target a label; the 32-bit bound gets the 64-bit guard.
TEST(RecompiledFunctions, TablesPollLoopsAndOverlapsAreTranslated) {
  FILE *f = fopen(RC_FUNCS_C, "rb");
  ASSERT_NE(f, nullptr);
  std::string c;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) c.append(buf, n);
  fclose(f);
  const std::string s8 = function_text(c, "switch8"), s32 = function_text(c, "switch32");
  EXPECT_EQ(count(s8, "    case 0x"), 1u + 8u + 1u) << s8;  // start, 8 targets, the ja default
  EXPECT_EQ(count(s8, "full-width table bound"), 0u);
  EXPECT_EQ(count(s32, "full-width table bound"), 1u) << s32;
  EXPECT_EQ(count(s32, ">= 4ull"), 1u);
  EXPECT_NE(function_text(c, "poll").find("rc_poll_wait(&poll_spins)"), std::string::npos);
  const std::string ov = function_text(c, "overlap");
  EXPECT_NE(ov.find("/* exact instruction successor */"), std::string::npos) << ov;
  EXPECT_EQ(count(c, "rc->step"), 5u);  // rcl, shld, rcr, divide's error path and ud2
}
