// Exchanges: xadd, xchg, cmpxchg, cmpxchg8b and cmpxchg16b. Memory forms are single atomic host operations.
#include "interp_access.h"
#include "interp_families.h"
#include "interp_flags.h"

namespace zo {

void xadd(ZoCpu *cpu, const ZoInsn *insn) {
  const ZoOperand *o0 = &insn->ops[0], *o1 = &insn->ops[1];
  int w = o0->size;
  uint64_t src = read_operand(cpu, insn, o1);
  Dest d = dest_of(cpu, insn, o0);
  uint64_t old, r;
  if (d.mem) {
    old = locked_update(cpu, insn, d, [src](uint64_t a) { return a + src; }, &r);
    write_gpr(cpu, o1, old);
  } else {
    old = dest_read(cpu, d);
    r = (old + src) & width_mask(w);
    write_gpr(cpu, o1, old);  // source first: with one register for both, the sum wins
    write_gpr(cpu, o0, r);
  }
  set_arith(cpu, flags_add(old, src, r, w, false));
}

void xchg(ZoCpu *cpu, const ZoInsn *insn) {
  const ZoOperand *o0 = &insn->ops[0], *o1 = &insn->ops[1];
  if (o0->kind == ZO_OP_MEM || o1->kind == ZO_OP_MEM) {
    const ZoOperand *mem = o0->kind == ZO_OP_MEM ? o0 : o1, *reg = mem == o0 ? o1 : o0;
    uint64_t v = read_operand(cpu, insn, reg);
    uint64_t old = zocpu_swap(cpu, insn, effective_address(cpu, insn, mem), mem->size, v);
    write_operand(cpu, insn, reg, old);
    return;
  }
  uint64_t v0 = read_operand(cpu, insn, o0), v1 = read_operand(cpu, insn, o1);
  write_operand(cpu, insn, o0, v1);
  write_operand(cpu, insn, o1, v0);
}

void cmpxchg(ZoCpu *cpu, const ZoInsn *insn) {
  const ZoOperand *o0 = &insn->ops[0];
  int w = o0->size;
  uint64_t m = width_mask(w);
  uint64_t acc = cpu->r[ZO_RAX] & m, src = read_operand(cpu, insn, &insn->ops[1]);
  uint64_t old;
  bool ok;
  if (o0->kind == ZO_OP_MEM) {
    ok = zocpu_cas(cpu, insn, effective_address(cpu, insn, o0), w, acc, src, &old);
  } else {
    Dest d = dest_of(cpu, insn, o0);
    old = dest_read(cpu, d);
    ok = old == acc;
    if (ok) dest_write(cpu, d, src);
  }
  set_arith(cpu, flags_sub(acc, old, (acc - old) & m, w, false));
  if (!ok) write_width(&cpu->r[ZO_RAX], w, old);
}

// edx:eax against the 8-byte unit, ecx:ebx stored on a match; on a mismatch the unit's value goes
// to edx:eax as two 32-bit writes, which clear the upper halves of rax and rdx.
void cmpxchg8b(ZoCpu *cpu, const ZoInsn *insn) {
  uint64_t *r = cpu->r;
  uint64_t expected = (uint32_t)r[ZO_RAX] | r[ZO_RDX] << 32;
  uint64_t desired = (uint32_t)r[ZO_RBX] | r[ZO_RCX] << 32, old;
  int ok = zocpu_cas(cpu, insn, effective_address(cpu, insn, &insn->ops[0]), 8, expected, desired, &old);
  set_flags(cpu, F_ZF, ok ? F_ZF : 0);
  if (!ok) {
    r[ZO_RAX] = (uint32_t)old;
    r[ZO_RDX] = old >> 32;
  }
}

void cmpxchg16b(ZoCpu *cpu, const ZoInsn *insn) {
  uint64_t lo, hi;
  int ok = zocpu_cas16(cpu, insn, effective_address(cpu, insn, &insn->ops[0]), cpu->r[ZO_RAX],
                       cpu->r[ZO_RDX], cpu->r[ZO_RBX], cpu->r[ZO_RCX], &lo, &hi);
  set_flags(cpu, F_ZF, ok ? F_ZF : 0);
  if (!ok) {
    cpu->r[ZO_RAX] = lo;
    cpu->r[ZO_RDX] = hi;
  }
}

}  // namespace zo
