// The runs a snippet test compares: one instruction through the interpreter, through a
// recompiled C function and, on x86-64, natively in the oracle's sandbox, each from the same
// state and memory and each leaving an Outcome.
#pragma once
#include <stdint.h>
#include <string.h>

#include <map>

#include "snippet_harness.h"

namespace snippet {

struct Outcome {
  State s;
  uint64_t next;
  uint8_t mem[kMemory];
};

// One compiler's build of the snippets: each function by its snippet line.
struct Library {
  const char *compiler;
  std::map<uint64_t, RcFn> by_line;
};

inline void to_cpu(const State &s, ZoCpu *c) {
  memset(c, 0, sizeof *c);
  memcpy(c->r, s.r, sizeof c->r);
  c->flags = s.flags;
  memcpy(c->v, s.v, sizeof c->v);
  c->mxcsr = s.mxcsr;
  c->fcw = 0x037F;
  c->rip = code_address();
}

inline void from_cpu(const ZoCpu *c, State &s) {
  memcpy(s.r, c->r, sizeof s.r);
  s.flags = c->flags;
  memcpy(s.v, c->v, sizeof s.v);
  s.mxcsr = c->mxcsr;
}

inline void run_interp(const State &in, const uint8_t *mem, const ZoInsn *insn, Outcome &out) {
  static ZoCpu c;
  to_cpu(in, &c);
  memcpy(memory(), mem, kMemory);
  out.next = zocpu_step_insn(&c, insn);
  from_cpu(&c, out.s);
  memcpy(out.mem, memory(), kMemory);
}

// A call the function made through the services names the next address; otherwise its rip does.
inline void run_c(RcFn fn, const State &in, const uint8_t *mem, Outcome &out) {
  static ZoCpu c;
  to_cpu(in, &c);
  memcpy(memory(), mem, kMemory);
  g_call_target = 0;
  g_bailed = false;
  fn(&c);
  out.next = g_call_target ? g_call_target : c.rip;
  from_cpu(&c, out.s);
  memcpy(out.mem, memory(), kMemory);
}

#if !defined(__aarch64__)
// The hardware's run, with MXCSR set to `mxcsr`; false when the instruction faulted.
inline bool run_cpu(const State &in, const uint8_t *mem, uint32_t mxcsr, Outcome &out) {
  OracleState o;
  memset(&o, 0, sizeof o);
  memcpy(o.r, in.r, sizeof o.r);
  o.flags = in.flags;
  o.mxcsr = mxcsr;
  memcpy(o.v, in.v, sizeof o.v);
  memcpy(memory(), mem, kMemory);
  OracleRun run = oracle_run_native(&o);
  if (run.signal) return false;
  memcpy(out.s.r, o.r, sizeof o.r);
  out.s.flags = o.flags;
  out.s.mxcsr = o.mxcsr;
  memcpy(out.s.v, o.v, sizeof o.v);
  out.next = run.next;
  memcpy(out.mem, memory(), kMemory);
  return true;
}
#endif

}  // namespace snippet
