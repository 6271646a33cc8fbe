// Placeholders for pieces that are built on other branches; each real definition overrides its
// weak one, and this file goes away once all are in.
#include "interp.h"

extern "C" {
// The vector and x87 interpreters decline everything until they exist.
__attribute__((weak)) int zocpu_exec_vec(ZoCpu *cpu, const ZoInsn *insn) { return 0; }
__attribute__((weak)) int zocpu_exec_x87(ZoCpu *cpu, const ZoInsn *insn) { return 0; }
}
