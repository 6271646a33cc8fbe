// Internal interface between the interpreter and the run loop.
#pragma once
#include <Zydis/Zydis.h>

#include <array>

#include "zocpu.h"

namespace zo {

// Interpreter (interp*.cpp) ----------------------------------------------------------------
using StepHandler = uint64_t (*)(ZoCpu *, const ZoInsn *);
// One handler per decoder mnemonic; every entry is valid from the start (it builds the tables
// on first use), so stepping needs no check.
extern std::array<StepHandler, ZYDIS_MNEMONIC_MAX_VALUE + 1> step_handlers;

// Executes one decoded instruction and returns the guest address of the next one; does not
// change rip itself (the caller stores the result). Inline: one load and one indirect call.
inline uint64_t step(ZoCpu *cpu, const ZoInsn *insn) { return step_handlers[insn->mnemonic](cpu, insn); }
// A block plan's entry: runs its instruction (at rip, also in cpu->rip) and, unless it is the
// block's last, the entries after it; returns the address the block continues at.
using PlanHandler = uint64_t (*)(ZoCpu *, const ZoInsn *, const uintptr_t *plan_entry, uint64_t rip);
// The handler that a block plan uses for this instruction: specialised for its operand form where
// one exists, computing its flags only when flags_wanted (else the generic one, with barriers
// around locked forms). Needs the tables.
StepHandler select_handler(const ZoInsn *insn, bool flags_wanted);
// Fills the block's plan (decode.h, block_plan): handlers chosen with the flags each instruction
// writes that are read later in the block or after it, then the block's end address. Plans of
// the same block built by two threads at once are identical; the first entry is published last.
// The plan entry of one instruction (the last of its block returns where the block goes on).
PlanHandler plan_entry(const ZoInsn *insn, bool flags_wanted, bool last);
// Per instruction: whether a flag it writes is read before the block overwrites it.
void block_flags_wanted(const ZoBlock *block, bool *wanted);
void build_plan(const ZoBlock *block);
// Builds the condition-code and mnemonic-kind tables once per process (release-published).
void init_condition_tables();

// Run loop and host transitions (run.cpp, hostcall*.{cpp,S}) ----------------------------------
// Calls the host function fn with the guest's argument registers and the guest stack arguments
// that start at stack_args; results land in rax, rdx and the low halves of xmm0 and xmm1.
void host_call(ZoCpu *cpu, uint64_t fn, uint64_t stack_args);

}  // namespace zo

extern "C" {
// The guest time-stamp counter (a 1.6 GHz clock derived from the host counter).
uint64_t zocpu_tsc(void);
}
