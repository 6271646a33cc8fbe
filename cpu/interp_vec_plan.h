// Choosing a block plan's handler for a vector instruction: the specialised handler of its form
// (interp_vec_fast.h) where one exists, else null (the generic vector interpreter runs it). Out
// turns a step handler into the kind of handler the plan needs (interp_plan.cpp).
#pragma once
#include <Zydis/Zydis.h>

#include "interp_vec_fast.h"

namespace zo::vfast {

// How a vector instruction touches the arithmetic flags, for the plan's dead-flag analysis.
enum FlagEffect { FE_UNKNOWN, FE_NONE, FE_WRITES_ARITH };

#define ZO_VM(x) ZYDIS_MNEMONIC_##x
#define ZO_VCASE(x) case ZO_VM(x): case ZO_VM(V##x)

inline FlagEffect flag_effect(const ZoInsn *insn) {
  switch (insn->mnemonic) {
    ZO_VCASE(COMISS): ZO_VCASE(UCOMISS): ZO_VCASE(COMISD): ZO_VCASE(UCOMISD):
      return FE_WRITES_ARITH;
    ZO_VCASE(MOVSS): ZO_VCASE(MOVSD):
      return insn->nops ? FE_NONE : FE_UNKNOWN;  // movsd without operands is the string move
    ZO_VCASE(ADDSS): ZO_VCASE(ADDSD): ZO_VCASE(SUBSS): ZO_VCASE(SUBSD): ZO_VCASE(MULSS): ZO_VCASE(MULSD):
    ZO_VCASE(DIVSS): ZO_VCASE(DIVSD): ZO_VCASE(MINSS): ZO_VCASE(MINSD): ZO_VCASE(MAXSS): ZO_VCASE(MAXSD):
    ZO_VCASE(SQRTSS): ZO_VCASE(SQRTSD): ZO_VCASE(CVTSS2SD): ZO_VCASE(CVTSD2SS): ZO_VCASE(CVTSI2SS):
    ZO_VCASE(CVTSI2SD): ZO_VCASE(CVTSS2SI): ZO_VCASE(CVTSD2SI): ZO_VCASE(CVTTSS2SI): ZO_VCASE(CVTTSD2SI):
    ZO_VCASE(MOVD): ZO_VCASE(MOVQ): ZO_VCASE(MOVAPS): ZO_VCASE(MOVAPD): ZO_VCASE(MOVUPS): ZO_VCASE(MOVUPD):
    ZO_VCASE(MOVDQA): ZO_VCASE(MOVDQU): ZO_VCASE(ANDPS): ZO_VCASE(ANDPD): ZO_VCASE(PAND): ZO_VCASE(ANDNPS):
    ZO_VCASE(ANDNPD): ZO_VCASE(PANDN): ZO_VCASE(ORPS): ZO_VCASE(ORPD): ZO_VCASE(POR): ZO_VCASE(XORPS):
    ZO_VCASE(XORPD): ZO_VCASE(PXOR): ZO_VCASE(PADDB): ZO_VCASE(PADDW): ZO_VCASE(PADDD): ZO_VCASE(PADDQ):
    ZO_VCASE(PSUBB): ZO_VCASE(PSUBW): ZO_VCASE(PSUBD): ZO_VCASE(PSUBQ): ZO_VCASE(ADDPS): ZO_VCASE(ADDPD):
    ZO_VCASE(SUBPS): ZO_VCASE(SUBPD): ZO_VCASE(MULPS): ZO_VCASE(MULPD): ZO_VCASE(DIVPS): ZO_VCASE(DIVPD):
    ZO_VCASE(MINPS): ZO_VCASE(MINPD): ZO_VCASE(MAXPS): ZO_VCASE(MAXPD): ZO_VCASE(PSLLW): ZO_VCASE(PSLLD):
    ZO_VCASE(PSLLQ): ZO_VCASE(PSRLW): ZO_VCASE(PSRLD): ZO_VCASE(PSRLQ): ZO_VCASE(PSRAW): ZO_VCASE(PSRAD):
    ZO_VCASE(PSLLDQ): ZO_VCASE(PSRLDQ): ZO_VCASE(PSHUFD): ZO_VCASE(PSHUFLW): ZO_VCASE(PSHUFHW):
    ZO_VCASE(PSHUFB): ZO_VCASE(PALIGNR):
      return FE_NONE;
    default:
      return FE_UNKNOWN;
  }
}

// A vector register (S_REG) or memory of the given size.
inline bool vector_source(const ZoOperand *o, int size, Src *s) {
  if (vec::is_vreg(o)) *s = S_REG;
  else if (o->kind == ZO_OP_MEM && o->size == size) *s = fast::memory_form(o);
  else return false;
  return true;
}

inline bool plain_gpr_of(const ZoOperand *o, int size) {
  return o->kind == ZO_OP_REG && o->reg_class == ZO_RC_GPR && !o->high8 && o->size == size;
}

// Instantiates the handler for the runtime source kind s (as S) and, with ZO_VBY_VEX, the
// encoding (as V).
#define ZO_VBY_SRC(s, ...)                                                          \
  switch (s) {                                                                      \
    case S_REG: { constexpr Src S = S_REG; return Out::template of<__VA_ARGS__>(); } \
    case S_MB: { constexpr Src S = S_MB; return Out::template of<__VA_ARGS__>(); }   \
    case S_MBI: { constexpr Src S = S_MBI; return Out::template of<__VA_ARGS__>(); } \
    default: { constexpr Src S = S_MG; return Out::template of<__VA_ARGS__>(); }     \
  }
#define ZO_VBY_VEX(vex, s, ...)         \
  if (vex) {                            \
    constexpr bool V = true;            \
    ZO_VBY_SRC(s, __VA_ARGS__)          \
  } else {                              \
    constexpr bool V = false;           \
    ZO_VBY_SRC(s, __VA_ARGS__)          \
  }

// Legacy forms have the destination as first source; VEX forms name both sources.
inline bool three_operand_form(const ZoInsn *insn) {
  const ZoOperand *o = insn->ops;
  if (!vec::is_vreg(&o[0])) return false;
  return insn->vex ? insn->nops == 3 && vec::is_vreg(&o[1]) : insn->nops == 2;
}

template <class Op, class Out> typename Out::T scalar_op_of(const ZoInsn *insn) {
  Src s;
  if (!three_operand_form(insn) || !vector_source(&insn->ops[insn->vex ? 2 : 1], sizeof(typename Op::In), &s))
    return nullptr;
  ZO_VBY_VEX(insn->vex, s, scalar_op<Op, S, V>)
}

template <class To, int W, class Out> typename Out::T int_to_scalar_of(const ZoInsn *insn, Src s) {
  ZO_VBY_VEX(insn->vex, s, int_to_scalar<To, W, S, V>)
}
template <class To, class Out> typename Out::T int_to_scalar_of(const ZoInsn *insn) {
  if (!three_operand_form(insn)) return nullptr;
  const ZoOperand *b = &insn->ops[insn->vex ? 2 : 1];
  if (b->size != 4 && b->size != 8) return nullptr;
  Src s;
  if (plain_gpr_of(b, b->size)) s = S_REG;
  else if (b->kind == ZO_OP_MEM) s = fast::memory_form(b);
  else return nullptr;
  return b->size == 4 ? int_to_scalar_of<To, 4, Out>(insn, s) : int_to_scalar_of<To, 8, Out>(insn, s);
}

template <class From, int T, int W, class Out> typename Out::T scalar_to_int_of(Src s) {
  ZO_VBY_SRC(s, scalar_to_int<From, T, W, S>)
}
template <class From, int Truncate, class Out> typename Out::T scalar_to_int_of(const ZoInsn *insn) {
  const ZoOperand *d = &insn->ops[0];
  Src s;
  if (insn->nops != 2 || !(plain_gpr_of(d, 4) || plain_gpr_of(d, 8)) ||
      !vector_source(&insn->ops[1], sizeof(From), &s))
    return nullptr;
  return d->size == 8 ? scalar_to_int_of<From, Truncate, 8, Out>(s) : scalar_to_int_of<From, Truncate, 4, Out>(s);
}

template <class T, bool F, class Out> typename Out::T compare_of(Src s) { ZO_VBY_SRC(s, compare_flags<T, S, F>) }
template <class T, class Out> typename Out::T compare_of(const ZoInsn *insn, bool flags_wanted) {
  Src s;
  if (insn->nops != 2 || !vec::is_vreg(&insn->ops[0]) || !vector_source(&insn->ops[1], sizeof(T), &s)) return nullptr;
  return flags_wanted ? compare_of<T, true, Out>(s) : compare_of<T, false, Out>(s);
}

template <int N, bool V, class Out> typename Out::T scalar_load_of(Src a) {
  switch (a) {
    case S_MB: return Out::template of<scalar_load<N, S_MB, V>>();
    case S_MBI: return Out::template of<scalar_load<N, S_MBI, V>>();
    default: return Out::template of<scalar_load<N, S_MG, V>>();
  }
}
template <int N, class Out> typename Out::T scalar_store_of(Src a) {
  switch (a) {
    case S_MB: return Out::template of<scalar_store<N, S_MB>>();
    case S_MBI: return Out::template of<scalar_store<N, S_MBI>>();
    default: return Out::template of<scalar_store<N, S_MG>>();
  }
}

// movss / movsd in their load, store and register forms.
template <int N, class Out> typename Out::T move_scalar_of(const ZoInsn *insn) {
  const ZoOperand *o = insn->ops;
  if (insn->nops == 0) return nullptr;
  if (o[0].kind == ZO_OP_MEM)
    return insn->nops == 2 && o[0].size == N && vec::is_vreg(&o[1]) ? scalar_store_of<N, Out>(fast::memory_form(&o[0]))
                                                                   : nullptr;
  if (!vec::is_vreg(&o[0])) return nullptr;
  if (insn->nops == 2 && o[1].kind == ZO_OP_MEM && o[1].size == N) {
    Src a = fast::memory_form(&o[1]);
    return insn->vex ? scalar_load_of<N, true, Out>(a) : scalar_load_of<N, false, Out>(a);
  }
  if (!three_operand_form(insn) || !vec::is_vreg(&o[insn->vex ? 2 : 1])) return nullptr;
  return insn->vex ? Out::template of<scalar_merge<N, true>>() : Out::template of<scalar_merge<N, false>>();
}

template <int W, bool V, class Out> typename Out::T into_vector_of(Src s) {
  switch (s) {
    case S_REG: return Out::template of<move_into_vector<W, S_REG, false, V>>();
    case S_MB: return Out::template of<move_into_vector<W, S_MB, false, V>>();
    case S_MBI: return Out::template of<move_into_vector<W, S_MBI, false, V>>();
    default: return Out::template of<move_into_vector<W, S_MG, false, V>>();
  }
}

// movd (W = 4) / movq (W = 8) between general registers, memory and vector registers.
template <int W, class Out> typename Out::T move_gv_of(const ZoInsn *insn) {
  const ZoOperand *o = insn->ops;
  if (insn->nops != 2) return nullptr;
  if (vec::is_vreg(&o[0])) {
    Src s;
    if (W == 8 && vec::is_vreg(&o[1]))
      return insn->vex ? Out::template of<move_into_vector<8, S_REG, true, true>>()
                       : Out::template of<move_into_vector<8, S_REG, true, false>>();
    if (plain_gpr_of(&o[1], W)) s = S_REG;
    else if (o[1].kind == ZO_OP_MEM && o[1].size == W) s = fast::memory_form(&o[1]);
    else return nullptr;
    return insn->vex ? into_vector_of<W, true, Out>(s) : into_vector_of<W, false, Out>(s);
  }
  if (!vec::is_vreg(&o[1])) return nullptr;
  if (plain_gpr_of(&o[0], W)) return Out::template of<move_to_gpr<W>>();
  if (o[0].kind == ZO_OP_MEM && o[0].size == W) return scalar_store_of<W, Out>(fast::memory_form(&o[0]));
  return nullptr;
}

template <int L, bool V, class Out> typename Out::T full_move_to_reg_of(Src s) { ZO_VBY_SRC(s, full_move_to_reg<L, S, V>) }
template <int L, class Out> typename Out::T full_move_to_mem_of(Src a) {
  switch (a) {
    case S_MB: return Out::template of<full_move_to_mem<L, S_MB>>();
    case S_MBI: return Out::template of<full_move_to_mem<L, S_MBI>>();
    default: return Out::template of<full_move_to_mem<L, S_MG>>();
  }
}

// movaps, movups, movdqa, ... of 16 or 32 bytes.
template <class Out> typename Out::T full_move_of(const ZoInsn *insn) {
  const ZoOperand *o = insn->ops;
  int L = vec::oplen(insn);
  if (insn->nops != 2 || (L != 16 && L != 32)) return nullptr;
  if (o[0].kind == ZO_OP_MEM) {
    if (o[0].size != L || !vec::is_vreg(&o[1])) return nullptr;
    return L == 16 ? full_move_to_mem_of<16, Out>(fast::memory_form(&o[0]))
                   : full_move_to_mem_of<32, Out>(fast::memory_form(&o[0]));
  }
  Src s;
  if (!vec::is_vreg(&o[0]) || !vector_source(&o[1], L, &s)) return nullptr;
  if (L == 32) return full_move_to_reg_of<32, true, Out>(s);
  return insn->vex ? full_move_to_reg_of<16, true, Out>(s) : full_move_to_reg_of<16, false, Out>(s);
}

template <class T, auto F, int L, class Out> typename Out::T lane_op_of(bool vex, Src s) {
  ZO_VBY_VEX(vex, s, lane_op<T, F, L, S, V>)
}
template <class T, auto F, class Out> typename Out::T lane_op_of(const ZoInsn *insn) {
  int L = vec::oplen(insn);
  Src s;
  if ((L != 16 && L != 32) || !three_operand_form(insn) || !vector_source(&insn->ops[insn->vex ? 2 : 1], L, &s))
    return nullptr;
  return L == 16 ? lane_op_of<T, F, 16, Out>(insn->vex, s) : lane_op_of<T, F, 32, Out>(true, s);
}

// A shift whose count is an immediate, of a register: legacy op xmm1, imm; VEX op dst, src, imm.
inline bool shift_imm_form(const ZoInsn *insn) {
  const ZoOperand *o = insn->ops;
  int L = vec::oplen(insn);
  if ((L != 16 && L != 32) || !three_operand_form(insn)) return false;
  return o[insn->vex ? 2 : 1].kind == ZO_OP_IMM && (!insn->vex || vec::is_vreg(&o[1]));
}

template <class T, vec::ShiftKind K, class Out> typename Out::T shift_imm_of(const ZoInsn *insn) {
  if (!shift_imm_form(insn)) return nullptr;
  if (vec::oplen(insn) == 32) return Out::template of<shift_imm<T, K, 32, true>>();
  return insn->vex ? Out::template of<shift_imm<T, K, 16, true>>() : Out::template of<shift_imm<T, K, 16, false>>();
}

template <vec::ShiftKind K, class Out> typename Out::T byte_shift_imm_of(const ZoInsn *insn) {
  if (!shift_imm_form(insn)) return nullptr;
  if (vec::oplen(insn) == 32) return Out::template of<byte_shift_imm<K, 32, true>>();
  return insn->vex ? Out::template of<byte_shift_imm<K, 16, true>>() : Out::template of<byte_shift_imm<K, 16, false>>();
}

// A shuffle of one source by an immediate, legacy and VEX alike: op xmm1, xmm2/mem, imm.
inline bool shuffle_imm_form(const ZoInsn *insn, Src *s) {
  const ZoOperand *o = insn->ops;
  int L = vec::oplen(insn);
  return (L == 16 || L == 32) && insn->nops == 3 && vec::is_vreg(&o[0]) && o[2].kind == ZO_OP_IMM &&
         vector_source(&o[1], L, s);
}

template <int L, class Out> typename Out::T shuffle_dwords_of(bool vex, Src s) { ZO_VBY_VEX(vex, s, shuffle_dwords<L, S, V>) }
template <class Out> typename Out::T shuffle_dwords_of(const ZoInsn *insn) {
  Src s;
  if (!shuffle_imm_form(insn, &s)) return nullptr;
  return vec::oplen(insn) == 16 ? shuffle_dwords_of<16, Out>(insn->vex, s) : shuffle_dwords_of<32, Out>(true, s);
}

template <bool High, int L, class Out> typename Out::T shuffle_words_of(bool vex, Src s) {
  ZO_VBY_VEX(vex, s, shuffle_words<High, L, S, V>)
}
template <bool High, class Out> typename Out::T shuffle_words_of(const ZoInsn *insn) {
  Src s;
  if (!shuffle_imm_form(insn, &s)) return nullptr;
  return vec::oplen(insn) == 16 ? shuffle_words_of<High, 16, Out>(insn->vex, s)
                                : shuffle_words_of<High, 32, Out>(true, s);
}

// palignr on vector registers: legacy op xmm1, xmm2/mem, imm; VEX op dst, src1, src2/mem, imm. The
// MMX form (mm registers) is left to the generic handler.
template <int K, int L, class Out> typename Out::T align_bytes_of(bool vex, Src s) {
  ZO_VBY_VEX(vex, s, align_bytes<K, L, S, V>)
}
template <int L, class Out> typename Out::T align_bytes_of(bool vex, Src s, unsigned count) {
  switch (count < 32 ? count / 8 : 4) {
    case 0: return align_bytes_of<0, L, Out>(vex, s);
    case 1: return align_bytes_of<1, L, Out>(vex, s);
    case 2: return align_bytes_of<2, L, Out>(vex, s);
    case 3: return align_bytes_of<3, L, Out>(vex, s);
    default: return align_bytes_of<4, L, Out>(vex, s);
  }
}
template <class Out> typename Out::T align_bytes_of(const ZoInsn *insn) {
  const ZoOperand *o = insn->ops;
  int L = vec::oplen(insn), n = insn->vex ? 4 : 3;
  Src s;
  if ((L != 16 && L != 32) || insn->nops != n || !vec::is_vreg(&o[0]) || (insn->vex && !vec::is_vreg(&o[1])) ||
      o[n - 1].kind != ZO_OP_IMM || !vector_source(&o[n - 2], L, &s))
    return nullptr;
  unsigned count = (unsigned)(o[n - 1].value & 0xFF);
  return L == 16 ? align_bytes_of<16, Out>(insn->vex, s, count) : align_bytes_of<32, Out>(true, s, count);
}

template <int L, class Out> typename Out::T shuffle_bytes_of(bool vex, Src s) { ZO_VBY_VEX(vex, s, shuffle_bytes<L, S, V>) }
template <class Out> typename Out::T shuffle_bytes_of(const ZoInsn *insn) {
  int L = vec::oplen(insn);
  Src s;
  if ((L != 16 && L != 32) || !three_operand_form(insn) || !vector_source(&insn->ops[insn->vex ? 2 : 1], L, &s))
    return nullptr;
  return L == 16 ? shuffle_bytes_of<16, Out>(insn->vex, s) : shuffle_bytes_of<32, Out>(true, s);
}

template <class T> using Add = Binary<T, vec::fadd<T>>;
template <class T> using Sub = Binary<T, vec::fsub<T>>;
template <class T> using Mul = Binary<T, vec::fmul<T>>;
template <class T> using Div = Binary<T, vec::fdiv<T>>;
template <class T> using Min = Binary<T, vec::fmin<T>>;
template <class T> using Max = Binary<T, vec::fmax<T>>;
template <class T> T sqrt_of(T x) { return vec::fsqrt(x); }
template <class T> using Sqrt = Unary<T, sqrt_of<T>>;

// The specialised handler of the instruction's form, or null.
template <class Out> typename Out::T vector_handler(const ZoInsn *insn, bool flags_wanted) {
  if (insn->vlen > 32) return nullptr;  // EVEX 512-bit forms are not executed
  switch (insn->mnemonic) {
    ZO_VCASE(ADDSS): return scalar_op_of<Add<float>, Out>(insn);
    ZO_VCASE(ADDSD): return scalar_op_of<Add<double>, Out>(insn);
    ZO_VCASE(SUBSS): return scalar_op_of<Sub<float>, Out>(insn);
    ZO_VCASE(SUBSD): return scalar_op_of<Sub<double>, Out>(insn);
    ZO_VCASE(MULSS): return scalar_op_of<Mul<float>, Out>(insn);
    ZO_VCASE(MULSD): return scalar_op_of<Mul<double>, Out>(insn);
    ZO_VCASE(DIVSS): return scalar_op_of<Div<float>, Out>(insn);
    ZO_VCASE(DIVSD): return scalar_op_of<Div<double>, Out>(insn);
    ZO_VCASE(MINSS): return scalar_op_of<Min<float>, Out>(insn);
    ZO_VCASE(MINSD): return scalar_op_of<Min<double>, Out>(insn);
    ZO_VCASE(MAXSS): return scalar_op_of<Max<float>, Out>(insn);
    ZO_VCASE(MAXSD): return scalar_op_of<Max<double>, Out>(insn);
    ZO_VCASE(SQRTSS): return scalar_op_of<Sqrt<float>, Out>(insn);
    ZO_VCASE(SQRTSD): return scalar_op_of<Sqrt<double>, Out>(insn);
    ZO_VCASE(CVTSS2SD): return scalar_op_of<Convert<float, double>, Out>(insn);
    ZO_VCASE(CVTSD2SS): return scalar_op_of<Convert<double, float>, Out>(insn);
    ZO_VCASE(CVTSI2SS): return int_to_scalar_of<float, Out>(insn);
    ZO_VCASE(CVTSI2SD): return int_to_scalar_of<double, Out>(insn);
    ZO_VCASE(CVTSS2SI): return scalar_to_int_of<float, 0, Out>(insn);
    ZO_VCASE(CVTSD2SI): return scalar_to_int_of<double, 0, Out>(insn);
    ZO_VCASE(CVTTSS2SI): return scalar_to_int_of<float, 1, Out>(insn);
    ZO_VCASE(CVTTSD2SI): return scalar_to_int_of<double, 1, Out>(insn);
    ZO_VCASE(COMISS): ZO_VCASE(UCOMISS): return compare_of<float, Out>(insn, flags_wanted);
    ZO_VCASE(COMISD): ZO_VCASE(UCOMISD): return compare_of<double, Out>(insn, flags_wanted);
    ZO_VCASE(MOVSS): return move_scalar_of<4, Out>(insn);
    ZO_VCASE(MOVSD): return move_scalar_of<8, Out>(insn);
    ZO_VCASE(MOVD): return move_gv_of<4, Out>(insn);
    ZO_VCASE(MOVQ): return move_gv_of<8, Out>(insn);
    ZO_VCASE(MOVAPS): ZO_VCASE(MOVAPD): ZO_VCASE(MOVUPS): ZO_VCASE(MOVUPD): ZO_VCASE(MOVDQA): ZO_VCASE(MOVDQU):
      return full_move_of<Out>(insn);
    ZO_VCASE(ANDPS): ZO_VCASE(ANDPD): ZO_VCASE(PAND): return lane_op_of<uint64_t, op_and<uint64_t>, Out>(insn);
    ZO_VCASE(ANDNPS): ZO_VCASE(ANDNPD): ZO_VCASE(PANDN): return lane_op_of<uint64_t, op_andn<uint64_t>, Out>(insn);
    ZO_VCASE(ORPS): ZO_VCASE(ORPD): ZO_VCASE(POR): return lane_op_of<uint64_t, op_or<uint64_t>, Out>(insn);
    ZO_VCASE(XORPS): ZO_VCASE(XORPD): ZO_VCASE(PXOR): return lane_op_of<uint64_t, op_xor<uint64_t>, Out>(insn);
    ZO_VCASE(ADDPS): return lane_op_of<float, vec::fadd<float>, Out>(insn);
    ZO_VCASE(ADDPD): return lane_op_of<double, vec::fadd<double>, Out>(insn);
    ZO_VCASE(SUBPS): return lane_op_of<float, vec::fsub<float>, Out>(insn);
    ZO_VCASE(SUBPD): return lane_op_of<double, vec::fsub<double>, Out>(insn);
    ZO_VCASE(MULPS): return lane_op_of<float, vec::fmul<float>, Out>(insn);
    ZO_VCASE(MULPD): return lane_op_of<double, vec::fmul<double>, Out>(insn);
    ZO_VCASE(DIVPS): return lane_op_of<float, vec::fdiv<float>, Out>(insn);
    ZO_VCASE(DIVPD): return lane_op_of<double, vec::fdiv<double>, Out>(insn);
    ZO_VCASE(MINPS): return lane_op_of<float, vec::fmin<float>, Out>(insn);
    ZO_VCASE(MINPD): return lane_op_of<double, vec::fmin<double>, Out>(insn);
    ZO_VCASE(MAXPS): return lane_op_of<float, vec::fmax<float>, Out>(insn);
    ZO_VCASE(MAXPD): return lane_op_of<double, vec::fmax<double>, Out>(insn);
    ZO_VCASE(PSLLW): return shift_imm_of<uint16_t, vec::LEFT, Out>(insn);
    ZO_VCASE(PSLLD): return shift_imm_of<uint32_t, vec::LEFT, Out>(insn);
    ZO_VCASE(PSLLQ): return shift_imm_of<uint64_t, vec::LEFT, Out>(insn);
    ZO_VCASE(PSRLW): return shift_imm_of<uint16_t, vec::RIGHT, Out>(insn);
    ZO_VCASE(PSRLD): return shift_imm_of<uint32_t, vec::RIGHT, Out>(insn);
    ZO_VCASE(PSRLQ): return shift_imm_of<uint64_t, vec::RIGHT, Out>(insn);
    ZO_VCASE(PSRAW): return shift_imm_of<uint16_t, vec::ARITH, Out>(insn);
    ZO_VCASE(PSRAD): return shift_imm_of<uint32_t, vec::ARITH, Out>(insn);
    ZO_VCASE(PSLLDQ): return byte_shift_imm_of<vec::LEFT, Out>(insn);
    ZO_VCASE(PSRLDQ): return byte_shift_imm_of<vec::RIGHT, Out>(insn);
    ZO_VCASE(PSHUFD): return shuffle_dwords_of<Out>(insn);
    ZO_VCASE(PSHUFLW): return shuffle_words_of<false, Out>(insn);
    ZO_VCASE(PSHUFHW): return shuffle_words_of<true, Out>(insn);
    ZO_VCASE(PALIGNR): return align_bytes_of<Out>(insn);
    ZO_VCASE(PSHUFB): return shuffle_bytes_of<Out>(insn);
    ZO_VCASE(PADDB): return lane_op_of<uint8_t, op_add<uint8_t>, Out>(insn);
    ZO_VCASE(PADDW): return lane_op_of<uint16_t, op_add<uint16_t>, Out>(insn);
    ZO_VCASE(PADDD): return lane_op_of<uint32_t, op_add<uint32_t>, Out>(insn);
    ZO_VCASE(PADDQ): return lane_op_of<uint64_t, op_add<uint64_t>, Out>(insn);
    ZO_VCASE(PSUBB): return lane_op_of<uint8_t, op_sub<uint8_t>, Out>(insn);
    ZO_VCASE(PSUBW): return lane_op_of<uint16_t, op_sub<uint16_t>, Out>(insn);
    ZO_VCASE(PSUBD): return lane_op_of<uint32_t, op_sub<uint32_t>, Out>(insn);
    ZO_VCASE(PSUBQ): return lane_op_of<uint64_t, op_sub<uint64_t>, Out>(insn);
    default:
      return nullptr;
  }
}

#undef ZO_VBY_VEX
#undef ZO_VBY_SRC
#undef ZO_VCASE
#undef ZO_VM

}  // namespace zo::vfast
