// Operand evaluation: effective addresses, operand reads and writes with x86's width rules.
#pragma once
#include "memory.h"
#include "zocpu.h"

namespace zo {

inline uint64_t width_mask(int bytes) { return bytes >= 8 || bytes <= 0 ? ~0ull : (1ull << (8 * bytes)) - 1; }

// The linear address of a 64-bit sum a under a non-zero segment field: a 32-bit address wraps
// first, then an FS or GS base is added.
inline uint64_t segment_address(const ZoCpu *cpu, uint8_t segment, uint64_t a) {
  if (segment & ZO_SEG_ADDR32) a = (uint32_t)a;
  switch (segment & ~ZO_SEG_ADDR32) {
    case ZO_SEG_FS: return a + cpu->fs_base;
    case ZO_SEG_GS: return a + cpu->gs_base;
    default: return a;
  }
}

inline uint64_t effective_address(const ZoCpu *cpu, const ZoInsn *insn, const ZoOperand *op) {
  uint64_t a = op->value;
  if (op->base == ZO_BASE_RIP)
    a += cpu->rip + insn->length;
  else if (op->base != ZO_REG_NONE)
    a += cpu->r[op->base];
  if (op->index != ZO_REG_NONE) a += cpu->r[op->index] * op->scale;
  return op->segment == ZO_SEG_NONE ? a : segment_address(cpu, op->segment, a);
}

[[noreturn]] void operand_fault(ZoCpu *cpu, const ZoInsn *insn, const char *message);

inline uint64_t read_operand(ZoCpu *cpu, const ZoInsn *insn, const ZoOperand *op) {
  switch (op->kind) {
    case ZO_OP_REG:
      if (op->reg_class == ZO_RC_GPR) {
        uint64_t v = cpu->r[op->reg];
        if (op->high8) return (v >> 8) & 0xFF;
        return v & width_mask(op->size);
      }
      if (op->reg_class == ZO_RC_VEC) return cpu->v[op->reg].q[0] & width_mask(op->size);
      operand_fault(cpu, insn, "read of an unsupported register kind");
    case ZO_OP_MEM:
      return load(effective_address(cpu, insn, op), op->size);
    case ZO_OP_IMM:
      return op->value & width_mask(op->size);
    case ZO_OP_ADDR:
      return effective_address(cpu, insn, op);
    default:
      operand_fault(cpu, insn, "read of an empty operand");
  }
}

// Like read_operand, but an immediate is masked to the destination's width (mov, alu forms).
inline uint64_t read_source(ZoCpu *cpu, const ZoInsn *insn, const ZoOperand *op, int width) {
  if (op->kind == ZO_OP_IMM) return op->value & width_mask(width);
  return read_operand(cpu, insn, op);
}

inline void write_gpr(ZoCpu *cpu, const ZoOperand *op, uint64_t value) {
  uint64_t *r = &cpu->r[op->reg];
  if (op->high8) {
    *r = (*r & ~0xFF00ull) | ((value & 0xFF) << 8);
    return;
  }
  switch (op->size) {
    case 1: *r = (*r & ~0xFFull) | (value & 0xFF); break;
    case 2: *r = (*r & ~0xFFFFull) | (value & 0xFFFF); break;
    case 4: *r = (uint32_t)value; break;
    default: *r = value; break;
  }
}

inline void write_operand(ZoCpu *cpu, const ZoInsn *insn, const ZoOperand *op, uint64_t value) {
  if (op->kind == ZO_OP_MEM) {
    store(effective_address(cpu, insn, op), op->size, value);
    return;
  }
  if (op->kind == ZO_OP_REG && op->reg_class == ZO_RC_GPR) {
    write_gpr(cpu, op, value);
    return;
  }
  operand_fault(cpu, insn, "write to an unsupported operand");
}

}  // namespace zo
