// Block-plan handlers for the commonest vector forms: scalar float arithmetic, square roots and
// conversions, scalar and full-register moves, general <-> vector moves, bitwise logic, packed
// integer add and subtract, packed float arithmetic, shifts and shuffles by an immediate, pshufb,
// palignr and the ordered compares, each fixed to its operand kinds and encoding when the plan is
// built. They work on the registers in place and compute exactly what the vector interpreter's
// generic members compute (the same lane functions), without its 32-byte operand copies and
// dispatch.
#pragma once
#include <string.h>

#include "interp_fast.h"
#include "interp_vec.h"
#include "interp_vec_fp.h"
#include "interp_vec_lanes.h"
#include "scalar.h"

namespace zo::vfast {

using fast::Src;
using fast::S_REG;
using fast::S_MB;
using fast::S_MBI;
using fast::S_MG;
using fast::guest_load;
using fast::guest_store;
using fast::mem_address;

#define ZO_VFAST_NEXT (cpu->rip + insn->length)

// Per-mnemonic counts stay complete when a specialised handler runs the instruction.
ZO_HOT void count(const ZoInsn *insn) {
  if (__builtin_expect(zocpu_vec_mnemonic_counts != nullptr, 0)) zocpu_vec_mnemonic_counts[insn->mnemonic]++;
}

template <class T> ZO_HOT T from_bits(uint64_t u) {
  T x;
  memcpy(&x, &u, sizeof x);
  return x;
}
template <class T> ZO_HOT uint64_t to_bits(T x) {
  uint64_t u = 0;
  memcpy(&u, &x, sizeof x);
  return u;
}

// Lane 0 of a vector register (S_REG) or sizeof(T) bytes of memory.
template <Src S, class T> ZO_HOT T scalar_source(const ZoCpu *cpu, const ZoInsn *insn, const ZoOperand *op) {
  if (S == S_REG) return vec::lanes<T>(cpu->v[op->reg])[0];
  return from_bits<T>(guest_load<sizeof(T)>(mem_address<S>(cpu, insn, op)));
}

// L bytes of a vector register or of memory (copied, then the load-load barrier).
template <Src S, int L> ZO_HOT void block_source(void *out, const ZoCpu *cpu, const ZoInsn *insn, const ZoOperand *op) {
  if (S == S_REG) {
    memcpy(out, cpu->v[op->reg].b, L);
    return;
  }
  memcpy(out, (const void *)mem_address<S>(cpu, insn, op), L);
  fence_load_load();
}

// Writes the low L bytes of a vector register; a VEX form clears the rest of its 32 bytes.
template <int L, bool Vex> ZO_HOT void block_result(ZoCpu *cpu, const ZoOperand *op, const void *v) {
  ZoVec &d = cpu->v[op->reg];
  memcpy(d.b, v, L);
  if (Vex && L < 32) memset(d.b + L, 0, 32 - L);
}

// ---- scalar operations: lane 0 from the operation, lanes 1-3 of the first source kept --------

template <class T, auto F> struct Binary {
  using In = T;
  using Out = T;
  static T run(T a, T b) { return F(a, b); }
};
template <class T, auto F> struct Unary {
  using In = T;
  using Out = T;
  static T run(T, T b) { return F(b); }
};
template <class From, class To> struct Convert {
  using In = From;
  using Out = To;
  static To run(To, From b) { return (To)b; }
};

// Legacy: op xmm1, xmm2/mem (in place). VEX: op xmm1, xmm2, xmm3/mem, bytes 16-31 cleared.
template <class Op, Src S, bool Vex> uint64_t scalar_op(ZoCpu *cpu, const ZoInsn *insn) {
  using Out = typename Op::Out;
  const ZoOperand *o = insn->ops;
  auto b = scalar_source<S, typename Op::In>(cpu, insn, &o[Vex ? 2 : 1]);
  ZoVec &d = cpu->v[o[0].reg];
  if (!Vex) {
    vec::lanes<Out>(d)[0] = Op::run(vec::lanes<Out>(d)[0], b);
  } else {
    const ZoVec &a = cpu->v[o[1].reg];
    uint64_t q0 = a.q[0], q1 = a.q[1];  // before the write: the destination may be a source
    Out r = Op::run(vec::lanes<Out>(a)[0], b);
    d.q[0] = q0;
    d.q[1] = q1;
    vec::lanes<Out>(d)[0] = r;
    d.q[2] = d.q[3] = 0;
  }
  count(insn);
  return ZO_VFAST_NEXT;
}

// A VEX scalar result starts from the first source's low 16 bytes, bytes 16-31 cleared; the
// destination may be that source.
inline void vex_low_half(ZoVec &d, const ZoVec &a) {
  uint64_t q0 = a.q[0], q1 = a.q[1];
  d.q[0] = q0;
  d.q[1] = q1;
  d.q[2] = d.q[3] = 0;
}

// A move into a vector register: v in the low 8 bytes, the rest of 16 bytes (VEX: 32) cleared.
template <bool Vex> inline void set_zero_extended(ZoVec &d, uint64_t v) {
  d.q[0] = v;
  d.q[1] = 0;
  if (Vex) d.q[2] = d.q[3] = 0;
}

// cvtsi2ss / cvtsi2sd from a W-byte signed general register or memory.
template <class To, int W, Src S, bool Vex> uint64_t int_to_scalar(ZoCpu *cpu, const ZoInsn *insn) {
  const ZoOperand *o = insn->ops, *src = &o[Vex ? 2 : 1];
  uint64_t x = S == S_REG ? cpu->r[src->reg] : guest_load<W>(mem_address<S>(cpu, insn, src));
  int64_t v = W == 4 ? (int64_t)(int32_t)x : (int64_t)x;
  ZoVec &d = cpu->v[o[0].reg];
  if (Vex) vex_low_half(d, cpu->v[o[1].reg]);
  vec::lanes<To>(d)[0] = (To)v;
  count(insn);
  return ZO_VFAST_NEXT;
}

// cvt(t)ss2si / cvt(t)sd2si into a W-byte general register.
template <class From, int Truncate, int W, Src S> uint64_t scalar_to_int(ZoCpu *cpu, const ZoInsn *insn) {
  double x = (double)scalar_source<S, From>(cpu, insn, &insn->ops[1]);
  uint64_t v = W == 8 ? (uint64_t)cvt_f2i64(Truncate, cpu->mxcsr, x) : (uint64_t)(uint32_t)cvt_f2i32(Truncate, cpu->mxcsr, x);
  cpu->r[insn->ops[0].reg] = v;
  count(insn);
  return ZO_VFAST_NEXT;
}

// comiss / ucomiss / comisd / ucomisd; with the flags dead only the count remains.
template <class T, Src S, bool Flags> uint64_t compare_flags(ZoCpu *cpu, const ZoInsn *insn) {
  if (Flags) {
    T a = vec::lanes<T>(cpu->v[insn->ops[0].reg])[0], b = scalar_source<S, T>(cpu, insn, &insn->ops[1]);
    cpu->flags = vec::comi_flags(cpu->flags, a, b);
  } else if (S != S_REG) {
    (void)scalar_source<S, T>(cpu, insn, &insn->ops[1]);  // the load still happens
  }
  count(insn);
  return ZO_VFAST_NEXT;
}

// ---- moves ----------------------------------------------------------------------------------

// movss / movsd xmm, mem: N bytes zero-extended to 16 (VEX: to 32).
template <int N, Src A, bool Vex> uint64_t scalar_load(ZoCpu *cpu, const ZoInsn *insn) {
  uint64_t v = guest_load<N>(mem_address<A>(cpu, insn, &insn->ops[1]));
  set_zero_extended<Vex>(cpu->v[insn->ops[0].reg], v);
  count(insn);
  return ZO_VFAST_NEXT;
}

// movss / movsd / movd / movq mem, xmm: the low N bytes.
template <int N, Src A> uint64_t scalar_store(ZoCpu *cpu, const ZoInsn *insn) {
  uint64_t v = N == 8 ? cpu->v[insn->ops[1].reg].q[0] : cpu->v[insn->ops[1].reg].d[0];
  guest_store<N>(mem_address<A>(cpu, insn, &insn->ops[0]), v);
  count(insn);
  return ZO_VFAST_NEXT;
}

// movss / movsd between registers: legacy replaces the low N bytes of the destination; VEX takes
// the first source with the second's low N bytes, bytes 16-31 cleared.
template <int N, bool Vex> uint64_t scalar_merge(ZoCpu *cpu, const ZoInsn *insn) {
  const ZoOperand *o = insn->ops;
  const ZoVec &lo = cpu->v[o[Vex ? 2 : 1].reg];
  uint64_t low = N == 8 ? lo.q[0] : lo.d[0];
  ZoVec &d = cpu->v[o[0].reg];
  if (Vex) vex_low_half(d, cpu->v[o[1].reg]);
  if (N == 8) d.q[0] = low;
  else d.d[0] = (uint32_t)low;
  count(insn);
  return ZO_VFAST_NEXT;
}

// movd / movq into a vector register from a W-byte general register, memory or (movq) the low
// 8 bytes of a vector register: zero-extended to 16 bytes (VEX: 32).
template <int W, Src S, bool FromVector, bool Vex> uint64_t move_into_vector(ZoCpu *cpu, const ZoInsn *insn) {
  const ZoOperand *src = &insn->ops[1];
  uint64_t v;
  if (FromVector) v = cpu->v[src->reg].q[0];
  else if (S == S_REG) v = cpu->r[src->reg] & kMaskOf<W>;
  else v = guest_load<W>(mem_address<S>(cpu, insn, src));
  set_zero_extended<Vex>(cpu->v[insn->ops[0].reg], v);
  count(insn);
  return ZO_VFAST_NEXT;
}

// movd / movq into a general register: the low W bytes, zero-extended.
template <int W> uint64_t move_to_gpr(ZoCpu *cpu, const ZoInsn *insn) {
  const ZoVec &s = cpu->v[insn->ops[1].reg];
  cpu->r[insn->ops[0].reg] = W == 8 ? s.q[0] : s.d[0];
  count(insn);
  return ZO_VFAST_NEXT;
}

// movaps and its relatives: L bytes register or memory to register, or register to memory.
template <int L, Src S, bool Vex> uint64_t full_move_to_reg(ZoCpu *cpu, const ZoInsn *insn) {
  uint64_t v[L / 8];
  block_source<S, L>(v, cpu, insn, &insn->ops[1]);
  block_result<L, Vex>(cpu, &insn->ops[0], v);
  count(insn);
  return ZO_VFAST_NEXT;
}

template <int L, Src A> uint64_t full_move_to_mem(ZoCpu *cpu, const ZoInsn *insn) {
  uint64_t v[L / 8];
  memcpy(v, cpu->v[insn->ops[1].reg].b, L);
  uint64_t a = mem_address<A>(cpu, insn, &insn->ops[0]);
  fence_full();
  memcpy((void *)a, v, L);
  count(insn);
  return ZO_VFAST_NEXT;
}

// ---- lane-wise operations over L bytes: bitwise logic, integer add and subtract, float arithmetic

template <class T> ZO_HOT T op_and(T a, T b) { return a & b; }
template <class T> ZO_HOT T op_andn(T a, T b) { return ~a & b; }
template <class T> ZO_HOT T op_or(T a, T b) { return a | b; }
template <class T> ZO_HOT T op_xor(T a, T b) { return a ^ b; }
template <class T> ZO_HOT T op_add(T a, T b) { return (T)(a + b); }
template <class T> ZO_HOT T op_sub(T a, T b) { return (T)(a - b); }

// Legacy: op xmm1, xmm2/m128. VEX: op dst, src1, src2/mem over 16 or 32 bytes.
template <class T, auto F, int L, Src S, bool Vex> uint64_t lane_op(ZoCpu *cpu, const ZoInsn *insn) {
  constexpr int n = L / (int)sizeof(T);
  const ZoOperand *o = insn->ops;
  T a[n], b[n];
  block_source<S, L>(b, cpu, insn, &o[Vex ? 2 : 1]);
  memcpy(a, cpu->v[o[Vex ? 1 : 0].reg].b, L);
  for (int i = 0; i < n; i++) a[i] = F(a[i], b[i]);
  block_result<L, Vex>(cpu, &o[0], a);
  count(insn);
  return ZO_VFAST_NEXT;
}

// ---- shifts and shuffles by an immediate, palignr and pshufb ----------------------------------

// psllw ... psrad by an immediate: legacy shifts xmm1 in place, VEX shifts xmm2 into xmm1.
template <class T, vec::ShiftKind K, int L, bool Vex> uint64_t shift_imm(ZoCpu *cpu, const ZoInsn *insn) {
  const ZoOperand *o = insn->ops;
  T l[L / sizeof(T)];
  memcpy(l, cpu->v[o[Vex ? 1 : 0].reg].b, L);
  vec::shift_lanes<T, K, L>(l, o[Vex ? 2 : 1].value & 0xFF);
  block_result<L, Vex>(cpu, &o[0], l);
  count(insn);
  return ZO_VFAST_NEXT;
}

// pslldq / psrldq: each 128-bit half shifted by whole bytes.
template <vec::ShiftKind K, int L, bool Vex> uint64_t byte_shift_imm(ZoCpu *cpu, const ZoInsn *insn) {
  const ZoOperand *o = insn->ops;
  uint64_t q[L / 8];
  memcpy(q, cpu->v[o[Vex ? 1 : 0].reg].b, L);
  unsigned n = (unsigned)(o[Vex ? 2 : 1].value & 0xFF);
  for (int h = 0; h < L / 8; h += 2) {
    if (n < 16) vec::shift_half_bytes<K>(q + h, n);
    else q[h] = q[h + 1] = 0;
  }
  block_result<L, Vex>(cpu, &o[0], q);
  count(insn);
  return ZO_VFAST_NEXT;
}

// pshufd xmm1, xmm2/mem, imm: the doublewords of each half picked by the control byte.
template <int L, Src S, bool Vex> uint64_t shuffle_dwords(ZoCpu *cpu, const ZoInsn *insn) {
  const ZoOperand *o = insn->ops;
  uint64_t q[L / 8];
  block_source<S, L>(q, cpu, insn, &o[1]);
  unsigned c = (unsigned)(o[2].value & 0xFF);
  for (int h = 0; h < L / 8; h += 2) {  // on quadwords in registers: no dword stores to read back
    uint64_t lo = q[h], hi = q[h + 1];
    auto pick = [lo, hi, c](int i) {
      unsigned k = (c >> (2 * i)) & 3;
      return ((k & 2 ? hi : lo) >> (32 * (k & 1))) & 0xFFFFFFFF;
    };
    q[h] = pick(0) | pick(1) << 32;
    q[h + 1] = pick(2) | pick(3) << 32;
  }
  block_result<L, Vex>(cpu, &o[0], q);
  count(insn);
  return ZO_VFAST_NEXT;
}

// The four words of a quadword rearranged: word i of the result is the word that the control
// byte's field i (two bits) names.
ZO_HOT uint64_t shuffle_four_words(uint64_t x, unsigned c) {
  auto word = [x, c](int i) { return (x >> (16 * ((c >> (2 * i)) & 3))) & 0xFFFF; };
  return word(0) | word(1) << 16 | word(2) << 32 | word(3) << 48;  // four independent picks
}

// pshuflw (High false) / pshufhw xmm1, xmm2/mem, imm: in each half the low (high) four words are
// picked by the control byte, the other quadword is copied from the source.
template <bool High, int L, Src S, bool Vex> uint64_t shuffle_words(ZoCpu *cpu, const ZoInsn *insn) {
  const ZoOperand *o = insn->ops;
  uint64_t q[L / 8];
  block_source<S, L>(q, cpu, insn, &o[1]);
  unsigned c = (unsigned)(o[2].value & 0xFF);
  for (int h = High ? 1 : 0; h < L / 8; h += 2) q[h] = shuffle_four_words(q[h], c);
  block_result<L, Vex>(cpu, &o[0], q);
  count(insn);
  return ZO_VFAST_NEXT;
}

// One half of palignr: the 32 bytes hi:lo (two quadwords each, lo at the bottom) shifted right by
// 8 * K + n bytes (n < 8), zeros coming in from the top: a whole-quadword step of K, then each
// result quadword is a funnel shift of two neighbours by the remaining bits. Written on 128-bit
// pairs so that the compiler keeps them in general registers (as two 64-bit lanes it would
// vectorise them into per-lane NEON shifts, which cost more).
template <int K> ZO_HOT void align_half(uint64_t *r, const uint64_t *hi, const uint64_t *lo, unsigned n) {
  using Pair = unsigned __int128;
  const uint64_t w[7] = {lo[0], lo[1], hi[0], hi[1], 0, 0, 0};
  unsigned s = 8 * n;
  r[0] = (uint64_t)((((Pair)w[K + 1] << 64) | w[K]) >> s);
  r[1] = (uint64_t)((((Pair)w[K + 2] << 64) | w[K + 1]) >> s);
}

// palignr: legacy xmm1, xmm2/m128, imm; VEX dst, src1, src2/mem, imm. Each half is the pair
// first source : second source shifted right by the immediate in bytes; 32 and more give zero.
// K is the immediate's whole quadwords (4 for 32 and more), fixed when the plan is built.
template <int K, int L, Src S, bool Vex> uint64_t align_bytes(ZoCpu *cpu, const ZoInsn *insn) {
  const ZoOperand *o = insn->ops;
  uint64_t a[L / 8], b[L / 8], r[L / 8];
  memcpy(a, cpu->v[o[Vex ? 1 : 0].reg].b, L);
  block_source<S, L>(b, cpu, insn, &o[Vex ? 2 : 1]);
  unsigned n = (unsigned)(o[Vex ? 3 : 2].value & 7);
  for (int h = 0; h < L / 8; h += 2) align_half<K>(r + h, a + h, b + h, n);
  block_result<L, Vex>(cpu, &o[0], r);
  count(insn);
  return ZO_VFAST_NEXT;
}

// pshufb: legacy xmm1, xmm2/m128; VEX dst, src1, indices/mem.
template <int L, Src S, bool Vex> uint64_t shuffle_bytes(ZoCpu *cpu, const ZoInsn *insn) {
  const ZoOperand *o = insn->ops;
  uint8_t a[L], idx[L], r[L];
  memcpy(a, cpu->v[o[Vex ? 1 : 0].reg].b, L);
  block_source<S, L>(idx, cpu, insn, &o[Vex ? 2 : 1]);
  for (int h = 0; h < L; h += 16) vec::shuffle_bytes_16(r + h, a + h, idx + h);
  block_result<L, Vex>(cpu, &o[0], r);
  count(insn);
  return ZO_VFAST_NEXT;
}

#undef ZO_VFAST_NEXT

}  // namespace zo::vfast
