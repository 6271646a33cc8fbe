// Placeholders for pieces that are built on other branches; each real definition overrides its
// weak one, and this file goes away once both are in.
#include "interp.h"

namespace zo {
__attribute__((weak)) uint64_t step(ZoCpu *cpu, const ZoInsn *insn) {
  zocpu_fatal(cpu, insn, "unsupported instruction");
}
__attribute__((weak)) void init_condition_tables() {}
}  // namespace zo
