// The machine context of a host signal frame (arm64 hosts), as the JIT's fault functions read it:
// program counter, x0-x30 and the exception syndrome. Only this pair of files knows the layouts.
#pragma once
#include <stdint.h>

namespace zo {

struct HostFaultContext {
  uint64_t *pc;   // in the frame: writing it moves the resumed program counter
  uint64_t *x;    // x0 ... x30, contiguous in the frame
  bool has_esr;   // the kernel (or the host program) supplied a syndrome
  uint64_t esr;
};

// Fills out from a ucontext_t handed to a SA_SIGINFO handler; false on hosts without a JIT.
bool host_fault_context(void *ucontext, HostFaultContext *out);

}  // namespace zo
