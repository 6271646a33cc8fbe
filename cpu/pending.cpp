// Placeholders for pieces that are built on other branches; each real definition overrides its
// weak one, and this file goes away once all are in.
#include "interp.h"

extern "C" {
// The vector interpreter declines everything until it exists.
__attribute__((weak)) int zocpu_exec_vec(ZoCpu *cpu, const ZoInsn *insn) { return 0; }
}
