// Runs x87 snippets (tests/guest/x87_snippets.S) through the interpreter and on the real CPU (on
// other hosts: the x86-64 build's recording of it), from the same state record.
#pragma once
#include <stddef.h>
#include <stdint.h>

// The state both runners read and write; the offsets are shared with x87_native_run.S.
struct X87State {
  double st[8];         // in: ST(0)..ST(depth_in - 1); out: ST(0)..ST(depth_out - 1)
  uint64_t rax;         // 64
  uint64_t flags;       // 72
  uint64_t mem;         // 80: rdi, the address the snippets' memory operands use
  uint32_t depth_in;    // 88
  uint32_t depth_out;   // 92
  uint16_t fcw;         // 96: in, and out after the snippet
  uint16_t fsw;         // 98: in C0-C3; out the whole status word with TOP
  uint32_t mxcsr;       // 100
  uint64_t code;        // 104: snippet address (native copy or guest address)
  uint8_t xmm[16][16];  // 112
  uint8_t env[32];      // 368: runner scratch
};
static_assert(offsetof(X87State, rax) == 64 && offsetof(X87State, fcw) == 96 &&
              offsetof(X87State, code) == 104 && offsetof(X87State, xmm) == 112 &&
              offsetof(X87State, env) == 368);

constexpr uint16_t kC0 = 0x0100, kC1 = 0x0200, kC2 = 0x0400, kC3 = 0x4000;
constexpr uint16_t kTop = 0x3800;
constexpr uint16_t kFcw53 = 0x027F;  // all exceptions masked, 53-bit precision, RC nearest

// Address of the named snippet in the placed guest image (also executable on x86-64).
uint64_t x87_snippet(const char *name);
// Runs the snippet at s->code through zocpu_exec_x87 instruction by instruction up to its ret;
// fails the test when the interpreter declines an instruction.
void x87_model_run(X87State *s);
// True where the real CPU's results are at hand: on x86-64, and elsewhere when the native build's
// recording of them has been built.
bool x87_have_native();
// Runs the snippet on the real CPU, or gives its recorded result for the same input (the memory
// operands' 512 bytes at s->mem included).
void x87_native(X87State *s);

// The CPU's answers to a fixed sequence of questions a test asks outside the snippets (one
// instruction on a 32-bit input): on x86-64 compute(input) gives them (and is recorded, in
// order, in the recording's file of that name); elsewhere they come back from that file in the
// same order. cpu_answers_at_hand says whether there are any.
bool cpu_answers_at_hand(const char *name);
uint32_t cpu_answer(const char *name, uint32_t (*compute)(uint32_t), uint32_t input);

// A small deterministic generator (xorshift64*).
struct Rng {
  uint64_t s;
  uint64_t next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 0x2545F4914F6CDD1Dull;
  }
  double uniform() { return (double)(next() >> 11) * 0x1p-53; }
  int below(int n) { return (int)(next() % (uint64_t)n); }
};

// u * 2^-k with u uniform in [0, 1) (in [-1, 1) when signed) and k below max_shift, drawn in that
// order: the inputs must be the same on every host, and the order in which the operands of one
// expression are evaluated is not fixed.
double tiny_value(Rng &rng, bool signed_fraction, int max_shift);

// Random inputs: a mix of the values that break implementations and random doubles.
double special_value(Rng &rng);
double random_double(Rng &rng, int max_exponent);
// Inputs scaled to the platform: fewer under sanitizers and emulation.
int input_count(int native_count);

bool is_subnormal(double x);
uint64_t bits_of(double x);
double double_of(uint64_t b);
