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
  void *outer_stack;  // 1 MiB guest stack for outermost calls, obtained once
  int guard_depth;
  GuardFrame guard_frames[kGuardFrames];
  char thread_label[32];
};

extern thread_local ThreadContext thread_context;

// The calling thread's record, created zero-filled with the architectural reset values on first use.
ZoCpu *current_cpu();

}  // namespace zo
