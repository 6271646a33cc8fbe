// Placeholders for pieces that are built on other branches; each real definition overrides its
// weak one, and this file goes away once both are in.
#include "interp.h"

namespace zo {
__attribute__((weak)) void host_call(ZoCpu *cpu, uint64_t fn, uint64_t stack_args) {
  zocpu_fatal(cpu, nullptr, "host calls are not available");
}
}  // namespace zo

extern "C" {
__attribute__((weak)) uint64_t zocpu_tsc(void) { return 0; }
// The vector and x87 interpreters decline everything until they exist.
__attribute__((weak)) int zocpu_exec_vec(ZoCpu *cpu, const ZoInsn *insn) { return 0; }
__attribute__((weak)) int zocpu_exec_x87(ZoCpu *cpu, const ZoInsn *insn) { return 0; }
}
