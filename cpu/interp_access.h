// Read-modify-write access to an instruction's destination operand: the address of a memory
// destination is computed once, for the load and the store.
#pragma once
#include "operand.h"

namespace zo {

#define ZO_HOT [[gnu::always_inline]] inline

// Masks by operand size in bytes (1, 2, 4, 8; vector sizes 16 and 32 read all 64 bits).
inline constexpr uint64_t kSizeMask[16] = {~0ull, 0xFF, 0xFFFF, ~0ull, 0xFFFFFFFF, ~0ull, ~0ull, ~0ull,
                                           ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull};
// The bits of the old register value that a write of this size keeps (8/16-bit writes merge).
inline constexpr uint64_t kSizeKeep[16] = {0, ~0xFFull, ~0xFFFFull, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
ZO_HOT uint64_t size_mask(int size) { return kSizeMask[size & 15]; }

// A general register write with x86's width rules, without a switch on the size.
ZO_HOT void put_gpr(ZoCpu *cpu, const ZoOperand *op, uint64_t value) {
  uint64_t *r = &cpu->r[op->reg];
  if (__builtin_expect(op->high8, 0)) {
    *r = (*r & ~0xFF00ull) | ((value & 0xFF) << 8);
    return;
  }
  *r = (*r & kSizeKeep[op->size & 15]) | (value & kSizeMask[op->size & 15]);
}

// Guest loads with the aligned case inline and the misaligned byte copy out of line.
[[gnu::noinline]] inline uint64_t load_misaligned(uint64_t a, int n) { return load(a, n); }
ZO_HOT uint64_t load_op(uint64_t a, int n) {
  switch (n) {
    case 1: return load_acquire_1(a);
    case 2: if ((a & 1) == 0) return load_acquire_2(a); break;
    case 4: if ((a & 3) == 0) return load_acquire_4(a); break;
    default: if ((a & 7) == 0) return load_acquire_8(a); break;
  }
  return load_misaligned(a, n);
}

// The effective address with few branches: a missing base or index adds 0 through a select, so
// the hot loop's mix of addressing forms does not keep one branch mispredicting.
ZO_HOT uint64_t address_of(const ZoCpu *cpu, const ZoInsn *insn, const ZoOperand *op) {
  uint8_t base = op->base, index = op->index;
  uint64_t a = op->value;
  uint64_t b = cpu->r[base & 15], x = cpu->r[index & 15] * op->scale;
  if (__builtin_expect(base == ZO_BASE_RIP, 0)) b = cpu->rip + insn->length;
  else if (base >= 16) b = 0;
  a += b + (index < 16 ? x : 0);
  if (__builtin_expect(op->segment != ZO_SEG_NONE, 0)) return segment_address(cpu, op->segment, a);
  return a;
}

// Operand reads for the hot path: general registers, immediates and memory inline, the rare
// kinds (vector registers, address-only, faults) through read_operand.
ZO_HOT uint64_t read_op(ZoCpu *cpu, const ZoInsn *insn, const ZoOperand *op) {
  if (__builtin_expect(op->kind == ZO_OP_REG && op->reg_class == ZO_RC_GPR, 1)) {
    uint64_t v = cpu->r[op->reg];
    return (op->high8 ? v >> 8 : v) & size_mask(op->size);
  }
  if (op->kind == ZO_OP_IMM) return op->value & size_mask(op->size);
  if (op->kind == ZO_OP_MEM) return load_op(address_of(cpu, insn, op), op->size);
  return read_operand(cpu, insn, op);
}

// An immediate masked to the destination's width (the two-operand forms and mov).
ZO_HOT uint64_t read_src(ZoCpu *cpu, const ZoInsn *insn, const ZoOperand *op, int width) {
  if (op->kind == ZO_OP_IMM) return op->value & size_mask(width);
  return read_op(cpu, insn, op);
}

ZO_HOT void write_op(ZoCpu *cpu, const ZoInsn *insn, const ZoOperand *op, uint64_t value) {
  if (__builtin_expect(op->kind == ZO_OP_REG && op->reg_class == ZO_RC_GPR, 1)) return put_gpr(cpu, op, value);
  write_operand(cpu, insn, op, value);
}

// Width-specialised forms for the common 32- and 64-bit operands: constant masks and shifts.
template <int W>
constexpr uint64_t kMaskOf = W >= 8 ? ~0ull : (1ull << (8 * W)) - 1;

template <int W>
ZO_HOT uint64_t read_src_w(ZoCpu *cpu, const ZoInsn *insn, const ZoOperand *op) {
  if (__builtin_expect(op->kind == ZO_OP_REG && op->reg_class == ZO_RC_GPR, 1)) {
    uint64_t v = cpu->r[op->reg];
    if (W == 1 && op->high8) v >>= 8;
    return v & kMaskOf<W>;
  }
  if (op->kind == ZO_OP_IMM) return op->value & kMaskOf<W>;
  if (op->kind == ZO_OP_MEM) return load_op(address_of(cpu, insn, op), W);
  return read_operand(cpu, insn, op);
}

// A register write of W bytes: 8 whole, 4 zero-extended (no merge, no old value).
template <int W>
ZO_HOT void put_gpr_w(ZoCpu *cpu, const ZoOperand *op, uint64_t value) {
  if (W == 8) cpu->r[op->reg] = value;
  else if (W == 4) cpu->r[op->reg] = (uint32_t)value;
  else put_gpr(cpu, op, value);
}

struct Dest {
  const ZoOperand *op;
  uint64_t addr;  // memory destinations only
  bool mem;
};

ZO_HOT Dest dest_of(ZoCpu *cpu, const ZoInsn *insn, const ZoOperand *op) {
  Dest d{op, 0, op->kind == ZO_OP_MEM};
  if (d.mem) d.addr = address_of(cpu, insn, op);
  else if (op->kind != ZO_OP_REG || op->reg_class != ZO_RC_GPR)
    operand_fault(cpu, insn, "write to an unsupported operand");
  return d;
}

ZO_HOT uint64_t dest_read(ZoCpu *cpu, const Dest &d) {
  if (d.mem) return load_op(d.addr, d.op->size);
  uint64_t v = cpu->r[d.op->reg];
  if (d.op->high8) return (v >> 8) & 0xFF;
  return v & size_mask(d.op->size);
}

ZO_HOT void dest_write(ZoCpu *cpu, const Dest &d, uint64_t v) {
  if (d.mem) store(d.addr, d.op->size, v);
  else put_gpr(cpu, d.op, v);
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
