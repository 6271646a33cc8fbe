// The two sources and the control byte of a vector instruction, by the one rule every tier uses:
// a legacy form, or a VEX form with at most two operands or an immediate third, reads operands 0
// and 1 (the first is also the destination); any other VEX form reads operands 1 and 2. The
// control byte is the immediate that follows them, -1 when there is none.
#pragma once
#include "zocpu.h"

namespace zo {

struct Sources {
  const ZoOperand *a, *b;
  int ctl;
};

inline Sources ops3(const ZoInsn *insn) {
  const ZoOperand *o = insn->ops;
  if (!insn->vex || insn->nops <= 2 || o[2].kind == ZO_OP_IMM)
    return {&o[0], &o[1], insn->nops >= 3 && o[2].kind == ZO_OP_IMM ? (int)(o[2].value & 0xFF) : -1};
  return {&o[1], &o[2], insn->nops >= 4 && o[3].kind == ZO_OP_IMM ? (int)(o[3].value & 0xFF) : -1};
}
inline Sources ops3(const ZoInsn &insn) { return ops3(&insn); }

}  // namespace zo
