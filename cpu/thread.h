// The per-host-thread context of guest execution.
#pragma once
#include "zocpu.h"

namespace zo {

struct GuardFrame {
  uint64_t return_address;
  uint64_t cookie;
  void (*resume)(uint64_t cookie);
};

constexpr int kGuardFrames = 64;

struct ThreadContext {
  uint64_t thread_pointer;
  ZoCpu *cpu;
  void *outer_stack;  // 1 MiB guest stack for outermost calls, obtained once, released at thread exit
  uint64_t guard_low, guard_high;  // the inaccessible guard below it
  int guard_depth;
  GuardFrame guard_frames[kGuardFrames];
  char thread_label[32];
};

extern thread_local ThreadContext thread_context;

// The calling thread's record, created zero-filled with the architectural reset values on first use.
ZoCpu *current_cpu();

// Base of the thread's outermost guest stack (ZO_OUTER_STACK_SIZE bytes above a guard of
// ZO_STACK_GUARD_SIZE), mapped on first use and released when the thread exits.
uint64_t outer_stack_base();

// The STOP report's lines on stderr, written without stdio or allocation (signal handlers use it).
void write_stop_report(const ZoCpu *cpu, const ZoInsn *insn, const char *message);

}  // namespace zo
