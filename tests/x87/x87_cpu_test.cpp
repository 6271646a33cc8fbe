// Every x87 member whose result the doubles model is meant to reproduce, against the real CPU: the
// native side runs with 53-bit precision control, so the CPU rounds each result to double as the
// interpreter does. Inputs mix random values with the ones that break implementations. Exception
// flags and the C1 round-up indicator are not compared (see the deviation table); results that
// are subnormal doubles are skipped, because the CPU rounds them twice under 53-bit precision.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "scalar.h"
#include "x87_harness.h"

namespace {

// Selects how the stack inputs are drawn. SCALE and PREM start from the same general values as
// ANY, and fill_stack then replaces ST(0) or ST(1) so that the operands suit the instruction.
enum Gen { ANY, SCALE, PREM, INT16, INT32, INT64 };
// Selects what fill_mem writes into the operand buffer before the run; with M_NONE the buffer
// stays zero.
enum Mem { M_NONE, M_F64, M_F32, M_F80, M_I16, M_I32, M_I64, M_CW, M_ENV28, M_ENV14, M_SAVE108, M_FXSAVE };
// Selects how a stored result is compared: O_F64 and O_F32 as numbers, where any two NaNs match,
// and O_RAW byte by byte.
enum Out { O_NONE, O_F64, O_F32, O_RAW };
enum Opt : unsigned {
  RC_ALL = 1,     // every input runs under a random rounding control
  CMP_C1 = 2,     // C1 carries a defined result (fxam sign, fprem quotient bit)
  NO_NAN = 4,     // NaN payloads would differ (80-bit images), keep NaNs out
  FLAGS_RND = 8,  // random arithmetic flags matter (fcmov)
};

// One instruction form. depth_in registers are filled before the run and depth_out registers are
// compared after it, so a pop or push shows up as a difference between the two.
struct Case {
  // Not owned: the text must live until the tests have run, so it is either a literal or an entry
  // of the static deque in cases().
  const char *snippet;
  uint8_t depth_in, depth_out;
  Gen gen;
  Mem mem;
  Out out;
  // Read for O_RAW alone; the float and double stores have their size fixed in the comparison.
  uint16_t out_bytes;
  unsigned opts;
};

std::vector<Case> cases() {
  // Forms that address ST(2) need a depth of at least 3, and popping forms end one or two lower,
  // as fcompp does with 3 and 1. State loads start at 0 and end at 8 because they replace the
  // whole stack.
  std::vector<Case> c = {
      {"fld_st3", 4, 5, ANY, M_NONE, O_NONE, 0, 0},
      {"fld_m64", 0, 1, ANY, M_F64, O_NONE, 0, 0},
      {"fld_m32", 0, 1, ANY, M_F32, O_NONE, 0, 0},
      {"fld_m80", 0, 1, ANY, M_F80, O_NONE, 0, 0},
      {"fild_m16", 0, 1, ANY, M_I16, O_NONE, 0, 0},
      {"fild_m32", 0, 1, ANY, M_I32, O_NONE, 0, 0},
      {"fild_m64", 0, 1, ANY, M_I64, O_NONE, 0, 0},
      {"fst_st2", 3, 3, ANY, M_NONE, O_NONE, 0, 0},
      {"fstp_st2", 3, 2, ANY, M_NONE, O_NONE, 0, 0},
      {"fst_m64", 1, 1, ANY, M_NONE, O_F64, 8, 0},
      {"fstp_m64", 2, 1, ANY, M_NONE, O_F64, 8, 0},
      {"fst_m32", 1, 1, ANY, M_NONE, O_F32, 4, 0},
      {"fstp_m32", 2, 1, ANY, M_NONE, O_F32, 4, 0},
      {"fstp_m80", 2, 1, ANY, M_NONE, O_RAW, 10, NO_NAN},
      {"fstp_m80_fld_m80", 1, 1, ANY, M_NONE, O_NONE, 0, 0},
      {"fist_m16", 1, 1, INT16, M_NONE, O_RAW, 2, RC_ALL},
      {"fist_m32", 1, 1, INT32, M_NONE, O_RAW, 4, RC_ALL},
      {"fistp_m16", 2, 1, INT16, M_NONE, O_RAW, 2, RC_ALL},
      {"fistp_m32", 2, 1, INT32, M_NONE, O_RAW, 4, RC_ALL},
      {"fistp_m64", 2, 1, INT64, M_NONE, O_RAW, 8, RC_ALL},
      {"fisttp_m16", 2, 1, INT16, M_NONE, O_RAW, 2, RC_ALL},
      {"fisttp_m32", 2, 1, INT32, M_NONE, O_RAW, 4, RC_ALL},
      {"fisttp_m64", 2, 1, INT64, M_NONE, O_RAW, 8, RC_ALL},
      {"fcom_st2", 3, 3, ANY, M_NONE, O_NONE, 0, 0},
      {"fcomp_st2", 3, 2, ANY, M_NONE, O_NONE, 0, 0},
      {"fucom_st2", 3, 3, ANY, M_NONE, O_NONE, 0, 0},
      {"fucomp_st2", 3, 2, ANY, M_NONE, O_NONE, 0, 0},
      {"fcom_m64", 1, 1, ANY, M_F64, O_NONE, 0, 0},
      {"fcomp_m32", 2, 1, ANY, M_F32, O_NONE, 0, 0},
      {"ficom_m16", 1, 1, ANY, M_I16, O_NONE, 0, 0},
      {"ficomp_m32", 2, 1, ANY, M_I32, O_NONE, 0, 0},
      {"fcompp", 3, 1, ANY, M_NONE, O_NONE, 0, 0},
      {"fucompp", 3, 1, ANY, M_NONE, O_NONE, 0, 0},
      {"fcomi_st2", 3, 3, ANY, M_NONE, O_NONE, 0, FLAGS_RND},
      {"fcomip_st2", 3, 2, ANY, M_NONE, O_NONE, 0, FLAGS_RND},
      {"fucomi_st2", 3, 3, ANY, M_NONE, O_NONE, 0, FLAGS_RND},
      {"fucomip_st2", 3, 2, ANY, M_NONE, O_NONE, 0, FLAGS_RND},
      {"ftst", 1, 1, ANY, M_NONE, O_NONE, 0, 0},
      {"fxam", 1, 1, ANY, M_NONE, O_NONE, 0, CMP_C1},
      {"fxch_st2", 3, 3, ANY, M_NONE, O_NONE, 0, 0},
      {"fxch", 2, 2, ANY, M_NONE, O_NONE, 0, 0},
      {"fchs", 1, 1, ANY, M_NONE, O_NONE, 0, 0},
      {"fabs", 1, 1, ANY, M_NONE, O_NONE, 0, 0},
      {"fsqrt", 1, 1, ANY, M_NONE, O_NONE, 0, 0},
      {"frndint", 1, 1, ANY, M_NONE, O_NONE, 0, RC_ALL},
      {"fscale", 2, 2, SCALE, M_NONE, O_NONE, 0, 0},
      {"fprem", 2, 2, PREM, M_NONE, O_NONE, 0, CMP_C1},
      {"fprem1", 2, 2, PREM, M_NONE, O_NONE, 0, CMP_C1},
      {"fxtract", 1, 2, ANY, M_NONE, O_NONE, 0, 0},
      {"fnstsw_ax", 3, 3, ANY, M_NONE, O_NONE, 0, 0},
      {"fnstsw_m16", 5, 5, ANY, M_NONE, O_RAW, 2, 0},
      {"fnstcw_m16", 1, 1, ANY, M_NONE, O_RAW, 2, RC_ALL},
      {"fldcw_m16", 2, 2, ANY, M_CW, O_NONE, 0, 0},
      {"fnclex", 2, 2, ANY, M_NONE, O_NONE, 0, 0},
      {"fninit", 3, 0, ANY, M_NONE, O_NONE, 0, RC_ALL},
      {"fnstenv_m28", 8, 8, ANY, M_NONE, O_RAW, 28, RC_ALL},
      {"fnstenv_m14", 8, 8, ANY, M_NONE, O_RAW, 14, RC_ALL},
      {"fldenv_m28", 8, 8, ANY, M_ENV28, O_NONE, 0, 0},
      {"fldenv_m14", 8, 8, ANY, M_ENV14, O_NONE, 0, 0},
      {"fnsave_m108", 8, 0, ANY, M_NONE, O_RAW, 108, RC_ALL | NO_NAN},
      {"frstor_m108", 0, 8, ANY, M_SAVE108, O_NONE, 0, 0},
      {"fxsave", 8, 8, ANY, M_NONE, O_RAW, 512, RC_ALL | NO_NAN},
      {"fxsave64", 8, 8, ANY, M_NONE, O_RAW, 512, RC_ALL | NO_NAN},
      {"fxrstor", 0, 8, ANY, M_FXSAVE, O_NONE, 0, 0},
      {"fxrstor64", 0, 8, ANY, M_FXSAVE, O_NONE, 0, 0},
      {"fnop", 2, 2, ANY, M_NONE, O_NONE, 0, 0},
      {"fwait", 2, 2, ANY, M_NONE, O_NONE, 0, 0},
  };
  static const char *const constants[] = {"fld1", "fldz", "fldpi", "fldl2e", "fldl2t", "fldlg2", "fldln2"};
  // Two values already lie on the stack, so the test also sees whether the push moves them down
  // intact.
  for (const char *k : constants) c.push_back({k, 2, 3, ANY, M_NONE, O_NONE, 0, 0});
  static const char *const conds[] = {"b", "be", "e", "u", "nb", "nbe", "ne", "nu"};
  // The cases hold c_str() pointers into these strings. A deque leaves its elements in place when
  // it grows at the end, while a vector could move short strings and leave the pointers dangling.
  // Being static, it outlives the call.
  static std::deque<std::string> names;  // keeps the generated snippet names alive
  for (const char *cc : conds) {
    names.push_back(std::string("fcmov") + cc + "_st2");
    c.push_back({names.back().c_str(), 3, 3, ANY, M_NONE, O_NONE, 0, FLAGS_RND});
  }
  static const char *const ops[] = {"add", "sub", "subr", "mul", "div", "divr"};
  // Each operation yields eight cases: both register directions, two popping forms, two float and
  // two integer memory operands. For "sub" the names run from fsub_st0_st2 to fisub_m32.
  for (const char *op : ops) {
    std::string f = std::string("f") + op, fi = std::string("fi") + op;
    names.push_back(f + "_st0_st2");
    c.push_back({names.back().c_str(), 3, 3, ANY, M_NONE, O_NONE, 0, 0});
    names.push_back(f + "_st2_st0");
    c.push_back({names.back().c_str(), 3, 3, ANY, M_NONE, O_NONE, 0, 0});
    names.push_back(f + "p_st2_st0");
    c.push_back({names.back().c_str(), 3, 2, ANY, M_NONE, O_NONE, 0, 0});
    names.push_back(f + "p");
    c.push_back({names.back().c_str(), 2, 1, ANY, M_NONE, O_NONE, 0, 0});
    names.push_back(f + "_m64");
    c.push_back({names.back().c_str(), 1, 1, ANY, M_F64, O_NONE, 0, 0});
    names.push_back(f + "_m32");
    c.push_back({names.back().c_str(), 1, 1, ANY, M_F32, O_NONE, 0, 0});
    names.push_back(fi + "_m16");
    c.push_back({names.back().c_str(), 1, 1, ANY, M_I16, O_NONE, 0, 0});
    names.push_back(fi + "_m32");
    c.push_back({names.back().c_str(), 1, 1, ANY, M_I32, O_NONE, 0, 0});
  }
  return c;
}

// Bytes of the state areas that hold what the model leaves out (instruction and data pointers,
// opcode, tags, MXCSR_MASK); the deviation table checks what the model writes there.
bool ignored_byte(const char *snippet, int i) {
  std::string s = snippet;
  // In the 32-bit layout the control word is at bytes 0 and 1 and the status word at 4 and 5;
  // these are compared. For fnsave the registers from byte 28 on are compared as well.
  if (s == "fnstenv_m28" || s == "fnsave_m108") return (i >= 2 && i < 4) || (i >= 6 && i < 28);
  // The 16-bit layout packs the control and status words into bytes 0 to 3.
  if (s == "fnstenv_m14") return i >= 4 && i < 14;
  // Byte 4 is the abridged tag and 28 to 31 the MXCSR mask. MXCSR itself at 24 to 27 is compared,
  // and so is everything from byte 32 on.
  if (s == "fxsave" || s == "fxsave64") return i == 4 || (i >= 6 && i < 24) || (i >= 28 && i < 32);
  return false;
}

double int_range_value(Rng &rng, double limit) {
  // Values whose rounding in every mode stays inside the integer range, ties included.
  switch (rng.below(4)) {
    // Exact ties. With a limit of 32767 the lowest is -32766.5, which becomes -32767 or -32766 and
    // fits either way. The 0.5 is lost once the value is too large for a double to hold a
    // fraction.
    case 0: return floor(rng.uniform() * 2 * limit - limit) + 0.5;
    case 1: return (double)(int64_t)(rng.uniform() * 2 * (limit - 1) - (limit - 1));
    case 2: return (rng.uniform() * 2 - 1) * (limit - 1);
    default: {
      static const double v[] = {0.0, -0.0, 0.5, -0.5, 1.5, 2.5, -2.5, 3.7, -3.9, 0.49999999999999994};
      return v[rng.below(10)];
    }
  }
}

// One in eight integer-store inputs does not fit the width (just past either end, far out,
// infinite or NaN): the CPU stores the integer indefinite.
double int_store_value(Rng &rng, double in_range, double limit) {
  if (rng.below(8)) return int_range_value(rng, in_range);
  static const double odd[] = {INFINITY, -INFINITY, NAN, -NAN, 1e300, -1e300};
  switch (rng.below(3)) {
    case 0: return odd[rng.below(6)];
    // For 32767 the first value is 32767.5: it overflows to 32768 when rounded to nearest or up,
    // but is stored as 32767 when rounded down or truncated.
    case 1: return limit + 0.5 + rng.below(3);  // rounds to limit + 1 or stays there in some modes
    // For 32767 the first value is -32768.5, which fits except when rounded down. At 2^63 the
    // small offsets vanish in rounding and the value is exactly -2^63, which still fits.
    default: return -limit - 1.5 - rng.below(3);
  }
}

double stack_value(Rng &rng, Gen gen, unsigned opts) {
  double x;
  do {
    switch (gen) {
      case INT16: x = int_store_value(rng, 32767.0, 32767.0); break;
      case INT32: x = int_store_value(rng, 2147483647.0, 2147483647.0); break;
      // Most values drawn up to 2^62 are too large to have a fraction, so half of the inputs come
      // from the 32-bit range, where ties and fractions exercise the rounding. The limit for
      // misfits is 2^63, the real end of the range.
      case INT64: x = rng.below(2) ? int_store_value(rng, 0x1p62, 0x1p63) : int_range_value(rng, 2147483647.0); break;
      default: x = random_double(rng, rng.below(8) ? 70 : 1023); break;
    }
  } while ((opts & NO_NAN) && isnan(x));
  return x;
}

void fill_stack(Rng &rng, const Case &k, X87State *s) {
  // Index 0 is the top of the stack. Entries past depth_in keep the zeros the caller set.
  for (int i = 0; i < k.depth_in; i++) s->st[i] = stack_value(rng, k.gen, k.opts);
  if (k.gen == SCALE && k.depth_in >= 2) {
    // ST(1) is the exponent: integers and fractions, small and large, but finite.
    double e = rng.below(3) ? (double)(rng.below(2200) - 1100) : (rng.uniform() - 0.5) * 200;
    // One in ten scales is 1e300, far beyond any exponent, so the result must saturate instead of
    // passing through an integer conversion.
    s->st[1] = rng.below(10) ? e : 1e300;
    if (!isfinite(s->st[0])) s->st[0] = 3.0;
  }
  if (k.gen == PREM) {
    // A complete reduction needs an exponent difference below 64.
    double y = random_double(rng, 40);
    // The quotient is built from this divisor, so it must be finite, normal and not zero.
    if (!isfinite(y) || y == 0 || is_subnormal(y)) y = 1.7;
    double u = rng.uniform() * 2 - 1;  // one draw per statement: the same order on every host
    // The quotient stays below 2^59 in size, within reach of a single fprem or fprem1 step.
    double q = ldexp(u, rng.below(60));
    static const double odd[] = {0.0, -0.0, INFINITY, NAN};
    // The dividend is about y times q plus a fraction, so the remainder is usually not zero. One
    // in eight is a zero, an infinity or a NaN instead.
    s->st[0] = rng.below(8) ? y * q + y * rng.uniform() : odd[rng.below(4)];
    // Swapped in after the dividend is computed; an infinite y used earlier would have made the
    // dividend infinite or NaN too.
    if (rng.below(16) == 0) y = rng.below(2) ? 0.0 : INFINITY;
    s->st[1] = y;
  }
}

void put80(uint8_t *p, double x) { zo::double_to_f80(x, p); }

void fill_mem(Rng &rng, const Case &k, X87State *s, uint8_t *mem) {
  switch (k.mem) {
    case M_F64: {
      double x = random_double(rng, 70);
      memcpy(mem, &x, 8);
      break;
    }
    case M_F32: {
      float f = (float)random_double(rng, rng.below(4) ? 30 : 127);
      if (rng.below(16) == 0) f = 0x1p-140f;  // a subnormal float is a normal double
      memcpy(mem, &f, 4);
      break;
    }
    case M_F80: {
      // Bit 63 is the explicit integer bit. With a nonzero exponent and this bit clear, the CPU
      // would treat the operand as invalid.
      uint64_t m = rng.next() | (1ull << 63);
      // Exponents run from -1200 to 1199, past both ends of the double range, so loads also
      // overflow and underflow.
      int e = 16383 + rng.below(2400) - 1200;
      switch (rng.below(12)) {
        case 0: m = 0, e = 0; break;                              // zero
        case 1: m = 1ull << 63, e = 0x7FFF; break;                // infinity
        case 2: m = 3ull << 62, e = 0x7FFF; break;                // quiet NaN
        case 3: e = 0; break;                                     // pseudo-denormal
        // A shift of 1 to 62 clears the integer bit but cannot shift out the leading one, so the
        // value stays nonzero.
        case 4: m >>= 1 + rng.below(62), e = 0; break;            // denormal
        case 5: e = 16383 + 1023 + rng.below(4); break;           // at the top of the double range
        case 6: e = 16383 + rng.below(120) - 60; break;           // ordinary
        default: break;
      }
      uint16_t se = (uint16_t)(e | (rng.below(2) << 15));
      memcpy(mem, &m, 8);
      memcpy(mem + 8, &se, 2);
      break;
    }
    case M_I16: {
      // One in eight is an extreme value, which a plain draw would hit about once in 32768 times.
      int16_t v = rng.below(8) ? (int16_t)rng.next() : (int16_t)(rng.below(2) ? 32767 : -32768);
      memcpy(mem, &v, 2);
      break;
    }
    case M_I32: {
      int32_t v = rng.below(8) ? (int32_t)rng.next() : (rng.below(2) ? INT32_MAX : INT32_MIN);
      memcpy(mem, &v, 4);
      break;
    }
    case M_I64: {
      uint64_t bits = rng.next();
      // The random shift spreads the values over all magnitudes; unshifted bits would nearly all
      // be close to 2^63.
      int64_t v = (int64_t)(bits >> rng.below(64));
      if (rng.below(2)) v = -v;
      if (rng.below(16) == 0) v = INT64_MIN;
      memcpy(mem, &v, 8);
      break;
    }
    case M_CW: {
      // Any precision and rounding control, reserved bits at random; exceptions stay masked so
      // the CPU cannot trap.
      uint16_t cw = (uint16_t)(0x3F | (rng.next() & 0xFFC0));
      memcpy(mem, &cw, 2);
      break;
    }
    case M_ENV28:
    case M_ENV14:
    case M_SAVE108: {
      // Each field takes 2 bytes in the 14-byte layout and 4 in the others, so the status word
      // lies at offset step.
      int step = k.mem == M_ENV14 ? 2 : 4;
      uint16_t cw = (uint16_t)(kFcw53 | (rng.below(4) << 10));
      uint16_t cc = (uint16_t)(rng.next() & (kC0 | kC1 | kC2 | kC3));
      // TOP is random in bits 11 to 13, which makes the load cope with any physical position of
      // ST(0). No exception flags are set.
      uint16_t sw = (uint16_t)(cc | (rng.below(8) << 11));
      memcpy(mem, &cw, 2);
      memcpy(mem + step, &sw, 2);  // the tag word stays 0: all registers valid
      // Eight packed 10-byte registers follow the 28-byte environment and end at byte 108.
      if (k.mem == M_SAVE108)
        for (int i = 0; i < 8; i++) put80(mem + 28 + 10 * i, random_double(rng, 1023));
      break;
    }
    case M_FXSAVE: {
      uint16_t cw = (uint16_t)(kFcw53 | (rng.below(4) << 10));
      uint16_t cc = (uint16_t)(rng.next() & (kC0 | kC1 | kC2 | kC3));
      uint16_t sw = (uint16_t)(cc | (rng.below(8) << 11));
      // Other bits stay clear because fxrstor faults on reserved MXCSR bits.
      uint32_t mxcsr = 0x1F80u | ((uint32_t)rng.below(4) << 13);
      memcpy(mem, &cw, 2);
      memcpy(mem + 2, &sw, 2);
      // The abridged tag has one bit per register and 1 means in use, the reverse of the full tag
      // word, where 0 means valid.
      mem[4] = 0xFF;
      memcpy(mem + 24, &mxcsr, 4);
      // The registers sit in 16-byte slots from byte 32, with 10 bytes used in each. The sixteen
      // XMM registers follow at 160.
      for (int i = 0; i < 8; i++) put80(mem + 32 + 16 * i, random_double(rng, 1023));
      for (int i = 0; i < 256; i++) mem[160 + i] = (uint8_t)rng.next();
      break;
    }
    default: break;
  }
}

// NaN payloads and signs are ignored, but +0.0 and -0.0 count as different.
bool same_value(double a, double b) { return (isnan(a) && isnan(b)) || bits_of(a) == bits_of(b); }

class X87AgainstCpu : public testing::TestWithParam<Case> {};

TEST_P(X87AgainstCpu, MatchesRealCpu) {
  if (!x87_have_native()) GTEST_SKIP() << "needs a real x86-64 CPU or its recorded results";
  const Case &k = GetParam();
  uint64_t code = x87_snippet(k.snippet);
  // Zero means the name has no snippet, and running would jump to address 0.
  ASSERT_NE(code, 0u);
  // Seeding from the name gives each member its own inputs, whatever cases are added or reordered
  // around it.
  Rng rng{0x9E3779B97F4A7C15ull ^ std::hash<std::string>()(k.snippet)};
  // fxsave and fxrstor need 512 bytes aligned to 16, or they fault. Two buffers keep one side's
  // stores from hiding an error on the other.
  alignas(64) static uint8_t mem_native[512], mem_model[512];
  int n = input_count(1000), subnormal_skips = 0;
  for (int t = 0; t < n; t++) {
    X87State in;
    memset(&in, 0, sizeof in);
    in.depth_in = k.depth_in;
    in.depth_out = k.depth_out;
    in.fcw = (uint16_t)(kFcw53 | ((k.opts & RC_ALL) ? rng.below(4) << 10 : 0));
    // Random condition codes beforehand reveal a member that fails to write a code or disturbs one
    // it should keep.
    in.fsw = (uint16_t)(rng.next() & (kC0 | kC1 | kC2 | kC3));
    in.mxcsr = 0x1F80;
    in.rax = rng.next();
    // 0x202 is the interrupt flag and the fixed bit 1; the mask 0x8D5 randomises the six
    // arithmetic flags CF, PF, AF, ZF, SF and OF.
    in.flags = 0x202 | (rng.next() & 0x8D5);
    for (int i = 0; i < 16; i++)
      for (int j = 0; j < 16; j++) in.xmm[i][j] = (uint8_t)rng.next();
    fill_stack(rng, k, &in);
    memset(mem_native, 0, sizeof mem_native);
    fill_mem(rng, k, &in, mem_native);
    // Copied after fill_mem so both sides read the same operand.
    memcpy(mem_model, mem_native, sizeof mem_model);

    // Both runs start from copies, and in keeps the original inputs for the failure message.
    X87State hw = in, model = in;
    hw.code = code;
    hw.mem = (uint64_t)mem_native;
    model.code = code;
    model.mem = (uint64_t)mem_model;
    x87_native(&hw);
    x87_model_run(&model);
    // A fatal assertion inside a helper returns from that helper alone, so the loop has to stop
    // here before it compares states that were not produced.
    if (HasFatalFailure()) return;

    SCOPED_TRACE(testing::Message() << k.snippet << " input " << t << " st0=" << in.st[0] << " st1=" << in.st[1]
                                    << " st2=" << in.st[2] << " fcw=0x" << std::hex << in.fcw);
    // TOP is compared for every member, which checks the number of pushes and pops; C1 is added
    // when the case defines it.
    uint16_t cc_mask = kTop | kC0 | kC2 | kC3 | ((k.opts & CMP_C1) ? kC1 : 0);
    EXPECT_EQ(hw.fsw & cc_mask, model.fsw & cc_mask) << std::hex << "fsw hw 0x" << hw.fsw << " model 0x" << model.fsw;
    EXPECT_EQ(model.fsw & 0x3F, 0) << "the model raised an exception flag";
    EXPECT_EQ(hw.fcw, model.fcw);
    EXPECT_EQ(hw.rax, model.rax);
    EXPECT_EQ(hw.flags, model.flags);
    EXPECT_EQ(hw.mxcsr, model.mxcsr);
    EXPECT_EQ(memcmp(hw.xmm, model.xmm, sizeof hw.xmm), 0) << "xmm registers differ";
    for (uint32_t i = 0; i < k.depth_out; i++) {
      // Either side being subnormal is enough to skip, since double rounding can place the two
      // results on opposite sides of the boundary.
      if (is_subnormal(hw.st[i]) || is_subnormal(model.st[i])) {
        subnormal_skips++;
        continue;
      }
      EXPECT_TRUE(same_value(hw.st[i], model.st[i]))
          << "ST(" << i << ") hw " << hw.st[i] << " (0x" << std::hex << bits_of(hw.st[i]) << ") model "
          << model.st[i] << " (0x" << bits_of(model.st[i]) << ")";
    }
    if (k.out == O_F64) {
      double a, b;
      memcpy(&a, mem_native, 8);
      memcpy(&b, mem_model, 8);
      EXPECT_TRUE(same_value(a, b)) << "stored hw " << a << " model " << b;
    } else if (k.out == O_F32) {
      float a, b;
      memcpy(&a, mem_native, 4);
      memcpy(&b, mem_model, 4);
      // Widening a float to double is exact, so the bit comparison remains just as strict.
      EXPECT_TRUE(same_value(a, b)) << "stored hw " << a << " model " << b;
    }
    for (int i = 0; i < (k.out == O_RAW ? k.out_bytes : 0); i++) {
      if (!ignored_byte(k.snippet, i)) { EXPECT_EQ(mem_native[i], mem_model[i]) << "stored byte " << i; }
    }
    if (HasFailure()) return;  // one failing input is enough to see the fault
  }
  // Puts the number of skipped register comparisons in the test report, so lost coverage can be
  // seen there.
  RecordProperty("subnormal_skips", subnormal_skips);
}

// The snippet doubles as the test name, so it must be unique within the table and hold just
// letters, digits and underscores.
std::string case_name(const testing::TestParamInfo<Case> &info) { return info.param.snippet; }

// Names the case in listings and failure messages instead of dumping its bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.snippet; }

INSTANTIATE_TEST_SUITE_P(Members, X87AgainstCpu, testing::ValuesIn(cases()), case_name);

}  // namespace
