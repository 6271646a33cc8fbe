// mul, imul (one, two and three operands), div and idiv.
#include "interp_families.h"
#include "interp_flags.h"
#include "operand.h"

namespace zo {

namespace {

// Two- and three-operand imul: a truncated signed product; CF = OF = the product did not fit.
void multiply_truncating(ZoCpu *cpu, const ZoInsn *insn) {
  const ZoOperand *o0 = &insn->ops[0];
  int w = o0->size;
  uint64_t m = width_mask(w);
  uint64_t a, b;
  if (insn->nops >= 3) {
    a = read_operand(cpu, insn, &insn->ops[1]);
    b = read_source(cpu, insn, &insn->ops[2], w);
  } else {
    a = read_operand(cpu, insn, o0);
    b = read_source(cpu, insn, &insn->ops[1], w);
  }
  __int128 p = (__int128)sign_extend(a & m, w) * sign_extend(b & m, w);
  uint64_t r = (uint64_t)p & m;
  uint64_t over = p != (__int128)sign_extend(r, w) ? F_CF | F_OF : 0;
  write_gpr(cpu, o0, r);
  set_flags(cpu, F_ARITH & ~F_AF, over | result_flags(r, w));
}

}  // namespace

void multiply(ZoCpu *cpu, const ZoInsn *insn, bool is_signed) {
  if (is_signed && insn->nops >= 2) return multiply_truncating(cpu, insn);
  int w = insn->ops[0].size, bits = 8 * w;
  uint64_t m = width_mask(w);
  uint64_t a = cpu->r[ZO_RAX] & m, b = read_operand(cpu, insn, &insn->ops[0]) & m;
  uint64_t lo, hi;
  bool over;
  if (is_signed) {
    __int128 p = (__int128)sign_extend(a, w) * sign_extend(b, w);
    lo = (uint64_t)p & m;
    hi = (uint64_t)(p >> bits) & m;
    over = p != (__int128)sign_extend(lo, w);
  } else {
    unsigned __int128 p = (unsigned __int128)a * b;
    lo = (uint64_t)p & m;
    hi = (uint64_t)(p >> bits) & m;
    over = hi != 0;
  }
  if (w == 1) {
    write_width(&cpu->r[ZO_RAX], 2, lo | (hi << 8));
  } else {
    write_width(&cpu->r[ZO_RAX], w, lo);
    write_width(&cpu->r[ZO_RDX], w, hi);
  }
  set_flags(cpu, F_CF | F_OF, over ? F_CF | F_OF : 0);
}

void divide(ZoCpu *cpu, const ZoInsn *insn, bool is_signed) {
  int w = insn->ops[0].size, bits = 8 * w;
  uint64_t m = width_mask(w);
  uint64_t divisor = read_operand(cpu, insn, &insn->ops[0]) & m;
  if (divisor == 0) zocpu_fatal(cpu, insn, "division by zero");
  // The dividend is AX for bytes, else rdx:rax, each half masked to the width.
  unsigned __int128 dividend = w == 1 ? cpu->r[ZO_RAX] & 0xFFFF
                                      : ((unsigned __int128)(cpu->r[ZO_RDX] & m) << bits) | (cpu->r[ZO_RAX] & m);
  uint64_t q, rem;
  if (is_signed) {
    int dividend_bits = 2 * bits;
    __int128 n = dividend_bits == 128 ? (__int128)dividend
                                      : ((__int128)(dividend << (128 - dividend_bits))) >> (128 - dividend_bits);
    __int128 d = sign_extend(divisor, w);
    __int128 limit = (__int128)1 << (bits - 1);
    __int128 sq;
    if (d == -1) {  // n / -1 without the host's own overflow trap; the range check follows
      sq = (__int128)(0 - (unsigned __int128)n);
      if (sq == n && n != 0) zocpu_fatal(cpu, insn, "division overflow");
      rem = 0;
    } else {
      sq = n / d;
      rem = (uint64_t)(n % d) & m;
    }
    if (sq < -limit || sq >= limit) zocpu_fatal(cpu, insn, "division overflow");
    q = (uint64_t)sq & m;
  } else {
    unsigned __int128 uq = dividend / divisor;
    if (uq > m) zocpu_fatal(cpu, insn, "division overflow");
    q = (uint64_t)uq;
    rem = (uint64_t)(dividend % divisor);
  }
  if (w == 1) {
    write_width(&cpu->r[ZO_RAX], 2, q | (rem << 8));
  } else {
    write_width(&cpu->r[ZO_RAX], w, q);
    write_width(&cpu->r[ZO_RDX], w, rem);
  }
}

}  // namespace zo
