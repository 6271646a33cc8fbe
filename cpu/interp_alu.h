// Two-operand arithmetic and logic (add, adc, sub, sbb, cmp, and, or, xor, test) and the
// one-operand forms (inc, dec, neg, not). Inline: these are most of any hot loop.
#pragma once
#include "interp_access.h"
#include "interp_flags.h"

namespace zo {

// Computes integer results at the operand's width and derives the flags from the old value, the
// source and the masked result. A register or ordinary memory destination is read, computed and
// written here. A locked memory destination instead hands the compute lambda to locked_update,
// which supplies both the old value and the result. Flags are set last, so the incoming carry is
// still intact when it is read.
enum AluKind { ALU_ADD, ALU_ADC, ALU_SUB, ALU_SBB, ALU_CMP, ALU_AND, ALU_OR, ALU_XOR, ALU_TEST };

template <AluKind K>
inline void alu(ZoCpu *cpu, const ZoInsn *insn) {
  constexpr bool writes = K != ALU_CMP && K != ALU_TEST;
  const ZoOperand *o0 = &insn->ops[0];
  int w = o0->size;
  uint64_t m = width_mask(w);
  uint64_t b = read_source(cpu, insn, &insn->ops[1], w);
  bool cin = (K == ALU_ADC || K == ALU_SBB) && (cpu->flags & F_CF);
  auto compute = [b, cin](uint64_t a) -> uint64_t {
    switch (K) {
      case ALU_ADD: return a + b;
      case ALU_ADC: return a + b + cin;
      case ALU_SUB: case ALU_CMP: return a - b;
      case ALU_SBB: return a - b - cin;
      case ALU_AND: case ALU_TEST: return a & b;
      case ALU_OR: return a | b;
      default: return a ^ b;
    }
  };
  uint64_t a, r;
  if (o0->kind == ZO_OP_REG && o0->reg_class == ZO_RC_GPR) {
    uint64_t v = cpu->r[o0->reg];
    // AH-BH sit in bits 8-15 of their register, so the value is shifted down before masking.
    a = (o0->high8 ? v >> 8 : v) & m;
    r = compute(a) & m;
    if (writes) write_gpr(cpu, o0, r);
  } else {
    Dest d = dest_of(cpu, insn, o0);
    if (writes && insn->lock && d.mem) {
      a = locked_update(cpu, insn, d, compute, &r);
    } else {
      a = dest_read(cpu, d);
      r = compute(a) & m;
      if (writes) dest_write(cpu, d, r);
    }
  }
  // The rules need the carry as well as r: in 8 bits, 5 + 0xFF + 1 gives 5, a carry that r < a
  // alone would miss. The logic forms leave CF, OF and AF clear.
  if (K == ALU_ADD || K == ALU_ADC) set_arith(cpu, flags_add(a, b, r, w, cin));
  else if (K == ALU_SUB || K == ALU_SBB || K == ALU_CMP) set_arith(cpu, flags_sub(a, b, r, w, cin));
  else set_arith(cpu, result_flags(r, w));
}

enum UnaryKind { UNARY_INC, UNARY_DEC, UNARY_NEG, UNARY_NOT };

template <UnaryKind K>
inline void unary(ZoCpu *cpu, const ZoInsn *insn) {
  const ZoOperand *o0 = &insn->ops[0];
  int w = o0->size;
  uint64_t m = width_mask(w);
  auto compute = [](uint64_t a) -> uint64_t {
    switch (K) {
      case UNARY_INC: return a + 1;
      case UNARY_DEC: return a - 1;
      case UNARY_NEG: return 0 - a;
      default: return ~a;
    }
  };
  Dest d = dest_of(cpu, insn, o0);
  uint64_t a, r;
  if (insn->lock && d.mem) {
    a = locked_update(cpu, insn, d, compute, &r);
  } else {
    a = dest_read(cpu, d);
    r = compute(a) & m;
    dest_write(cpu, d, r);
  }
  // not leaves every flag as it was.
  if (K == UNARY_NOT) return;
  uint64_t s = sign_bit(w);
  // The other operand (1, or the 0 of neg) has bit 4 clear, so a ^ r alone shows the carry out of
  // bit 3: 0x0F + 1 = 0x10 sets AF.
  uint64_t common = ((a ^ r) & F_AF) | result_flags(r, w);
  // inc and dec keep CF. In 8 bits, OF is set by 0x7F + 1 and by 0x80 - 1.
  if (K == UNARY_INC) set_flags(cpu, F_ARITH & ~F_CF, common | (r == s ? F_OF : 0));
  else if (K == UNARY_DEC) set_flags(cpu, F_ARITH & ~F_CF, common | (a == s ? F_OF : 0));
  else set_arith(cpu, common | (a != 0 ? F_CF : 0) | (a == s ? F_OF : 0));
}

}  // namespace zo
