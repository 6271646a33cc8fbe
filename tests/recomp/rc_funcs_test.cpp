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
      out.push_back({"switch_out", {i & 7, g()}});
    }
  for (uint64_t x : {0ull, 1ull, 0x8000000000000000ull}) out.push_back({"overlap", {x}});
  for (int k = 0; k < 4; k++) {
    out.push_back({"fall", {g()}});
    out.push_back({"pair", {g(), g()}});
    out.push_back({"via_slot", {g()}});
    out.push_back({"divide", {g(), g() | 1}});
    out.push_back({"rot_mix", {g(), g()}});
    out.push_back({"rot_mix", {~0ull - k, (uint64_t)k * 31}});
    out.push_back({"shift_flags", {g(), g()}});
    out.push_back({"shift_flags", {g() & ~64ull, ~0ull - k}});
    out.push_back({"vec_across", {g(), g()}});
  }
  for (uint64_t n : {0ull, 1ull, 2ull, 10ull, 20ull}) {
    out.push_back({"fact", {n}});
    out.push_back({"fact_plus3", {n}});
  }
  out.push_back({"poll", {(uint64_t)&g_flag}});
  for (uint64_t n : {0ull, 1ull, 17ull, 200ull}) {
    out.push_back({"copy_sum", {(uint64_t)g_dst, (uint64_t)g_src, n}});
    out.push_back({"fs_copy", {(uint64_t)g_dst, (uint64_t)g_src, n}});
  }
  for (uint64_t off : {0ull, 64ull}) out.push_back({"segment_mix", {off}});
  return out;
}

// What a call leaves: every general, vector and x87 register (flags are not compared: at a return
// C leaves pending flags unwritten) and the buffer the string functions write.
struct Result {
  uint64_t rax;
  uint64_t r[16];
  ZoVec v[16];
  double st[8];
  int32_t top;
  uint16_t fcw, fsw;
  std::vector<uint8_t> dst;
};

// The same register, vector and x87 state before every call (zocpu_call sets the arguments and
// the stack), so what a function leaves can be compared.
void seed_state(ZoCpu *cpu) {
  for (int i = 0; i < 16; i++)
    if (i != ZO_RSP) cpu->r[i] = 0x5eed000000000000ull + (uint64_t)i * 0x1111;
  memset(cpu->st, 0, sizeof cpu->st);
  cpu->top = 0, cpu->fcw = 0x37f, cpu->fsw = 0;
  for (int i = 0; i < 16; i++)
    for (int k = 0; k < 4; k++) cpu->v[i].q[k] = 0x0123456789abcdefull * (uint64_t)(i * 4 + k + 1);
}

std::vector<Result> run_all(const std::vector<Call> &cs) {
  std::vector<Result> out;
  ZoCpu *cpu = zocpu_current_cpu();
  for (const Call &c : cs) {
    memset(g_dst, 0, sizeof g_dst);
    for (size_t i = 0; i < sizeof g_src; i++) g_src[i] = (uint8_t)(i * 37 + 11);
    seed_state(cpu);
    // segment_mix reads g_src through FS and writes g_dst through GS; the others keep the bases
    const uint64_t fs = cpu->fs_base, gs = cpu->gs_base;
    if (strcmp(c.name, "segment_mix") == 0) cpu->fs_base = (uint64_t)g_src - c.args[0], cpu->gs_base = (uint64_t)g_dst - c.args[0];
    Result res{};
    res.rax = zocpu_call(fn(c.name), (int)c.args.size(), c.args.data());
    cpu->fs_base = fs, cpu->gs_base = gs;
    memcpy(res.r, cpu->r, sizeof res.r);
    memcpy(res.v, cpu->v, sizeof res.v);
    memcpy(res.st, cpu->st, sizeof res.st);
    res.top = cpu->top, res.fcw = cpu->fcw, res.fsw = cpu->fsw;
    res.dst.assign(g_dst, g_dst + sizeof g_dst);
    out.push_back(res);
  }
  return out;
}

void expect_same(const std::vector<Call> &cs, const std::vector<Result> &rc, const std::vector<Result> &interp) {
  for (size_t i = 0; i < cs.size(); i++) {
    std::string args;
    for (uint64_t a : cs[i].args) args += " " + std::to_string(a);
    EXPECT_EQ(rc[i].rax, interp[i].rax) << cs[i].name << args;
    for (int k = 0; k < 16; k++) EXPECT_EQ(rc[i].r[k], interp[i].r[k]) << cs[i].name << args << ": r" << k;
    EXPECT_EQ(memcmp(rc[i].v, interp[i].v, sizeof rc[i].v), 0) << cs[i].name << args << ": vector registers";
    EXPECT_EQ(memcmp(rc[i].st, interp[i].st, sizeof rc[i].st), 0) << cs[i].name << args << ": x87 registers";
    EXPECT_EQ(rc[i].top, interp[i].top) << cs[i].name << args;
    EXPECT_EQ(rc[i].fcw, interp[i].fcw) << cs[i].name << args;
    EXPECT_EQ(rc[i].fsw, interp[i].fsw) << cs[i].name << args;
    EXPECT_EQ(rc[i].dst, interp[i].dst) << cs[i].name << args;
  }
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
  expect_same(cs, rc, interp);
  printf("recompiled functions: %zu calls, %llu instructions interpreted without C, %llu with it\n", cs.size(),
         (unsigned long long)interpreted, (unsigned long long)interpreted_c);
  // At most the entry instruction of each call (where the run loop finds the C) is counted, the
  // two instructions of a case of switch_out, whose table is refused (it leaves the function), and
  // the stepped pshuflw of vec_across.
  size_t switch_out_calls = 0, vec_across_calls = 0;
  for (const Call &call : cs) {
    switch_out_calls += strcmp(call.name, "switch_out") == 0;
    vec_across_calls += strcmp(call.name, "vec_across") == 0;
  }
  EXPECT_LE(interpreted_c, cs.size() + 2 * switch_out_calls + vec_across_calls);
  EXPECT_GT(interpreted, 20 * cs.size());

  // Faults inside C reach the interpreter's STOP report through the step service.
  const uint64_t zero_divisor[2] = {5, 0};
  EXPECT_EXIT(zocpu_call(fn("divide"), 2, zero_divisor), testing::ExitedWithCode(30), "STOP: .*division by zero");
  EXPECT_EXIT(zocpu_call(fn("trap"), 0, nullptr), testing::ExitedWithCode(30), "STOP: .*unsupported instruction");
}

// Without direct-call pointers every call between recompiled functions leaves C through the
// library and comes back through the translator: the same results, the C still doing the work.
TEST(RecompiledFunctions, WithoutDirectCallPointersCLeavesTheSame) {
  g_base = place_guest(rc_funcs_image, rc_funcs_image_size, rc_funcs_mem_size);
  const std::vector<Call> cs = calls();
  ZoCpu *cpu = zocpu_current_cpu();
  const uint64_t before = cpu->insn_count;
  const std::vector<Result> interp = run_all(cs);
  const uint64_t interpreted = cpu->insn_count - before;
  setenv("ZO_RECOMP_NODIRECT", "1", 1);
  setenv("ZO_RECOMP_LIB", RC_FUNCS_LIB, 1);
  zocpu_recomp_load(g_base);
  ASSERT_NE(zocpu_recomp_at(fn("fact")), nullptr);
  const uint64_t before_c = cpu->insn_count;
  const std::vector<Result> rc = run_all(cs);
  const uint64_t interpreted_c = cpu->insn_count - before_c;
  expect_same(cs, rc, interp);
  printf("without direct calls: %llu instructions interpreted without C, %llu with it\n",
         (unsigned long long)interpreted, (unsigned long long)interpreted_c);
  EXPECT_LT(interpreted_c * 4, interpreted);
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

// Jump tables stay inside the C: every target a label; the 32-bit bound gets the 64-bit guard;
// eager flag updates only where they can be read.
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
  // A table with an entry outside the function is refused whole: only the start and the ja target.
  EXPECT_EQ(count(function_text(c, "switch_out"), "    case 0x"), 2u);
  EXPECT_NE(function_text(c, "poll").find("rc_poll_wait(&poll_spins)"), std::string::npos);
  const std::string ov = function_text(c, "overlap");
  EXPECT_NE(ov.find("/* exact instruction successor */"), std::string::npos) << ov;
  // rcl, shld, rcr, divide's error path, ud2, in fs_copy the FS copy and the 64-bit fistp (its
  // vector instructions are in C), segment_mix's seven FS/GS accesses and vec_across's pshuflw
  EXPECT_EQ(count(c, "rc->step"), 15u);
  EXPECT_EQ(count(function_text(c, "fs_copy"), "/* movsb */ { memcpy(c->r, r, sizeof(r));"), 1u);
  const std::string seg = function_text(c, "segment_mix");
  // an FS- or GS-relative operand takes the step call, which adds the segment base
  EXPECT_EQ(count(seg, "rc->step"), 7u) << seg;
  EXPECT_EQ(seg.find("c->fs_base"), std::string::npos) << seg;
  EXPECT_EQ(seg.find("c->gs_base"), std::string::npos) << seg;
  // Shift flags are computed only where an instruction can read them: shr (adc past inc) and the
  // sar before setc; shl, ror and the last sar are overwritten before any read.
  const std::string sf = function_text(c, "shift_flags");
  EXPECT_EQ(count(sf, "rc_shift_flags"), 2u) << sf;
  EXPECT_EQ(count(sf, "(F_CF | F_OF)"), 0u) << sf;
}
