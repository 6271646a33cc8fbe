// Operand emitters of the integer translation that the vector translation shares, and the vector
// translation's entry point (tried when no integer family takes an instruction).
#pragma once
#include "jit/jit.h"

namespace zo {

int read_op(JitEmitter *e, const ZoInsn *insn, const ZoOperand *o, int size, int pref);
void write_op(JitEmitter *e, const ZoInsn *insn, const ZoOperand *o, int size, int src);
// Effective address into d; x16 keeps it for later operands of the same instruction.
void address(JitEmitter *e, const ZoInsn *insn, const ZoOperand *o, int d);

// SSE and AVX members as NEON code; *ok = 0 when the form is not translated.
int translate_vector(JitEmitter *e, const ZoInsn *insn, uint32_t live, int *ok);

}  // namespace zo
