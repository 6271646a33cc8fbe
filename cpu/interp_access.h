// Read-modify-write access to an instruction's destination operand: the address of a memory
// destination is computed once, for the load and the store.
#pragma once
#include "operand.h"

namespace zo {

struct Dest {
  const ZoOperand *op;
  uint64_t addr;  // memory destinations only
  bool mem;
};

inline Dest dest_of(ZoCpu *cpu, const ZoInsn *insn, const ZoOperand *op) {
  Dest d{op, 0, op->kind == ZO_OP_MEM};
  if (d.mem) d.addr = effective_address(cpu, insn, op);
  else if (op->kind != ZO_OP_REG || op->reg_class != ZO_RC_GPR)
    operand_fault(cpu, insn, "write to an unsupported operand");
  return d;
}

inline uint64_t dest_read(ZoCpu *cpu, const Dest &d) {
  if (d.mem) return load(d.addr, d.op->size);
  uint64_t v = cpu->r[d.op->reg];
  if (d.op->high8) return (v >> 8) & 0xFF;
  return v & width_mask(d.op->size);
}

inline void dest_write(ZoCpu *cpu, const Dest &d, uint64_t v) {
  if (d.mem) store(d.addr, d.op->size, v);
  else write_gpr(cpu, d.op, v);
}

// A locked read-modify-write: a compare-and-swap loop until the update applies to the value
// memory held; returns that value (the one that won) and leaves the new one in *result.
template <typename Update>
inline uint64_t locked_update(ZoCpu *cpu, const ZoInsn *insn, const Dest &d, Update update,
                              uint64_t *result) {
  int w = d.op->size;
  uint64_t old = load(d.addr, w);
  for (;;) {
    uint64_t r = update(old) & width_mask(w);
    uint64_t seen;
    if (zocpu_cas(cpu, insn, d.addr, w, old, r, &seen)) {
      *result = r;
      return old;
    }
    old = seen;
  }
}

}  // namespace zo
