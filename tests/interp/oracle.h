// tarv_cpu_oracle: the real x86-64 CPU as the reference for the interpreter. The native runner
// exists on x86-64 hosts only; the sandbox, the scratch memory (both at fixed addresses below
// 4 GiB, the same on every host) and the interpreted runs work everywhere.
//
// Usage, for one instruction form at a time:
//   oracle_init();                                   // once: sandbox page, scratch memory
//   const ZoInsn *insn = oracle_place(bytes, n);     // copy the form into the sandbox page
//   OracleState s = ...;                             // registers, flags, ymm0-15, mxcsr
//   ... point memory operands into oracle_memory(), fill it ...
//   OracleRun native = oracle_run_native(&s_native); // the bytes on the CPU
//   OracleRun interp = oracle_run_interp(&s_interp); // the same through the interpreter
//   compare the states, oracle_memory() snapshots and the two next addresses.
// The instruction runs at oracle_code_address() in both cases, so rip-relative and pushed
// addresses agree. Control transfers land on pads: the fall-through address, the relative
// target (when the form has one) and oracle_landing_address() (give it to ret, jmp reg, ...).
// Native faults are caught and reported (signal number) instead of ending the test program.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "zocpu.h"

// Fixed layout: the native runner addresses these offsets.
struct alignas(32) OracleState {
  uint64_t r[16];  // rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8 ... r15
  uint64_t flags;  // RFLAGS; TF and AC are never loaded
  uint32_t mxcsr;
  uint32_t pad[5];
  ZoVec v[16];  // ymm0-15
};
static_assert(offsetof(OracleState, flags) == 128 && offsetof(OracleState, mxcsr) == 136 &&
                  offsetof(OracleState, v) == 160 && sizeof(OracleState) == 672,
              "native runner layout");

struct OracleRun {
  uint64_t next;  // address execution continued at (0 after a native fault)
  int signal;     // native fault signal, 0 when none
};

constexpr size_t kOracleMemorySize = 8192;  // data (first half) and stack (second half)

void oracle_init();
// Copies an instruction into the sandbox and returns its decoded record (from the block cache).
const ZoInsn *oracle_place(const uint8_t *bytes, size_t n);
uint64_t oracle_code_address();
uint64_t oracle_landing_address();
uint8_t *oracle_memory();  // kOracleMemorySize bytes, 64-byte aligned
uint8_t *oracle_stack_middle();

// How the interpreted run executes the instruction: the generic handler of its mnemonic (what a
// single step uses), or the handler a block plan picks for its form, with its flags wanted or
// with them dead (then only registers, memory, the next address and DF are meaningful).
enum class OracleRoute { Generic, PlannedWithFlags, PlannedWithoutFlags };

OracleRun oracle_run_native(OracleState *s);  // x86-64 only
OracleRun oracle_run_interp(OracleState *s, OracleRoute route = OracleRoute::Generic);
// Flags the decoder calls undefined for these bytes (RFLAGS bit positions).
uint32_t oracle_undefined_flags(const uint8_t *bytes, size_t n);
