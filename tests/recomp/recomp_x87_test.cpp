// Every x87 instruction of the x87 harness, recompiled as a snippet: from many random stack,
// control-word, status and memory states the C leaves what the interpreter leaves (the stack as
// doubles, top, fcw, fsw, flags, registers and memory). The interpreter itself is checked against
// this CPU, with its deliberate deviations, by the x87 harness.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <random>
#include <string>

#include "snippet_harness.h"
#include "x87_lines.h"

// The table's functions are looked up by snippet line number, which counts from one in the order
// of x87_lines().
extern "C" const RcFunction *rc_x87_gcc(const RcApi *api, size_t *count);

using namespace snippet;

namespace {

// A quarter of the draws come from the table of edge values, a quarter are whole numbers from
// -1000 to 1000, and half are raw 64-bit patterns, which can also be NaNs, infinities or
// denormals.
double special(std::mt19937_64 &g) {
  static const double values[] = {0.0, -0.0, 1.0, -1.0, 0.5, 2.5, -2.5, 3.7, 1e300, -1e300, 1e-310, INFINITY, -INFINITY,
                                  NAN, 9.3e18, -9.3e18, 2147483648.0, 65504.0};
  switch (g() % 4) {
    case 0: return values[g() % (sizeof values / sizeof *values)];
    case 1: return (double)(int64_t)(g() % 2001) - 1000.0;
    default: {
      double x;
      uint64_t b = g();
      memcpy(&x, &b, 8);
      return x;
    }
  }
}

struct Snapshot {
  ZoCpu c;
  uint8_t mem[64];
};

// NaNs match whatever their sign and payload; everything else must match bit for bit, so 0.0 and
// -0.0 differ.
bool same_double(double a, double b) {
  if (isnan(a) && isnan(b)) return true;
  return memcmp(&a, &b, 8) == 0;
}

std::string differences(const Snapshot &a, const Snapshot &b) {
  std::string d;
  char buf[128];
  for (int i = 0; i < 8; i++)
    if (!same_double(a.c.st[i], b.c.st[i])) {
      // %a prints the exact value in hex, so a difference in the last bit stays visible.
      snprintf(buf, sizeof buf, " st[%d] %a/%a", i, a.c.st[i], b.c.st[i]);
      d += buf;
    }
  if (a.c.top != b.c.top) d += " top " + std::to_string(a.c.top) + "/" + std::to_string(b.c.top);
  if (a.c.fcw != b.c.fcw) d += " fcw";
  if (a.c.fsw != b.c.fsw) d += " fsw";
  if ((a.c.flags ^ b.c.flags) & (F_ARITH | F_DF)) d += " flags";
  if (memcmp(a.c.r, b.c.r, sizeof a.c.r)) d += " registers";
  if (a.c.rip != b.c.rip) d += " next";
  if (memcmp(a.mem, b.mem, 64)) d += " memory";
  return d;
}

}  // namespace

TEST(RecompiledX87, EveryX87InstructionInCMatchesTheInterpreter) {
  sandbox_init();
  RcApi api = make_api();
  const std::map<uint64_t, RcFn> fns = functions_of(rc_x87_gcc, &api);
  const std::vector<X87Line> lines = x87_lines();
  std::mt19937_64 g(0x87a11ull);
  // Round to nearest at extended and at double precision, then round down, up and toward zero,
  // with every exception masked.
  static const uint16_t kControl[] = {0x037F, 0x027F, 0x077F, 0x0B7F, 0x0F7F};
  int in_c = 0, stepped = 0, failing = 0;
  uint64_t states = 0;
  std::string stepped_names;
  for (size_t k = 0; k < lines.size(); k++) {
    const X87Line &l = lines[k];
    auto it = fns.find(k + 1);
    const ZoInsn *insn = place(l.bytes.data(), l.bytes.size());
    if (it == fns.end()) {
      stepped++;
      stepped_names += std::string(" ") + zocpu_mnemonic_name(insn->mnemonic);
      continue;
    }
    in_c++;
    int reported = 0;
    for (int n = 0; n < RECOMP_X87_STATES; n++) {
      static Snapshot in, interp, rc;
      memset(&in, 0, sizeof in);
      for (double &x : in.c.st) x = special(g);
      in.c.top = (int32_t)(g() % 8);
      in.c.fcw = kControl[g() % 5];
      // Keeps only the condition bits C0 to C3; the stack top is held apart, in c.top.
      in.c.fsw = (uint16_t)(g() & 0x4700);
      in.c.flags = (g() & F_ARITH) | 0x202;
      in.c.mxcsr = 0x1F80;
      for (uint64_t &r : in.c.r) r = g();
      in.c.r[ZO_RSP] = (uint64_t)stack_middle();
      // One of eight 64-byte slots, at offsets 0 to 448; both runs use the same one because rdi is
      // copied from `in`.
      in.c.r[ZO_RDI] = (uint64_t)memory() + 64 * (g() % 8);
      for (uint8_t &b : in.mem) b = (uint8_t)g();
      if (g() % 3 == 0) {  // an 80-bit value with the all-ones exponent, or a plain double
        // Bytes 8 and 9 hold the sign and exponent, low byte first: 0xff below 0x7f or 0xff gives
        // exponent 0x7FFF with either sign.
        in.mem[9] = (uint8_t)((g() & 0x80) | 0x7f);
        in.mem[8] = 0xff;
      }
      in.c.rip = code_address();
      auto run = [&](Snapshot &out, RcFn fn) {
        out = in;
        // Restores the operand bytes before each run, so the second does not see what the first
        // stored.
        memcpy((void *)out.c.r[ZO_RDI], in.mem, 64);
        if (fn) {
          fn(&out.c);
        } else {
          // The interpreter returns the next address, while a compiled function is expected to
          // leave it in rip; storing it there lets differences() compare both.
          out.c.rip = zocpu_step_insn(&out.c, insn);
        }
        memcpy(out.mem, (void *)out.c.r[ZO_RDI], 64);
      };
      run(interp, nullptr);
      run(rc, it->second);
      states++;
      std::string d = differences(interp, rc);
      if (!d.empty()) {
        // Counts instructions, not states: only an instruction's first mismatch raises `failing`,
        // and its first two are printed.
        if (reported++ == 0) failing++;
        if (reported <= 2) ADD_FAILURE() << l.name << " (line " << k + 1 << "):" << d;
      }
    }
  }
  printf("recompiled x87: %zu instructions, %d in C (%llu states), %d stepped:%s; %d differ\n", lines.size(), in_c,
         (unsigned long long)states, stepped, stepped_names.c_str(), failing);
  // Keeps the test from passing on an empty or mostly missing table, since instructions without a
  // function are only counted as stepped.
  EXPECT_GT(in_c, 40);
}
