// The interpreter's x87 rules on every host (the aarch64 build has no CPU to compare with): the
// cases where implementations usually go wrong, run as decoded instructions.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <initializer_list>

#include "scalar.h"
#include "x87_harness.h"
#include "zocpu.h"

namespace {

struct Result {
  X87State s;
  alignas(16) uint8_t mem[512];
};

Result model(const char *snippet, std::initializer_list<double> stack, uint32_t depth_out, uint16_t fcw = kFcw53,
             const void *mem = nullptr, size_t mem_size = 0, uint16_t fsw = 0, uint64_t flags = 0x202) {
  Result r;
  memset(&r, 0, sizeof r);
  int i = 0;
  for (double v : stack) r.s.st[i++] = v;
  r.s.depth_in = (uint32_t)stack.size();
  r.s.depth_out = depth_out;
  r.s.fcw = fcw;
  r.s.fsw = fsw;
  r.s.flags = flags;
  r.s.mxcsr = 0x1F80;
  r.s.code = x87_snippet(snippet);
  if (mem) memcpy(r.mem, mem, mem_size);
  r.s.mem = (uint64_t)r.mem;
  x87_model_run(&r.s);
  return r;
}

template <typename T>
T at(const uint8_t *p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

TEST(X87Model, EightyBitOneLoadsAndStoresExactly) {
  const uint8_t one[10] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F};
  EXPECT_EQ(model("fld_m80", {}, 1, kFcw53, one, 10).s.st[0], 1.0);
  Result r = model("fstp_m80", {1.0}, 0);
  EXPECT_EQ(memcmp(r.mem, one, 10), 0);
}

TEST(X87Model, IntegerStoresRoundByControlWord) {
  EXPECT_EQ(at<int32_t>(model("fistp_m32", {3.7}, 0).mem), 4);
  EXPECT_EQ(at<int32_t>(model("fistp_m32", {-2.5}, 0).mem), -2);
  EXPECT_EQ(at<uint32_t>(model("fistp_m32", {3.0e9}, 0).mem), 0x80000000u);  // the indefinite
  EXPECT_EQ(at<int32_t>(model("fistp_m32", {-2.5}, 0, kFcw53 | 0x0400).mem), -3);  // RC down
  EXPECT_EQ(at<int16_t>(model("fist_m16", {2.5}, 1, kFcw53 | 0x0800).mem), 3);     // RC up
  EXPECT_EQ(at<int64_t>(model("fisttp_m64", {-3.9}, 0, kFcw53 | 0x0800).mem), -3);
  EXPECT_EQ(at<int16_t>(model("fisttp_m16", {-3.9}, 0).mem), -3);
}

TEST(X87Model, StatusWordCarriesTopOnlyOutside) {
  // Three values loaded: TOP = 5; with C3 set, fnstsw ax reads 0x6800 and leaves rax's upper bits.
  Result r = model("fnstsw_ax", {1, 2, 3}, 3, kFcw53, nullptr, 0, kC3);
  EXPECT_EQ(r.s.rax & 0xFFFF, 0x6800u);
  // fldenv takes TOP from the loaded word and keeps it out of fsw.
  uint8_t env[28] = {};
  uint16_t cw = 0x0E7F, sw = (uint16_t)(kC0 | (2 << 11));
  memcpy(env, &cw, 2);
  memcpy(env + 4, &sw, 2);
  Result e = model("fldenv_m28", {1, 2, 3, 4, 5, 6, 7, 8}, 8, kFcw53, env, sizeof env);
  EXPECT_EQ(e.s.fcw, 0x0E7F);
  EXPECT_EQ(e.s.fsw, sw);
  EXPECT_EQ(e.s.st[0], 3.0);  // physical slot 2 held the third value loaded
}

TEST(X87Model, ComparesSetConditionCodesAndFlags) {
  struct {
    double a, b;
    uint16_t cc;
    uint64_t flags;
  } cases[] = {{1, 2, kC0, F_CF}, {2, 1, 0, 0}, {0.0, -0.0, kC3, F_ZF}, {NAN, 1, kC0 | kC2 | kC3, F_ZF | F_PF | F_CF}};
  for (auto &c : cases) {
    EXPECT_EQ(model("fcom_st2", {c.a, 0, c.b}, 3, kFcw53, nullptr, 0, kC0 | kC2 | kC3).s.fsw & (kC0 | kC2 | kC3), c.cc);
    // fcomi clears all six arithmetic flags, including the stale ones set here.
    EXPECT_EQ(model("fcomi_st2", {c.a, 0, c.b}, 3, kFcw53, nullptr, 0, 0, 0x202 | F_ARITH).s.flags, 0x202 | c.flags);
  }
}

TEST(X87Model, ExamineClassifiesTheTop) {
  struct {
    double x;
    uint16_t cc;
  } cases[] = {{NAN, kC0}, {-INFINITY, kC1 | kC2 | kC0}, {0.0, kC3}, {-0.0, kC1 | kC3}, {0x1p-1074, kC2}, {-5.0, kC1 | kC2}};
  for (auto &c : cases)
    EXPECT_EQ(model("fxam", {c.x}, 1, kFcw53, nullptr, 0, kC0 | kC1 | kC2 | kC3).s.fsw & (kC0 | kC1 | kC2 | kC3), c.cc) << c.x;
}

TEST(X87Model, StackWrapsWithoutTags) {
  // Eight pushes fill all slots; the ninth overwrites the oldest, as the slots are never cleared.
  Result r = model("fld1", {2, 3, 4, 5, 6, 7, 8, 9}, 8);
  EXPECT_EQ(r.s.st[0], 1.0);
  EXPECT_EQ(r.s.st[7], 8.0);
  EXPECT_EQ((r.s.fsw & kTop) >> 11, 7);
}

TEST(X87Model, SaveAreasRoundTrip) {
  Result s = model("fnsave_m108", {1.5, -2.0, 1e300, 0x1p-1074, 5, 6, 7, 8}, 0, kFcw53 | 0x0C00, nullptr, 0, kC2);
  EXPECT_EQ(s.s.fcw, 0x037F);  // fnsave ends with fninit
  EXPECT_EQ(s.s.fsw, 0);
  EXPECT_EQ(at<uint16_t>(s.mem), kFcw53 | 0x0C00);
  EXPECT_EQ(at<uint16_t>(s.mem + 4), kC2 | 0);
  Result r = model("frstor_m108", {}, 8, kFcw53, s.mem, 108);
  EXPECT_EQ(r.s.fcw, kFcw53 | 0x0C00);
  EXPECT_EQ(r.s.st[0], 1.5);
  EXPECT_EQ(r.s.st[3], 0x1p-1074);
  EXPECT_EQ(r.s.st[7], 8.0);
}

TEST(X87Model, UnknownMembersAreDeclined) {
  // Packed BCD and ffreep stay outside the model: the interpreter stops on them.
  static const uint8_t code[] = {0xDF, 0x27 /* fbld [rdi] */, 0xDF, 0xC1 /* ffreep st(1) */, 0xC3};
  static uint8_t *page = [] {
    uint8_t *p = (uint8_t *)aligned_alloc(4096, 4096);
    memcpy(p, code, sizeof code);
    zocpu_add_guest_code((uint64_t)p, 4096);
    return p;
  }();
  const ZoBlock *b = zocpu_block((uint64_t)page);
  ZoCpu cpu;
  memset(&cpu, 0, sizeof cpu);
  ASSERT_GE(b->count, 2u);
  EXPECT_EQ(zocpu_exec_x87(&cpu, &b->insns[0]), 0);
  EXPECT_EQ(zocpu_exec_x87(&cpu, &b->insns[1]), 0);
}

}  // namespace
