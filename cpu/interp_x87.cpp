// x87 floating point on a stack of eight doubles. Tags, precision control and exception flags are
// not modelled; TOP lives in cpu->top and joins the status word only when the word leaves the CPU.
#include <Zydis/Zydis.h>
#include <math.h>
#include <string.h>

#include "interp_x87_state.h"
#include "memory.h"
#include "operand.h"
#include "scalar.h"
#include "zocpu.h"

namespace zo {
namespace {

// Condition bits sit at 8, 9, 10 and 14 of the status word. C3 lies apart from the others because
// bits 11-13 between them hold TOP.
constexpr uint16_t C0 = 0x0100, C1 = 0x0200, C2 = 0x0400, C3 = 0x4000;
// All six exceptions masked, extended precision, round to nearest: the control word that finit
// puts in place.
constexpr uint16_t FCW_INIT = 0x037F;
// What the control word register keeps of a loaded value: bit 6 reads as 1, bits 7 and 13-15 as 0.
inline uint16_t control_word(uint16_t v) { return (uint16_t)((v & 0x1F3F) | 0x0040); }

// ST(i) counts from TOP and wraps: with top 6, ST(3) is slot (6 + 3) & 7 = 1. The reference is
// bound to the physical slot, so the same register has a different number after a push or pop.
inline double &st(ZoCpu *cpu, int i) { return cpu->st[(cpu->top + i) & 7]; }

// TOP moves down before the write, and 0 wraps to 7. There is no full-stack check: a ninth push in
// a row overwrites the oldest value.
inline void fpush(ZoCpu *cpu, double v) {
  cpu->top = (cpu->top - 1) & 7;
  cpu->st[cpu->top] = v;
}

// Only TOP moves; the popped value stays in its slot until a later push or store overwrites it.
inline void fpop(ZoCpu *cpu) { cpu->top = (cpu->top + 1) & 7; }

// Mask 0xC7FF leaves out bits 11-13, which TOP then fills: fsw 0x4000 with top 7 gives 0x7800.
inline uint16_t status_word(const ZoCpu *cpu) { return (uint16_t)((cpu->fsw & 0xC7FF) | (cpu->top << 11)); }

// The inverse of status_word. Whoever restores registers through st() must call this first, since
// it changes which slot each ST(i) names.
inline void set_status_word(ZoCpu *cpu, uint16_t sw) {
  cpu->fsw = sw & 0xC7FF;
  cpu->top = (sw >> 11) & 7;
}

// Clearing comes before setting, so a caller lists in clear every bit it defines and the rest
// survive; the compares, for example, leave C1 alone.
inline void set_cc(ZoCpu *cpu, uint16_t clear, uint16_t set) { cpu->fsw = (uint16_t)((cpu->fsw & ~clear) | set); }

inline bool is_st(const ZoOperand *op) { return op->kind == ZO_OP_REG && op->reg_class == ZO_RC_X87; }

// An x87 register operand is ST(its number); anything else is a memory operand.
double operand(ZoCpu *cpu, const ZoInsn *insn, const ZoOperand *op, int integer) {
  if (is_st(op)) return st(cpu, op->reg);
  return load_mem(cpu, insn, op, integer);
}

// ST(i) named by the last visible operand, ST(1) when there is none.
inline int last_st(const ZoInsn *insn) { return insn->nops ? insn->ops[insn->nops - 1].reg : 1; }

// The R forms swap the operands: with a = 2 and b = 5, SUB gives -3 and SUBR 3, DIV gives 0.4 and
// DIVR 2.5.
enum Arith { ADD, SUB, SUBR, MUL, DIV, DIVR };

inline double apply(Arith op, double a, double b) {
  switch (op) {
    case ADD: return a + b;
    case SUB: return a - b;
    case SUBR: return b - a;
    case MUL: return a * b;
    case DIV: return a / b;
    default: return b / a;
  }
}

// Three operand shapes: two registers, with the result in the first; one operand combined into
// ST(0); or none, which means ST(1) op ST(0) into ST(1). Operands are numbered from the TOP before
// the pop, so a popping form that writes ST(1) leaves its result as the new ST(0).
void arith(ZoCpu *cpu, const ZoInsn *insn, Arith op, bool pops) {
  if (insn->nops >= 2 && is_st(&insn->ops[0]) && is_st(&insn->ops[1])) {
    double &d = st(cpu, insn->ops[0].reg);
    d = apply(op, d, st(cpu, insn->ops[1].reg));
  } else if (insn->nops >= 1) {
    st(cpu, 0) = apply(op, st(cpu, 0), operand(cpu, insn, &insn->ops[0], 0));
  } else {
    st(cpu, 1) = apply(op, st(cpu, 1), st(cpu, 0));
  }
  if (pops) fpop(cpu);
}

void int_arith(ZoCpu *cpu, const ZoInsn *insn, Arith op) {
  st(cpu, 0) = apply(op, st(cpu, 0), load_mem(cpu, insn, &insn->ops[0], 1));
}

// fcom family: unordered sets C0, C2 and C3; less sets C0; equal sets C3.
void compare_cc(ZoCpu *cpu, double a, double b) {
  uint16_t cc = 0;
  // NaN has to be tested first: every ordered comparison with it is false, so it would otherwise
  // fall through with cc 0, which means greater.
  if (isnan(a) || isnan(b))
    cc = C0 | C2 | C3;
  else if (a < b)
    cc = C0;
  else if (a == b)
    cc = C3;
  set_cc(cpu, C0 | C2 | C3, cc);
}

// fcomi family: unordered sets ZF, PF and CF; less sets CF; equal sets ZF.
void compare_flags(ZoCpu *cpu, double a, double b) {
  uint64_t f = 0;
  if (isnan(a) || isnan(b))
    f = F_ZF | F_PF | F_CF;
  else if (a < b)
    f = F_CF;
  else if (a == b)
    f = F_ZF;
  // The other flags in F_ARITH are cleared as well, not just ZF, PF and CF; flags outside that set
  // are kept.
  cpu->flags = (cpu->flags & ~(uint64_t)F_ARITH) | f;
}

bool fcmov_condition(uint16_t mnemonic, uint64_t flags) {
  bool cf = flags & F_CF, zf = flags & F_ZF, pf = flags & F_PF;
  switch (mnemonic) {
    case ZYDIS_MNEMONIC_FCMOVB: return cf;
    case ZYDIS_MNEMONIC_FCMOVBE: return cf || zf;
    case ZYDIS_MNEMONIC_FCMOVE: return zf;
    case ZYDIS_MNEMONIC_FCMOVU: return pf;
    case ZYDIS_MNEMONIC_FCMOVNB: return !cf;
    case ZYDIS_MNEMONIC_FCMOVNBE: return !cf && !zf;
    case ZYDIS_MNEMONIC_FCMOVNE: return !zf;
    // FCMOVNU, the one mnemonic of the dispatcher's fcmov group without a case above.
    default: return !pf;
  }
}

// A register destination is numbered before the pop: fstp st(1) writes the old ST(1), which then
// becomes ST(0), and fstp st(0) merely drops the top. In memory, a size other than 8 or 4 takes
// the 80-bit format.
void fst(ZoCpu *cpu, const ZoInsn *insn, bool pops) {
  const ZoOperand *op = &insn->ops[0];
  double v = st(cpu, 0);
  if (is_st(op)) {
    st(cpu, op->reg) = v;
  } else {
    uint64_t a = effective_address(cpu, insn, op);
    if (op->size == 8) {
      memcpy((void *)a, &v, 8);
    } else if (op->size == 4) {
      float f = (float)v;
      memcpy((void *)a, &f, 4);
    } else {
      store80(a, v);
    }
  }
  if (pops) fpop(cpu);
}

// The operand size sets both the integer range of the conversion and the bytes written. truncate
// is 1 only for fisttp.
void fist(ZoCpu *cpu, const ZoInsn *insn, int truncate, bool pops) {
  const ZoOperand *op = &insn->ops[0];
  store(effective_address(cpu, insn, op), op->size, to_int(cpu, truncate, st(cpu, 0), op->size));
  if (pops) fpop(cpu);
}

// fprem/fprem1 always reduce completely: C2 = 0 and C0, C3, C1 carry quotient bits 2, 1 and 0.
void partial_remainder(ZoCpu *cpu, bool ieee) {
  double x = st(cpu, 0), y = st(cpu, 1);
  int quo = 0;
  // remquo rounds the quotient to nearest, which is what fprem1 wants, and guarantees at least its
  // low three bits in quo, all that the condition codes need.
  double rn = remquo(x, y, &quo);
  unsigned q = (unsigned)(quo < 0 ? -quo : quo);
  double r = rn;
  if (!ieee) {
    // fprem truncates instead. For 5 and 3, remquo gives remainder -1 and quotient 2, while fmod
    // gives 2; the signs of -1 and 5 differ, so q drops to 1. If q is 0 here, the unsigned wrap
    // still leaves the right low three bits, 7.
    r = fmod(x, y);
    // The truncated quotient is one less in magnitude when the nearest remainder changed sign.
    if (rn != 0 && signbit(rn) != signbit(x)) q -= 1;
  }
  st(cpu, 0) = r;
  if (isnan(r)) {
    set_cc(cpu, C1 | C2, 0);  // an invalid operand gives no quotient; C0 and C3 stay as they were
    return;
  }
  set_cc(cpu, C0 | C1 | C2 | C3, (uint16_t)(((q & 4) ? C0 : 0) | ((q & 2) ? C3 : 0) | ((q & 1) ? C1 : 0)));
}

void fxam(ZoCpu *cpu) {
  double x = st(cpu, 0);
  // signbit also sees the sign of zeros and NaNs, which x < 0 would miss: -0.0 yields C1 | C3.
  uint16_t cc = signbit(x) ? C1 : 0;
  if (isnan(x))
    cc |= C0;
  else if (isinf(x))
    cc |= C2 | C0;
  else if (x == 0)
    cc |= C3;
  else
    cc |= C2;
  set_cc(cpu, C0 | C1 | C2 | C3, cc);
}

// The eight register slots keep their contents; only TOP and the two words are reset.
void finit(ZoCpu *cpu) {
  cpu->top = 0;
  cpu->fcw = FCW_INIT;
  cpu->fsw = 0;
}

inline void put16(uint8_t *p, uint16_t v) { memcpy(p, &v, 2); }
inline uint16_t get16(const uint8_t *p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}

// The environment header of fnstenv/fnsave: 28 bytes, or 14 with a 16-bit operand size (the whole
// area is then short_area bytes).
int env_size(const ZoInsn *insn, int short_area) { return insn->ops[0].size == short_area ? 14 : 28; }

// The fields are 16 bits wide at a spacing of 2 or 4 bytes, so the status word lands at offset 2
// or 4. The memset zeroes the padding and the pointer fields.
void store_env(ZoCpu *cpu, uint8_t *p, int header) {
  memset(p, 0, (size_t)header);
  int step = header == 14 ? 2 : 4;
  put16(p, cpu->fcw);
  put16(p + step, status_word(cpu));
  // The tag word at 2 * step stays 0: every register reads as valid.
}

void load_env(ZoCpu *cpu, const uint8_t *p, int header) {
  int step = header == 14 ? 2 : 4;
  cpu->fcw = control_word(get16(p));
  set_status_word(cpu, get16(p + step));
}

// The registers are written in ST order, 10 bytes each, straight after the header. finit comes
// last because it resets the TOP, control and status words being saved.
void fnsave(ZoCpu *cpu, uint8_t *p, int header) {
  fence_full();
  store_env(cpu, p, header);
  for (int i = 0; i < 8; i++) store80((uint64_t)(p + header + 10 * i), st(cpu, i));
  finit(cpu);
}

void frstor(ZoCpu *cpu, const uint8_t *p, int header) {
  // The environment goes first because it loads TOP: with a saved TOP of 6, the image's ST(0) must
  // land in slot 6.
  load_env(cpu, p, header);
  for (int i = 0; i < 8; i++) st(cpu, i) = f80_to_double(p + header + 10 * i);
  fence_load_load();
}

}  // namespace

// Registers start at 32, ten bytes used in each 16-byte cell, and the low halves of v[0] to v[15]
// at 160. Everything not written explicitly is zero from the memset, so p must have 512 writable
// bytes. xsave also calls this on a local buffer.
void fxsave(ZoCpu *cpu, uint8_t *p) {
  fence_full();
  memset(p, 0, 512);
  put16(p, cpu->fcw);
  put16(p + 2, status_word(cpu));
  p[4] = 0xFF;  // abridged tags: all valid
  uint32_t mask = 0x0000FFFF;
  memcpy(p + 24, &cpu->mxcsr, 4);
  memcpy(p + 28, &mask, 4);
  for (int i = 0; i < 8; i++) store80((uint64_t)(p + 32 + 16 * i), st(cpu, i));
  for (int i = 0; i < 16; i++) memcpy(p + 160 + 16 * i, cpu->v[i].b, 16);
}

void fxrstor(ZoCpu *cpu, const uint8_t *p) {
  cpu->fcw = control_word(get16(p));
  // Sets TOP, so it must precede the register loop below, which addresses slots through st().
  set_status_word(cpu, get16(p + 2));
  memcpy(&cpu->mxcsr, p + 24, 4);
  for (int i = 0; i < 8; i++) st(cpu, i) = f80_to_double(p + 32 + 16 * i);
  // Only the low 16 bytes of each vector register are replaced; the bytes above them keep their
  // values.
  for (int i = 0; i < 16; i++) memcpy(cpu->v[i].b, p + 160 + 16 * i, 16);
  fence_load_load();
}

namespace {

// The guest's effective address is used directly as a host pointer.
inline uint8_t *area(ZoCpu *cpu, const ZoInsn *insn) {
  return (uint8_t *)effective_address(cpu, insn, &insn->ops[0]);
}

}  // namespace
}  // namespace zo

using namespace zo;

// Executes one x87 instruction and returns 1, or returns 0 with the state untouched when the
// mnemonic has no case here.
extern "C" int zocpu_exec_x87(ZoCpu *cpu, const ZoInsn *insn) {
  switch (insn->mnemonic) {
    // ---- loads and stores
    case ZYDIS_MNEMONIC_FLD: {
      double v = operand(cpu, insn, &insn->ops[0], 0);  // read before the push moves ST(i)
      fpush(cpu, v);
      return 1;
    }
    case ZYDIS_MNEMONIC_FILD: fpush(cpu, load_mem(cpu, insn, &insn->ops[0], 1)); return 1;
    case ZYDIS_MNEMONIC_FLD1: fpush(cpu, 1.0); return 1;
    case ZYDIS_MNEMONIC_FLDZ: fpush(cpu, 0.0); return 1;
    case ZYDIS_MNEMONIC_FLDPI: fpush(cpu, 3.141592653589793); return 1;
    // This and the next three are log2(e), log2(10), log10(2) and ln(2), each as a double whatever
    // rounding the control word selects.
    case ZYDIS_MNEMONIC_FLDL2E: fpush(cpu, 1.4426950408889634); return 1;
    case ZYDIS_MNEMONIC_FLDL2T: fpush(cpu, 3.321928094887362); return 1;
    case ZYDIS_MNEMONIC_FLDLG2: fpush(cpu, 0.3010299956639812); return 1;
    case ZYDIS_MNEMONIC_FLDLN2: fpush(cpu, 0.6931471805599453); return 1;
    case ZYDIS_MNEMONIC_FST: fst(cpu, insn, false); return 1;
    case ZYDIS_MNEMONIC_FSTP: fst(cpu, insn, true); return 1;
    case ZYDIS_MNEMONIC_FIST: fist(cpu, insn, 0, false); return 1;
    case ZYDIS_MNEMONIC_FISTP: fist(cpu, insn, 0, true); return 1;
    case ZYDIS_MNEMONIC_FISTTP: fist(cpu, insn, 1, true); return 1;

    // ---- arithmetic
    case ZYDIS_MNEMONIC_FADD: arith(cpu, insn, ADD, false); return 1;
    case ZYDIS_MNEMONIC_FADDP: arith(cpu, insn, ADD, true); return 1;
    case ZYDIS_MNEMONIC_FSUB: arith(cpu, insn, SUB, false); return 1;
    case ZYDIS_MNEMONIC_FSUBP: arith(cpu, insn, SUB, true); return 1;
    case ZYDIS_MNEMONIC_FSUBR: arith(cpu, insn, SUBR, false); return 1;
    case ZYDIS_MNEMONIC_FSUBRP: arith(cpu, insn, SUBR, true); return 1;
    case ZYDIS_MNEMONIC_FMUL: arith(cpu, insn, MUL, false); return 1;
    case ZYDIS_MNEMONIC_FMULP: arith(cpu, insn, MUL, true); return 1;
    case ZYDIS_MNEMONIC_FDIV: arith(cpu, insn, DIV, false); return 1;
    case ZYDIS_MNEMONIC_FDIVP: arith(cpu, insn, DIV, true); return 1;
    case ZYDIS_MNEMONIC_FDIVR: arith(cpu, insn, DIVR, false); return 1;
    case ZYDIS_MNEMONIC_FDIVRP: arith(cpu, insn, DIVR, true); return 1;
    case ZYDIS_MNEMONIC_FIADD: int_arith(cpu, insn, ADD); return 1;
    case ZYDIS_MNEMONIC_FISUB: int_arith(cpu, insn, SUB); return 1;
    case ZYDIS_MNEMONIC_FISUBR: int_arith(cpu, insn, SUBR); return 1;
    case ZYDIS_MNEMONIC_FIMUL: int_arith(cpu, insn, MUL); return 1;
    case ZYDIS_MNEMONIC_FIDIV: int_arith(cpu, insn, DIV); return 1;
    case ZYDIS_MNEMONIC_FIDIVR: int_arith(cpu, insn, DIVR); return 1;

    // ---- compares
    case ZYDIS_MNEMONIC_FCOM:
    case ZYDIS_MNEMONIC_FUCOM:
    case ZYDIS_MNEMONIC_FCOMP:
    case ZYDIS_MNEMONIC_FUCOMP: {
      // The last operand is the one compared with ST(0), whether the decoder lists one or two;
      // with none it is ST(1). It is read before any pop renumbers the stack.
      double x = insn->nops ? operand(cpu, insn, &insn->ops[insn->nops - 1], 0) : st(cpu, 1);
      compare_cc(cpu, st(cpu, 0), x);
      if (insn->mnemonic == ZYDIS_MNEMONIC_FCOMP || insn->mnemonic == ZYDIS_MNEMONIC_FUCOMP) fpop(cpu);
      return 1;
    }
    case ZYDIS_MNEMONIC_FICOM:
    case ZYDIS_MNEMONIC_FICOMP:
      compare_cc(cpu, st(cpu, 0), load_mem(cpu, insn, &insn->ops[insn->nops - 1], 1));
      if (insn->mnemonic == ZYDIS_MNEMONIC_FICOMP) fpop(cpu);
      return 1;
    case ZYDIS_MNEMONIC_FCOMPP:
    case ZYDIS_MNEMONIC_FUCOMPP:
      // Both values are consumed, so the two pops come only after the comparison.
      compare_cc(cpu, st(cpu, 0), st(cpu, 1));
      fpop(cpu);
      fpop(cpu);
      return 1;
    case ZYDIS_MNEMONIC_FCOMI:
    case ZYDIS_MNEMONIC_FUCOMI:
      compare_flags(cpu, st(cpu, 0), st(cpu, last_st(insn)));
      return 1;
    case ZYDIS_MNEMONIC_FCOMIP:
    case ZYDIS_MNEMONIC_FUCOMIP:
      compare_flags(cpu, st(cpu, 0), st(cpu, last_st(insn)));
      fpop(cpu);
      return 1;
    case ZYDIS_MNEMONIC_FTST: compare_cc(cpu, st(cpu, 0), 0.0); return 1;
    case ZYDIS_MNEMONIC_FXAM: fxam(cpu); return 1;
    case ZYDIS_MNEMONIC_FCMOVB:
    case ZYDIS_MNEMONIC_FCMOVBE:
    case ZYDIS_MNEMONIC_FCMOVE:
    case ZYDIS_MNEMONIC_FCMOVU:
    case ZYDIS_MNEMONIC_FCMOVNB:
    case ZYDIS_MNEMONIC_FCMOVNBE:
    case ZYDIS_MNEMONIC_FCMOVNE:
    case ZYDIS_MNEMONIC_FCMOVNU:
      if (fcmov_condition(insn->mnemonic, cpu->flags)) st(cpu, 0) = st(cpu, last_st(insn));
      return 1;

    // ---- stack and single-operand functions
    case ZYDIS_MNEMONIC_FXCH: {
      // Both references are taken before anything is written; fxch st(0) swaps a slot with itself
      // and changes nothing.
      double &a = st(cpu, 0), &b = st(cpu, last_st(insn));
      double t = a;
      a = b;
      b = t;
      return 1;
    }
    case ZYDIS_MNEMONIC_FCHS: st(cpu, 0) = -st(cpu, 0); return 1;
    case ZYDIS_MNEMONIC_FABS: st(cpu, 0) = fabs(st(cpu, 0)); return 1;
    case ZYDIS_MNEMONIC_FSQRT: st(cpu, 0) = sqrt(st(cpu, 0)); return 1;
    case ZYDIS_MNEMONIC_FRNDINT: st(cpu, 0) = x87_rndint(cpu, st(cpu, 0)); return 1;
    // A clear C2 tells the guest that the argument was in range, so a loop that reduces it and
    // retries ends at once.
    case ZYDIS_MNEMONIC_FSIN: st(cpu, 0) = sin(st(cpu, 0)); set_cc(cpu, C2, 0); return 1;
    case ZYDIS_MNEMONIC_FCOS: st(cpu, 0) = cos(st(cpu, 0)); set_cc(cpu, C2, 0); return 1;
    case ZYDIS_MNEMONIC_FSINCOS: {
      // The argument is kept because sin overwrites its slot before cos needs it. The result is
      // cos in ST(0) and sin in ST(1).
      double x = st(cpu, 0);
      st(cpu, 0) = sin(x);
      fpush(cpu, cos(x));
      set_cc(cpu, C2, 0);
      return 1;
    }
    case ZYDIS_MNEMONIC_FPTAN:
      st(cpu, 0) = tan(st(cpu, 0));
      // The architecture pushes 1.0 after the tangent, so the tangent ends up in ST(1).
      fpush(cpu, 1.0);
      set_cc(cpu, C2, 0);
      return 1;
    case ZYDIS_MNEMONIC_FPATAN:
      // The result replaces ST(1) and the pop then makes it ST(0), consuming both inputs; fyl2x
      // and fyl2xp1 below follow the same pattern.
      st(cpu, 1) = atan2(st(cpu, 1), st(cpu, 0));
      fpop(cpu);
      return 1;
    case ZYDIS_MNEMONIC_F2XM1: st(cpu, 0) = x87_f2xm1(st(cpu, 0)); return 1;
    case ZYDIS_MNEMONIC_FYL2X:
      st(cpu, 1) = x87_yl2x(st(cpu, 1), st(cpu, 0));
      fpop(cpu);
      return 1;
    case ZYDIS_MNEMONIC_FYL2XP1:
      st(cpu, 1) = x87_yl2xp1(st(cpu, 1), st(cpu, 0));
      fpop(cpu);
      return 1;
    case ZYDIS_MNEMONIC_FSCALE: st(cpu, 0) = x87_scale(st(cpu, 0), st(cpu, 1)); return 1;
    case ZYDIS_MNEMONIC_FPREM: partial_remainder(cpu, false); return 1;
    case ZYDIS_MNEMONIC_FPREM1: partial_remainder(cpu, true); return 1;
    case ZYDIS_MNEMONIC_FXTRACT: {
      double significand, exponent;
      x87_extract(st(cpu, 0), &significand, &exponent);
      // The exponent takes over the operand's slot and the significand is pushed above it, leaving
      // the significand in ST(0) and the exponent in ST(1).
      st(cpu, 0) = exponent;
      fpush(cpu, significand);
      return 1;
    }

    // ---- control, status and state areas
    case ZYDIS_MNEMONIC_FLDCW:
      cpu->fcw = control_word((uint16_t)load(effective_address(cpu, insn, &insn->ops[0]), 2));
      return 1;
    case ZYDIS_MNEMONIC_FNSTCW: store(effective_address(cpu, insn, &insn->ops[0]), 2, cpu->fcw); return 1;
    case ZYDIS_MNEMONIC_FNSTSW:
      // The register form replaces only AX; the upper 48 bits of RAX are preserved.
      if (insn->ops[0].kind == ZO_OP_REG)
        cpu->r[ZO_RAX] = (cpu->r[ZO_RAX] & ~0xFFFFull) | status_word(cpu);
      else
        store(effective_address(cpu, insn, &insn->ops[0]), 2, status_word(cpu));
      return 1;
    // Keeps the condition bits and drops the exception flags in the low byte together with the
    // busy bit 15. TOP is unaffected, as it lives in cpu->top.
    case ZYDIS_MNEMONIC_FNCLEX: cpu->fsw &= 0x7F00; return 1;
    case ZYDIS_MNEMONIC_FNINIT: finit(cpu); return 1;
    case ZYDIS_MNEMONIC_FNSTENV:
      fence_full();
      store_env(cpu, area(cpu, insn), env_size(insn, 14));
      // fnstenv masks all six exceptions afterwards; doing it after store_env keeps the guest's
      // own mask bits in the saved image.
      cpu->fcw |= 0x3F;
      return 1;
    case ZYDIS_MNEMONIC_FLDENV:
      load_env(cpu, area(cpu, insn), env_size(insn, 14));
      fence_load_load();
      return 1;
    // The short area is 94 bytes, a 14-byte header plus eight 10-byte registers; any other size
    // selects the 28-byte header.
    case ZYDIS_MNEMONIC_FNSAVE: fnsave(cpu, area(cpu, insn), env_size(insn, 94)); return 1;
    case ZYDIS_MNEMONIC_FRSTOR: frstor(cpu, area(cpu, insn), env_size(insn, 94)); return 1;
    case ZYDIS_MNEMONIC_FXSAVE:
    case ZYDIS_MNEMONIC_FXSAVE64: fxsave(cpu, area(cpu, insn)); return 1;
    case ZYDIS_MNEMONIC_FXRSTOR:
    case ZYDIS_MNEMONIC_FXRSTOR64: fxrstor(cpu, area(cpu, insn)); return 1;
    case ZYDIS_MNEMONIC_FNOP:
    case ZYDIS_MNEMONIC_FWAIT:
    case ZYDIS_MNEMONIC_FFREE:
    case ZYDIS_MNEMONIC_FDECSTP:
    case ZYDIS_MNEMONIC_FINCSTP: return 1;
    default: return 0;
  }
}
