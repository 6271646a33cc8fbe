// Shifts, rotates and double shifts. A masked count of 0 leaves flags and memory alone, but a
// 32-bit register destination is still written (bits 32-63 cleared), as the hardware does.
#pragma once
#include "interp_access.h"
#include "interp_flags.h"

namespace zo {

enum ShiftKind { SH_SHL, SH_SHR, SH_SAR, SH_ROL, SH_ROR, SH_RCL, SH_RCR };

inline unsigned masked_count(uint64_t count, int w) { return (unsigned)(count & (w == 8 ? 63 : 31)); }

// The count-0 case: a 32-bit register destination is zero-extended, nothing else changes.
inline void shift_by_zero(ZoCpu *cpu, const Dest &d) {
  if (!d.mem && d.op->size == 4) cpu->r[d.op->reg] = (uint32_t)cpu->r[d.op->reg];
}

inline uint64_t top_bit(uint64_t v, int bits) { return (v >> (bits - 1)) & 1; }

template <ShiftKind K>
inline void shift(ZoCpu *cpu, const ZoInsn *insn) {
  const ZoOperand *o0 = &insn->ops[0];
  int w = o0->size, bits = 8 * w;
  uint64_t m = width_mask(w);
  unsigned n = masked_count(insn->nops < 2 ? 1 : read_operand(cpu, insn, &insn->ops[1]), w);
  Dest d = dest_of(cpu, insn, o0);
  if (n == 0) return shift_by_zero(cpu, d);
  uint64_t v = dest_read(cpu, d), r, cf, of;
  switch (K) {
    case SH_SHL:
      r = n >= (unsigned)bits ? 0 : (v << n) & m;
      cf = n <= (unsigned)bits ? (v >> (bits - n)) & 1 : 0;
      of = cf ^ top_bit(r, bits);
      break;
    case SH_SHR:
      r = n >= (unsigned)bits ? 0 : v >> n;
      cf = (v >> (n - 1)) & 1;
      of = top_bit(v, bits);
      break;
    case SH_SAR: {
      int64_t sv = (int64_t)(v << (64 - bits)) >> (64 - bits);
      r = (uint64_t)(sv >> (n < (unsigned)bits ? n : bits - 1)) & m;
      cf = (uint64_t)(sv >> (n - 1)) & 1;
      of = 0;
      break;
    }
    case SH_ROL: {
      unsigned k = n % bits;
      r = k ? ((v << k) | (v >> (bits - k))) & m : v;
      cf = r & 1;
      of = top_bit(r, bits) ^ cf;
      break;
    }
    case SH_ROR: {
      unsigned k = n % bits;
      r = k ? ((v >> k) | (v << (bits - k))) & m : v;
      cf = top_bit(r, bits);
      of = cf ^ ((r >> (bits - 2)) & 1);
      break;
    }
    case SH_RCL: {
      unsigned k = n % (bits + 1);
      uint64_t carry = cpu->flags & F_CF;
      r = v;
      for (unsigned i = 0; i < k; i++) {
        uint64_t out = top_bit(r, bits);
        r = ((r << 1) | carry) & m;
        carry = out;
      }
      cf = carry;
      of = top_bit(r, bits) ^ cf;
      break;
    }
    default: {  // SH_RCR
      unsigned k = n % (bits + 1);
      uint64_t carry = cpu->flags & F_CF;
      r = v;
      for (unsigned i = 0; i < k; i++) {
        uint64_t out = r & 1;
        r = (r >> 1) | (carry << (bits - 1));
        carry = out;
      }
      cf = carry;
      of = top_bit(r, bits) ^ ((r >> (bits - 2)) & 1);
      break;
    }
  }
  dest_write(cpu, d, r);
  if (K == SH_ROL || K == SH_ROR || K == SH_RCL || K == SH_RCR)
    set_flags(cpu, F_CF | F_OF, cf | (of << 11));
  else
    set_flags(cpu, F_ARITH & ~F_AF, cf | (of << 11) | result_flags(r, w));
}

template <bool Left>
inline void double_shift(ZoCpu *cpu, const ZoInsn *insn) {
  const ZoOperand *o0 = &insn->ops[0];
  int w = o0->size, bits = 8 * w;
  uint64_t m = width_mask(w);
  unsigned n = masked_count(read_operand(cpu, insn, &insn->ops[2]), w);
  Dest d = dest_of(cpu, insn, o0);
  if (n == 0) return shift_by_zero(cpu, d);
  uint64_t s = read_operand(cpu, insn, &insn->ops[1]) & m;
  uint64_t v = dest_read(cpu, d), r, cf;
  unsigned back = (unsigned)(bits - (int)n) & 63;  // shift amounts are taken modulo 64
  if (Left) {
    r = ((v << n) | (s >> back)) & m;
    cf = (v >> back) & 1;
  } else {
    r = ((v >> n) | (s << back)) & m;
    cf = (v >> (n - 1)) & 1;
  }
  dest_write(cpu, d, r);
  set_flags(cpu, F_ARITH & ~F_AF, cf | (top_bit(v ^ r, bits) << 11) | result_flags(r, w));
}

}  // namespace zo
