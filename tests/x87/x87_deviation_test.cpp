// Where the doubles model deliberately differs from the real x87: one table. Each row checks the
// rule the interpreter follows and that the CPU (elsewhere than x86-64: its recorded results)
// does what the row says it does, so the table stays true. The transcendental members are
// checked separately, within 1 ulp of the correctly rounded value.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <initializer_list>

#include "scalar.h"
#include "x87_harness.h"

namespace {

// One runner's state record together with the memory its snippet works on. The 16-byte alignment
// is needed because fxsave faults on an operand that is not aligned to 16.
struct Outcome {
  X87State s;
  alignas(16) uint8_t mem[512];
};

struct Run {
  Outcome model, hw;
  bool have_hw;
  double st(int i) const { return model.s.st[i]; }
  double hw_st(int i) const { return hw.s.st[i]; }
};

// Builds one input, gives a copy to each runner and returns both outcomes. The first value in
// stack is ST(0), and depth_out says how many registers are read back afterwards. Read memory
// results through the mem arrays, since s.mem holds addresses taken inside this function.
Run run(const char *snippet, std::initializer_list<double> stack, uint32_t depth_out, uint16_t fcw = kFcw53,
        const void *mem = nullptr, size_t mem_size = 0, uint16_t fsw = 0) {
  Run r;
  // Zeroes the registers and memory a row does not set. The lookup of a recorded result hashes
  // them, so stray bytes would make the input miss its record.
  memset(&r, 0, sizeof r);
  X87State &in = r.model.s;
  in.depth_in = (uint32_t)stack.size();
  int i = 0;
  for (double v : stack) in.st[i++] = v;
  in.depth_out = depth_out;
  in.fcw = fcw;
  in.fsw = fsw;
  in.mxcsr = 0x1F80;
  in.flags = 0x202;
  in.code = x87_snippet(snippet);
  if (mem) memcpy(r.model.mem, mem, mem_size);
  // Copied after the whole input is in place and before either runner starts. The two mem
  // addresses are set afterwards, so that each side writes to its own buffer.
  r.hw = r.model;
  r.model.s.mem = (uint64_t)r.model.mem;
  r.hw.s.mem = (uint64_t)r.hw.mem;
  x87_model_run(&r.model.s);
  r.have_hw = x87_have_native();
  if (r.have_hw) x87_native(&r.hw.s);
  return r;
}

// Reads a T from any byte offset; memcpy keeps this valid for unaligned places such as the
// exponent word at mem + 8.
template <typename T>
T stored(const uint8_t *mem) {
  T v;
  memcpy(&v, mem, sizeof v);
  return v;
}

struct Deviation {
  const char *name;      // test name
  const char *member;    // the members concerned
  const char *hardware;  // what the CPU does
  const char *model;     // the rule the interpreter follows instead
  void (*check)();
};

// Each check asserts the model's rule on every host and puts its hardware assertions under
// have_hw, so a host without CPU results still tests the interpreter.
const Deviation kTable[] = {
    {"NoExceptionFlags", "every member", "sets IE, DE, ZE, OE, UE, PE (and SF, ES) in the status word",
     "never sets bits 0-7 of fsw; results are the IEEE double results",
     [] {
       struct {
         const char *snippet;
         std::initializer_list<double> stack;
         uint16_t hw_flag;
       } cases[] = {{"fdiv_st0_st2", {1.0, 0.0, 0.0}, 0x04}, {"fsqrt", {-1.0}, 0x01}, {"fcom_st2", {NAN, 0.0, 1.0}, 0x01}};
       for (auto &c : cases) {
         Run r = run(c.snippet, c.stack, 1);
         // 0xFF covers the six exception flags, SF and ES; the condition codes and TOP lie above
         // it.
         EXPECT_EQ(r.model.s.fsw & 0xFF, 0) << c.snippet;
         if (r.have_hw) { EXPECT_TRUE(r.hw.s.fsw & c.hw_flag) << c.snippet; }
       }
       EXPECT_TRUE(isinf(run("fdiv_st0_st2", {1.0, 0.0, 0.0}, 1).st(0)));
     }},
    {"NoRoundUpIndicator", "arithmetic, stores, fld", "C1 = 1 when the result was rounded up, else 0",
     "C1 is changed only by fxam, fprem and fprem1",
     [] {
       // 0x1.8p-53 is three quarters of the spacing 2^-52 above 1.0, so the sum rounds up to 1 +
       // 2^-52, the case in which the CPU sets C1.
       Run r = run("fadd_st0_st2", {1.0, 0.0, 0x1.8p-53}, 1, kFcw53, nullptr, 0, 0);
       EXPECT_EQ(r.model.s.fsw & kC1, 0);
       EXPECT_EQ(r.st(0), 1.0 + 0x1p-52);
       if (r.have_hw) { EXPECT_TRUE(r.hw.s.fsw & kC1); }
       // The sum 1 + 1 is exact and C1 is set on entry. It has to come out still set, which shows
       // that the model does not clear it either.
       Run kept = run("fadd_st0_st2", {1.0, 0.0, 1.0}, 1, kFcw53, nullptr, 0, kC1);
       EXPECT_TRUE(kept.model.s.fsw & kC1);
     }},
    {"ArithmeticRoundsToNearest", "fadd ... fdivr, fsqrt, fst m32, fld m80, fild m64",
     "results are rounded by the RC field", "results are rounded to nearest even whatever RC says; RC only steers "
     "fist, fistp, frndint",
     [] {
       // 2^-60 is far below half a step at 1.0: rounding to nearest gives 1.0, rounding up gives
       // the next double, 1 + 2^-52.
       Run r = run("fadd_st0_st2", {1.0, 0.0, 0x1p-60}, 1, kFcw53 | 0x0800 /* RC up */);
       EXPECT_EQ(r.st(0), 1.0);
       if (r.have_hw) { EXPECT_EQ(r.hw_st(0), 1.0 + 0x1p-52); }
       // The same for a narrowing store: floats near 1 are 2^-23 apart, so the extra 2^-30
       // vanishes to nearest and becomes a whole step when rounding up.
       Run s = run("fst_m32", {1.0 + 0x1p-30}, 1, kFcw53 | 0x0800);
       EXPECT_EQ(stored<float>(s.model.mem), 1.0f);
       if (s.have_hw) { EXPECT_EQ(stored<float>(s.hw.mem), 1.0f + 0x1p-23f); }
     }},
    {"DoublePrecisionOnly", "every member", "registers hold 64-bit significands (precision control 64 by default)",
     "registers hold doubles: every load and result is rounded to 53 bits; precision control is ignored",
     [] {
       uint8_t m80[10];
       // An 80-bit value is an 8-byte significand with an explicit integer bit, followed by two
       // bytes of sign and exponent; 0x3FFF is the exponent of 1.0.
       uint64_t m = (1ull << 63) | 1;  // 1 + 2^-63
       uint16_t se = 0x3FFF;
       memcpy(m80, &m, 8);
       memcpy(m80 + 8, &se, 2);
       // 0x037F selects 64-bit precision, so the CPU keeps the low bit and the subtraction leaves
       // 2^-63. The model has already rounded the load to 1.0, which leaves 0.
       Run r = run("fld_m80_fsub_st0_st1", {1.0}, 2, 0x037F, m80, sizeof m80);
       EXPECT_EQ(r.st(0), 0.0);
       if (r.have_hw) { EXPECT_EQ(r.hw_st(0), 0x1p-63); }
     }},
    {"DoubleExponentRange", "arithmetic, fld m80",
     "15-bit exponent: intermediate results and 80-bit loads beyond the double range stay finite",
     "an intermediate or a loaded value beyond the double range is infinity or zero at once",
     [] {
       // The product 1e600 is beyond the largest double, about 1.8e308. The model holds infinity
       // from then on, and the division cannot bring it back to 1e300.
       Run r = run("fmul_fdiv_st1", {1e300, 1e300}, 1);
       EXPECT_TRUE(isinf(r.st(0)));
       if (r.have_hw) { EXPECT_EQ(r.hw_st(0), 1e300); }
       // 2^2000 loaded from memory, then scaled back by 2^-1000.
       uint8_t huge[10];
       uint64_t m = 1ull << 63;
       uint16_t se = 16383 + 2000;
       memcpy(huge, &m, 8);
       memcpy(huge + 8, &se, 2);
       Run h = run("fld_m80_fmul_st0_st1", {0x1p-1000}, 2, kFcw53, huge, 10);
       EXPECT_EQ(h.st(0), INFINITY);
       if (h.have_hw) { EXPECT_EQ(h.hw_st(0), 0x1p1000); }
     }},
    {"NaNsFollowTheHost", "fld, fst, arithmetic, 80-bit stores",
     "a signalling NaN is quieted on load; of two NaN operands the larger significand wins; 80-bit stores keep "
     "the payload",
     "doubles are moved bit for bit (a signalling NaN stays signalling); arithmetic NaNs follow the host's rules; "
     "80-bit stores write the indefinite significand 0xC000000000000000 with the NaN's sign",
     [] {
       // The NaN is built from its bits and passed through memory, so that the snippet's fld is
       // what decides whether it is quieted. Quieting sets the top fraction bit: 0x7FF0... becomes
       // 0x7FF8....
       double snan = double_of(0x7FF0000000000001ull);
       Run a = run("fld_m64", {}, 1, kFcw53, &snan, 8);
       EXPECT_EQ(bits_of(a.st(0)), 0x7FF0000000000001ull);
       if (a.have_hw) { EXPECT_EQ(bits_of(a.hw_st(0)), 0x7FF8000000000001ull); }
       // The payloads are 1 and 2, so the CPU returns the second operand with its sign. For the
       // model only NaN-ness is checked, because the payload depends on the host.
       Run b = run("fadd_st0_st2", {double_of(0x7FF8000000000001ull), 0.0, double_of(0xFFF8000000000002ull)}, 1);
       EXPECT_TRUE(isnan(b.st(0)));
       if (b.have_hw) { EXPECT_EQ(bits_of(b.hw_st(0)), 0xFFF8000000000002ull); }
       // A double's 52 fraction bits sit 11 places higher in the 80-bit significand, hence the
       // shift of the payload 0x12345 in the hardware value.
       Run c = run("fstp_m80", {double_of(0x7FF8000000012345ull)}, 0);
       EXPECT_EQ(stored<uint64_t>(c.model.mem), 0xC000000000000000ull);
       EXPECT_EQ(stored<uint16_t>(c.model.mem + 8), 0x7FFF);
       if (c.have_hw) { EXPECT_EQ(stored<uint64_t>(c.hw.mem), 0xC000000000000000ull | (0x12345ull << 11)); }
     }},
    {"NonCanonical80BitValues", "fld m80, frstor, fxrstor",
     "unnormals and pseudo-infinities are invalid operands and load as the indefinite NaN",
     "the value m * 2^(e - 16446) is loaded whatever the integer bit; a pseudo-infinity loads as infinity",
     [] {
       uint8_t unnormal[10], pseudo_inf[10];
       // The integer bit, bit 63, is clear although the exponent is not zero: an unnormal. By the
       // model's formula it is 2^62 * 2^(16383 - 16446) = 2^-1 = 0.5.
       uint64_t m = 1ull << 62;
       uint16_t se = 0x3FFF;
       memcpy(unnormal, &m, 8);
       memcpy(unnormal + 8, &se, 2);
       // The largest exponent with an all-zero significand, so the integer bit that a true
       // infinity has is missing.
       m = 0;
       se = 0x7FFF;
       memcpy(pseudo_inf, &m, 8);
       memcpy(pseudo_inf + 8, &se, 2);
       Run a = run("fld_m80", {}, 1, kFcw53, unnormal, 10);
       EXPECT_EQ(a.st(0), 0.5);
       if (a.have_hw) { EXPECT_TRUE(isnan(a.hw_st(0))); }
       Run b = run("fld_m80", {}, 1, kFcw53, pseudo_inf, 10);
       EXPECT_EQ(b.st(0), INFINITY);
       if (b.have_hw) { EXPECT_TRUE(isnan(b.hw_st(0))); }
     }},
    {"SubnormalResultsRoundTwice", "fld m80 and arithmetic results in the double subnormal range",
     "rounds once to the destination format", "rounds to 53 bits, then again to the subnormal (ldexp)",
     [] {
       // 2.5 units of 2^-1074 plus a tiny excess: once rounded it is 3 units, rounded twice 2.
       uint8_t m80[10];
       // The significand is 1.25 * 2^63 + 1, and the exponent below makes that 2.5 * 2^-1074 plus
       // 2^-1136. Rounding to 53 bits drops the final 1 and leaves an exact tie, which then goes
       // to the even 2. Rounding once still sees the excess and gives 3.
       uint64_t m = (1ull << 63) | (1ull << 61) | 1;
       uint16_t se = (uint16_t)(-1074 + 1 - 63 + 16446);
       memcpy(m80, &m, 8);
       memcpy(m80 + 8, &se, 2);
       Run r = run("fld_m80", {}, 1, kFcw53, m80, 10);
       EXPECT_EQ(r.st(0), 2 * 0x1p-1074);
       if (r.have_hw) { EXPECT_EQ(r.hw_st(0), 3 * 0x1p-1074); }
     }},
    {"TrigonometryHasNoRangeLimit", "fsin, fcos, fsincos, fptan",
     "for |x| >= 2^63 ST0 is left as it is and C2 = 1 (reduction incomplete)",
     "the host's sin, cos or tan of any finite x; C2 = 0",
     [] {
       // 1.5 * 2^63 is just past the CPU's limit. C2 is set on entry, so the model passes only if
       // fsin clears it.
       double x = 0x1.8p63;
       Run r = run("fsin", {x}, 1, kFcw53, nullptr, 0, kC2);
       EXPECT_EQ(r.st(0), sin(x));
       EXPECT_EQ(r.model.s.fsw & kC2, 0);
       if (r.have_hw) {
         EXPECT_EQ(r.hw_st(0), x);
         EXPECT_TRUE(r.hw.s.fsw & kC2);
       }
     }},
    {"RemainderIsAlwaysComplete", "fprem, fprem1",
     "an exponent difference of 64 or more reduces partially and sets C2 = 1",
     "fmod or remainder in one step, C2 = 0, quotient bits in C0, C3, C1",
     [] {
       // The exponents of 1e300 and 3.0 are 996 and 1, a difference of 995, far more than the CPU
       // reduces in one fprem.
       Run r = run("fprem", {1e300, 3.0}, 2);
       EXPECT_EQ(r.st(0), fmod(1e300, 3.0));
       EXPECT_EQ(r.model.s.fsw & kC2, 0);
       if (r.have_hw) { EXPECT_TRUE(r.hw.s.fsw & kC2); }
     }},
    {"ScaleExponentIsAnInteger", "fscale",
     "0 * 2^+inf and inf * 2^-inf are invalid (NaN); a NaN exponent gives NaN",
     "ST1 is truncated and saturated to an integer first (a NaN counts as 0), then ldexp",
     [] {
       // Infinity saturates to a large integer, and ldexp of 0.0 by any integer is 0.0. In the
       // second case the NaN counts as 0, so 2.0 * 2^0 stays 2.0.
       Run a = run("fscale", {0.0, INFINITY}, 2);
       EXPECT_EQ(a.st(0), 0.0);
       if (a.have_hw) { EXPECT_TRUE(isnan(a.hw_st(0))); }
       Run b = run("fscale", {2.0, NAN}, 2);
       EXPECT_EQ(b.st(0), 2.0);
       if (b.have_hw) { EXPECT_TRUE(isnan(b.hw_st(0))); }
     }},
    {"NoTagsStackOverflow", "pushes onto a full stack", "stack fault: ST0 becomes the indefinite NaN, IE, SF and C1 set",
     "the stack wraps: the push overwrites the slot below and no flag is set",
     [] {
       // Eight values occupy all the slots with TOP = 0. The push moves to slot 7, which held
       // ST(7), the 9, and replaces it.
       Run r = run("fld1", {2, 3, 4, 5, 6, 7, 8, 9}, 1);
       EXPECT_EQ(r.st(0), 1.0);
       EXPECT_EQ(r.model.s.fsw & 0xFF, 0);
       if (r.have_hw) {
         EXPECT_TRUE(isnan(r.hw_st(0)));
         EXPECT_TRUE(r.hw.s.fsw & 0x41);
       }
     }},
    {"NoTagsStackUnderflow", "reads of empty registers", "stack fault: the result is the indefinite NaN",
     "an empty register is the double its slot last held",
     [] {
       Run r = run("fadd_st0_st2", {1.5}, 1);  // ST(2) was never loaded: its slot holds 0.0
       EXPECT_EQ(r.st(0), 1.5);
       if (r.have_hw) { EXPECT_TRUE(isnan(r.hw_st(0))); }
       // With nothing loaded, fxam shows the difference without a fault: the CPU has a class of
       // its own for empty registers, C3 with C0.
       Run x = run("fxam", {}, 0, kFcw53, nullptr, 0, 0);
       EXPECT_EQ(x.model.s.fsw & (kC0 | kC2 | kC3), kC3);  // the slot's 0.0 is a zero
       if (x.have_hw) { EXPECT_EQ(x.hw.s.fsw & (kC0 | kC2 | kC3), kC0 | kC3); }  // empty
     }},
    {"FfreeDoesNotEmpty", "ffree", "tags ST(i) empty; a later read faults", "no effect",
     [] {
       // A depth_out of 4 reads ST(3) back after the ffree, which on the CPU meets the empty tag.
       Run r = run("ffree_st3", {1, 2, 3, 4}, 4);
       EXPECT_EQ(r.st(3), 4.0);
       if (r.have_hw) { EXPECT_TRUE(isnan(r.hw_st(3))); }
     }},
    {"StackPointerStepsIgnored", "fdecstp, fincstp", "TOP = TOP - 1, TOP = TOP + 1", "no effect",
     [] {
       for (const char *s : {"fdecstp", "fincstp"}) {
         // Two loaded values give TOP = 8 - 2 = 6. The CPU moves to 5 for fdecstp and 7 for
         // fincstp, so one inequality serves both.
         Run r = run(s, {1, 2}, 0);
         EXPECT_EQ(r.model.s.fsw & kTop, 6 << 11) << s;
         if (r.have_hw) { EXPECT_NE(r.hw.s.fsw & kTop, 6 << 11) << s; }
       }
     }},
    {"EnvironmentAreas", "fnstenv, fnsave",
     "reserved halves 0xFFFF, the real tag word, instruction and operand pointers and the opcode",
     "the area is zeroed: only the control and status words (and registers) are written; tag word 0 (all valid)",
     [] {
       // The memory starts as 0xA5, so a zero byte afterwards proves that the model wrote it.
       alignas(16) uint8_t junk[108];
       memset(junk, 0xA5, sizeof junk);
       Run r = run("fnstenv_m28", {1, 2, 3}, 3, kFcw53, junk, sizeof junk);
       // Bytes 0-1 and 4-5 hold the control and status words and are left out of the check for
       // zeros.
       for (int i = 2; i < 28; i++)
         if (i != 4 && i != 5) { EXPECT_EQ(r.model.mem[i], 0) << "byte " << i; }
       // The tag word has two bits for each physical register, 11 meaning empty. Three values sit
       // in registers 5-7, so the low ten bits are set.
       if (r.have_hw) { EXPECT_EQ(stored<uint16_t>(r.hw.mem + 8), 0x03FF); }  // physical 0-4 empty
       Run s = run("fnsave_m108", {1, 2, 3}, 0, kFcw53, junk, sizeof junk);
       for (int i = 8; i < 28; i++) EXPECT_EQ(s.model.mem[i], 0) << "byte " << i;
     }},
    {"FxsaveArea", "fxsave, fxsave64",
     "the abridged tag byte shows the valid registers; FOP, FIP, FDP are written; MXCSR_MASK is the host's",
     "abridged tags 0xFF (all valid); bytes 6-23 zero; MXCSR_MASK 0x0000FFFF; bytes 416-511 zero",
     [] {
       alignas(16) uint8_t junk[512];
       memset(junk, 0xA5, sizeof junk);
       Run r = run("fxsave", {1, 2, 3}, 3, kFcw53, junk, sizeof junk);
       EXPECT_EQ(r.model.mem[4], 0xFF);
       for (int i = 6; i < 24; i++) EXPECT_EQ(r.model.mem[i], 0) << "byte " << i;
       EXPECT_EQ(stored<uint32_t>(r.model.mem + 28), 0x0000FFFFu);
       for (int i = 416; i < 512; i++) EXPECT_EQ(r.model.mem[i], 0) << "byte " << i;
       if (r.have_hw) {
         EXPECT_EQ(r.hw.mem[4], 0xE0);  // physical registers 5, 6, 7 hold values
         EXPECT_EQ(r.hw.mem[500], 0xA5);  // the CPU leaves the reserved tail alone
       }
     }},
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of the
// struct's raw bytes.
void PrintTo(const Deviation &d, std::ostream *os) { *os << d.name; }

class X87Deviation : public testing::TestWithParam<Deviation> {};

// The properties go into GoogleTest's XML or JSON report, so the descriptions of a row appear
// there beside its result.
TEST_P(X87Deviation, FollowsTheModelRule) {
  const Deviation &d = GetParam();
  RecordProperty("members", d.member);
  RecordProperty("hardware", d.hardware);
  RecordProperty("model", d.model);
  d.check();
}

// The row's name becomes the test's suffix, so names must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Table, X87Deviation, testing::ValuesIn(kTable),
                         [](const testing::TestParamInfo<Deviation> &info) { return std::string(info.param.name); });

}  // namespace
