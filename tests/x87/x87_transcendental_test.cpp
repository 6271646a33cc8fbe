// The transcendental members are computed from the host's math library, not the CPU's microcode:
// each result must lie within 1 ulp of the correctly rounded value, which comes from a long double
// evaluation (64- or 113-bit significand), and special values must follow IEEE rules. The CPU's
// own error (elsewhere than x86-64: from its recorded results) is recorded beside it.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <functional>

#include "x87_harness.h"

namespace {

// Runs the x87 model on random and on chosen operands and compares its results with a long double
// reference. A table of members gives the stack depths, the slot to check, an input generator and
// the reference for each case; the parameterized test feeds each case many inputs from a
// repeatable seed. The model's distance from the rounded reference is asserted, while the CPU's
// distance, where it can run the code, is only recorded. A second test pins results at zeros,
// infinities and other operands whose answer is known.
const long double kLn2 = 0.693147180559945309417232121458176568L;
// This is 1 / ln 2: it turns the natural logarithm of log1pl into a base-2 one, as kLn2 turns a
// power of two into a power of e.
const long double kLog2e = 1.44269504088896340735992468100189214L;

// Counts the steps between neighbouring doubles from a to b. Two NaNs count as equal whatever
// their payloads; a NaN against a number gives the maximum, which fails the bound.
uint64_t ulp_distance(double a, double b) {
  if (isnan(a) && isnan(b)) return 0;
  if (isnan(a) || isnan(b)) return UINT64_MAX;
  auto ordered = [](double x) {
    int64_t v = (int64_t)bits_of(x);
    // Negative doubles grow in magnitude as their bits grow, so they are mirrored below zero: -0
    // maps to 0 just like +0, and the smallest negative subnormal to -1. The signed zeros are
    // therefore 0 apart, and only a comparison of bits tells them apart.
    return v < 0 ? INT64_MIN - v : v;  // monotone in x, -0 and +0 adjacent
  };
  int64_t d = ordered(a) - ordered(b);
  return (uint64_t)(d < 0 ? -d : d);
}

struct Member {
  const char *snippet;
  int depth_in, depth_out;
  int result_slot;                                   // which ST(i) holds the value checked
  std::function<void(Rng &, double *)> inputs;       // fills ST(0), ST(1)
  std::function<long double(const double *)> exact;  // reference from the inputs
};

// Most draws stay within 7 of zero, a little over one turn (2 pi is about 6.28); cases 2 and 3 go
// out to 2^20, where the reduction by multiples of pi has to keep its precision.
double trig_argument(Rng &rng) {
  switch (rng.below(10)) {
    case 0: return special_value(rng);
    case 1: return tiny_value(rng, true, 900);
    case 2: case 3: return (rng.uniform() * 2 - 1) * 0x1p20;
    default: return (rng.uniform() * 2 - 1) * 7.0;
  }
}

// An instruction that pushes a second result has one entry per slot: fsincos leaves the cosine in
// ST(0) and the sine in ST(1), fptan leaves 1.0 above the tangent.
std::vector<Member> members() {
  auto one = [](Rng &r, double *st) { st[0] = trig_argument(r); };
  return {
      {"fsin", 1, 1, 0, one, [](const double *s) { return sinl(s[0]); }},
      {"fcos", 1, 1, 0, one, [](const double *s) { return cosl(s[0]); }},
      {"fsincos", 1, 2, 0, one, [](const double *s) { return cosl(s[0]); }},
      {"fsincos", 1, 2, 1, one, [](const double *s) { return sinl(s[0]); }},
      {"fptan", 1, 2, 1, one, [](const double *s) { return tanl(s[0]); }},
      {"fptan", 1, 2, 0, one, [](const double *) { return 1.0L; }},
      {"fpatan", 2, 1, 0,
       [](Rng &r, double *st) {
         st[0] = random_double(r, 200);
         st[1] = random_double(r, 200);
       },
       [](const double *s) { return atan2l(s[1], s[0]); }},
      {"f2xm1", 1, 1, 0,
       [](Rng &r, double *st) {
         int k = r.below(8);
         st[0] = k == 0 ? tiny_value(r, false, 1000) : k == 1 ? special_value(r) : r.uniform() * 2 - 1;
         // f2xm1 is defined for -1 to 1 only. The negated comparison is also true for NaN, so that
         // is replaced as well.
         if (k == 1 && !(fabs(st[0]) <= 1)) st[0] = 0.5;
       },
       [](const double *s) { return expm1l((long double)s[0] * kLn2); }},
      {"fyl2x", 2, 1, 0,
       [](Rng &r, double *st) {
         st[0] = fabs(random_double(r, 1000));
         st[1] = random_double(r, 30);
         // Near 1 the logarithm is close to zero, where relative precision is lost most easily.
         if (r.below(10) == 0) st[0] = 1.0 + tiny_value(r, false, 50);
       },
       [](const double *s) { return (long double)s[1] * log2l(s[0]); }},
      {"fyl2xp1", 2, 1, 0,
       [](Rng &r, double *st) {
         // fyl2xp1 is defined up to 1 - sqrt(1/2), about 0.2929, on either side of zero.
         st[0] = r.below(4) ? (r.uniform() * 2 - 1) * 0.29 : tiny_value(r, true, 1000);
         st[1] = random_double(r, 30);
       },
       [](const double *s) { return (long double)s[1] * log1pl(s[0]) * kLog2e; }},
  };
}

class X87Transcendental : public testing::TestWithParam<Member> {};

TEST_P(X87Transcendental, WithinOneUlpOfCorrectlyRounded) {
  const Member &m = GetParam();
  Rng rng{0x51ED2701ull + (uint64_t)m.result_slot * 77 + std::hash<std::string>()(m.snippet)};
  uint64_t worst = 0, worst_hw = 0;
  int n = input_count(3000);
  for (int t = 0; t < n; t++) {
    X87State s;
    memset(&s, 0, sizeof s);
    m.inputs(rng, s.st);
    s.depth_in = (uint32_t)m.depth_in;
    s.depth_out = (uint32_t)m.depth_out;
    s.fcw = kFcw53;
    s.mxcsr = 0x1F80;
    s.flags = 0x202;
    s.code = x87_snippet(m.snippet);
    double in[2] = {s.st[0], s.st[1]};
    double want = (double)m.exact(in);
    X87State model = s;
    x87_model_run(&model);
    double got = model.st[m.result_slot];
    uint64_t d = ulp_distance(got, want);
    EXPECT_LE(d, 1u) << m.snippet << "(" << in[0] << ", " << in[1] << ") = " << got << ", correctly rounded " << want;
    // C2 would report an operand left unreduced; the model has to finish the reduction for every
    // input.
    EXPECT_EQ(model.fsw & kC2, 0);
    worst = std::max(worst, d);
    // The CPU leaves a trigonometric operand of 2^63 or more unreduced, so its result there would
    // say nothing about its precision.
    if (x87_have_native() && isfinite(in[0]) && fabs(in[0]) < 0x1p63) {
      X87State hw = s;
      x87_native(&hw);
      worst_hw = std::max(worst_hw, ulp_distance(hw.st[m.result_slot], want));
    }
    if (HasFailure()) break;
  }
  RecordProperty("worst_ulps", (int)worst);
  // The CPU's distance may be as large as UINT64_MAX, so it is capped before the cast to int.
  if (x87_have_native()) RecordProperty("cpu_worst_ulps", (int)std::min<uint64_t>(worst_hw, 1u << 30));
}

// The slot keeps names unique, as gtest requires: fsincos_st0 and fsincos_st1.
std::string member_name(const testing::TestParamInfo<Member> &info) {
  return std::string(info.param.snippet) + "_st" + std::to_string(info.param.result_slot);
}

void PrintTo(const Member &m, std::ostream *os) { *os << m.snippet << " ST(" << m.result_slot << ")"; }

INSTANTIATE_TEST_SUITE_P(Members, X87Transcendental, testing::ValuesIn(members()), member_name);

// IEEE special values of the same members, on every host.
TEST(X87Transcendental, SpecialValues) {
  auto value = [](const char *snippet, std::initializer_list<double> stack, int depth_out, int slot) {
    X87State s;
    memset(&s, 0, sizeof s);
    int i = 0;
    for (double v : stack) s.st[i++] = v;
    s.depth_in = (uint32_t)stack.size();
    s.depth_out = (uint32_t)depth_out;
    s.fcw = kFcw53;
    s.code = x87_snippet(snippet);
    x87_model_run(&s);
    return s.st[slot];
  };
  // Compared by bits, since -0.0 == 0.0 holds.
  EXPECT_EQ(bits_of(value("fsin", {-0.0}, 1, 0)), bits_of(-0.0));
  EXPECT_TRUE(isnan(value("fsin", {INFINITY}, 1, 0)));
  EXPECT_TRUE(isnan(value("fcos", {-INFINITY}, 1, 0)));
  EXPECT_EQ(value("fcos", {0.0}, 1, 0), 1.0);
  EXPECT_EQ(bits_of(value("fptan", {-0.0}, 2, 1)), bits_of(-0.0));
  EXPECT_EQ(value("fpatan", {-0.0, 0.0}, 1, 0), 3.141592653589793);  // atan2(+0, -0) = pi
  EXPECT_EQ(value("fpatan", {INFINITY, 1.0}, 1, 0), 0.0);
  EXPECT_EQ(bits_of(value("f2xm1", {-0.0}, 1, 0)), bits_of(-0.0));
  EXPECT_EQ(value("f2xm1", {-1.0}, 1, 0), -0.5);
  EXPECT_EQ(value("f2xm1", {1.0}, 1, 0), 1.0);
  EXPECT_EQ(value("fyl2x", {0.0, 2.0}, 1, 0), -INFINITY);
  EXPECT_TRUE(isnan(value("fyl2x", {-1.0, 2.0}, 1, 0)));
  // ST(1) * log2(ST(0)) = 3 * 3.
  EXPECT_EQ(value("fyl2x", {8.0, 3.0}, 1, 0), 9.0);
  EXPECT_EQ(value("fyl2xp1", {0.0, 5.0}, 1, 0), 0.0);
  EXPECT_EQ(value("fyl2xp1", {1.0, 5.0}, 1, 0), 5.0);
}

}  // namespace
