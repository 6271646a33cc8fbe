// x87 floating point on a stack of doubles.
#include "scalar.h"
#include "zocpu.h"

extern "C" int zocpu_exec_x87(ZoCpu *cpu, const ZoInsn *insn) { return 0; }
