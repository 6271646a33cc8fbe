// A tracing context that records everything the tracer reports, for the tests.
#pragma once
#include <stdint.h>

#include <functional>
#include <vector>

#include "guest_arena.h"
#include "zocpu.h"

TARV_GUEST_DECLARE(trace_guest)

struct Access {
  int kind;
  uint64_t address, size;
  uint64_t insn = 0;  // address of the instruction that reported it
  bool operator==(const Access &o) const { return kind == o.kind && address == o.address && size == o.size; }
};

struct TracedCall {
  uint64_t target;
  int kind;
};

struct Recorder {
  ZoTrace t{};  // first: the tracer hands this record back to the callbacks
  std::vector<Access> accesses;
  std::vector<TracedCall> calls;
  std::vector<uint64_t> insns;
  std::vector<uint16_t> unsupported;
  uint64_t current = 0;
  std::function<void(Recorder &, const ZoInsn *, uint64_t, int)> on_call;
  std::vector<Access> *sink = &accesses;  // nested traces report into their caller's list

  explicit Recorder(ZoCpu *cpu);
  void run() { zocpu_trace(&t); }
  std::vector<Access> of_kind(int kind) const;
};

// The fixture image, placed once per process, and its symbols.
uint64_t guest_fn(const char *name, uint64_t *size = nullptr);
// The calling thread's CPU with a fresh guest stack whose top slot holds a return marker;
// the arguments go to rdi, rsi, rdx, rcx, r8, r9.
ZoCpu *prepared_cpu(uint64_t fn, std::initializer_list<uint64_t> args = {});
uint64_t guest_stack_low();
uint64_t guest_stack_size();
// Whether the instruction at this address writes memory (the decoder's operand actions).
bool writes_memory_at(uint64_t insn_address);
