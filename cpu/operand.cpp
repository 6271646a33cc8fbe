// Exported operand interface; the interpreter uses the inline forms of operand.h.
#include "operand.h"

namespace zo {
void operand_fault(ZoCpu *cpu, const ZoInsn *insn, const char *message) { zocpu_fatal(cpu, insn, message); }
}  // namespace zo

extern "C" {
uint64_t zocpu_addr(ZoCpu *cpu, const ZoInsn *insn, const ZoOperand *op) {
  return zo::effective_address(cpu, insn, op);
}
uint64_t zocpu_read(ZoCpu *cpu, const ZoInsn *insn, const ZoOperand *op) {
  return zo::read_operand(cpu, insn, op);
}
void zocpu_write(ZoCpu *cpu, const ZoInsn *insn, const ZoOperand *op, uint64_t value) {
  zo::write_operand(cpu, insn, op, value);
}
}
