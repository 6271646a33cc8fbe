// Bit tests (bt, bts, btr, btc), bit scans and counts, and the BMI1 instructions.
#include "interp_access.h"
#include "interp_families.h"
#include "interp_flags.h"

namespace zo {

// Works on zero-extended operands with 64-bit host builtins, correcting for narrower widths and
// keeping zero away from the builtins that cannot take it. Each family replaces only its own
// flags: bit_test CF, bsf and bsr ZF, tzcnt and lzcnt both, while popcnt and bmi rewrite all six.
void bit_test(ZoCpu *cpu, const ZoInsn *insn, BitTestKind kind) {
  const ZoOperand *o0 = &insn->ops[0], *o1 = &insn->ops[1];
  int w = o0->size, bits = 8 * w;
  uint64_t offset = read_source(cpu, insn, o1, w);
  Dest d = dest_of(cpu, insn, o0);
  // A register offset into memory selects the w-byte unit that holds the bit, below or above.
  if (d.mem && o1->kind != ZO_OP_IMM) d.addr += (uint64_t)((sign_extend(offset, w) >> 3) & -(int64_t)w);
  // The offset wraps within the unit. With w = 4, a register offset of -1 moves the address back 4
  // bytes and picks bit 31.
  uint64_t bit = 1ull << (offset & (bits - 1));
  auto update = [kind, bit](uint64_t v) -> uint64_t {
    switch (kind) {
      case BIT_SET: return v | bit;
      case BIT_RESET: return v & ~bit;
      case BIT_COMPLEMENT: return v ^ bit;
      default: return v;
    }
  };
  uint64_t old;
  if (kind != BIT_TEST && insn->lock && d.mem) {
    uint64_t r;
    old = locked_update(cpu, insn, d, update, &r);
  } else {
    old = dest_read(cpu, d);
    if (kind != BIT_TEST) dest_write(cpu, d, update(old));
  }
  // CF is the bit before the update.
  set_flags(cpu, F_CF, (old & bit) ? F_CF : 0);
}

void bit_scan(ZoCpu *cpu, const ZoInsn *insn, BitScanKind kind) {
  const ZoOperand *o0 = &insn->ops[0];
  int w = o0->size, bits = 8 * w;
  uint64_t x = read_operand(cpu, insn, &insn->ops[1]) & width_mask(w);
  switch (kind) {
    case SCAN_BSF:
    case SCAN_BSR:
      // A zero source leaves the destination register unwritten.
      if (x == 0) {
        set_flags(cpu, F_ZF, F_ZF);
        return;
      }
      write_gpr(cpu, o0, kind == SCAN_BSF ? __builtin_ctzll(x) : 63 - __builtin_clzll(x));
      set_flags(cpu, F_ZF, 0);
      return;
    case SCAN_TZCNT:
    case SCAN_LZCNT: {
      // lzcnt drops the padding above the operand: for w = 2 and x = 1, 63 - 48 = 15. Zero counts
      // as the full width.
      uint64_t n = x == 0 ? bits : kind == SCAN_TZCNT ? __builtin_ctzll(x) : __builtin_clzll(x) - (64 - bits);
      write_gpr(cpu, o0, n);
      set_flags(cpu, F_CF | F_ZF, (x == 0 ? F_CF : 0) | (n == 0 ? F_ZF : 0));
      return;
    }
    default:  // SCAN_POPCNT
      write_gpr(cpu, o0, (uint64_t)__builtin_popcountll(x));
      set_arith(cpu, x == 0 ? F_ZF : 0);
      return;
  }
}

void bmi(ZoCpu *cpu, const ZoInsn *insn, BmiKind kind) {
  const ZoOperand *o0 = &insn->ops[0];
  int w = o0->size, bits = 8 * w;
  uint64_t m = width_mask(w);
  uint64_t x = read_operand(cpu, insn, &insn->ops[1]) & m, r, cf = 0;
  switch (kind) {
    case BMI_ANDN:
      // The inversion also sets bits above the width; the common mask after the switch removes
      // them.
      r = ~x & read_operand(cpu, insn, &insn->ops[2]);
      break;
    case BMI_BEXTR: {
      uint64_t c = read_operand(cpu, insn, &insn->ops[2]);
      unsigned start = c & 0xFF, length = (c >> 8) & 0xFF;
      // The range checks also keep both shifts below 64. With x = 0x12345678 and c = 0x0804, start
      // 4 and length 8 give 0x67.
      r = start >= (unsigned)bits ? 0 : (x >> start) & (length >= 64 ? ~0ull : (1ull << length) - 1);
      break;
    }
    case BMI_BLSI:
      r = x & (0 - x);
      // blsi sets CF for a nonzero source, the reverse of blsmsk and blsr.
      cf = x != 0;
      break;
    case BMI_BLSMSK:
      // 0x0C ^ 0x0B = 7, the mask up to the lowest set bit; zero gives all ones.
      r = x ^ (x - 1);
      cf = x == 0;
      break;
    default:  // BMI_BLSR
      r = x & (x - 1);
      cf = x == 0;
      break;
  }
  r &= m;
  write_gpr(cpu, o0, r);
  // The shift brings the result's top bit to bit 7, where SF sits; OF, AF and PF end up clear.
  set_arith(cpu, cf | (r == 0 ? F_ZF : 0) | ((r >> (bits - 8)) & F_SF));
}

}  // namespace zo
