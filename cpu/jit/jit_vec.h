// The vector translation's shared pieces: where guest vector registers live, how sources are
// loaded and results stored per 16-byte half, and the families each file emits. The low 16 bytes of
// guest vector register n live in host q(16 + n); the upper 16 (the YMM half) stay in ZoCpu. v0-v4
// are scratch: v0 and v1 the sources, v2 the result.
#pragma once
#include <Zydis/Zydis.h>

#include "jit/a64_neon.h"
#include "jit/jit.h"
#include "jit/jit_operands.h"
#include "vec_sources.h"

namespace zo::jitvec {
using namespace a64;

constexpr int V0 = 0, V1 = 1, V2 = 2, V3 = 3, V4 = 4, X0 = 0, X1 = 1, X2 = 2, X16 = 16, X17 = 17;

// ---- registers, halves and ordering -------------------------------------------------------------
inline int hv(int n) { return 16 + n; }
inline uint32_t upper_offset(int n) { return kOffV + 32u * n + 16; }
static_assert(offsetof(ZoCpu, v) % 16 == 0 && sizeof(ZoVec) == 32, "upper halves are ldr/str q aligned");
static_assert((offsetof(ZoCpu, v) + 32 * 15 + 16) / 16 < 4096, "upper halves within ldr/str q reach");

inline bool ordered() { return !jit_switches.vec_plain; }
inline bool is_vreg(const ZoOperand *o) { return o->kind == ZO_OP_REG && o->reg_class == ZO_RC_VEC && o->reg < 16; }
inline bool is_plain_gpr(const ZoOperand *o) { return o->kind == ZO_OP_REG && o->reg_class == ZO_RC_GPR && !o->high8; }
inline int halves(const ZoInsn *insn) { return insn->vex && insn->vlen == 32 ? 2 : 1; }
inline int fp_size_code(int size) { return size == 4 ? 2 : size == 8 ? 3 : 4; }
inline int decline(int *ok) { return *ok = 0; }


// A source of size bytes (4, 8 or 16) for one half in a host register: a register's low half is
// used in place; everything else lands in scratch. -1: not a vector source.
int vload(JitEmitter *e, const ZoInsn *insn, const ZoOperand *o, int size, int half, int scratch);
void vstore_mem(JitEmitter *e, const ZoInsn *insn, const ZoOperand *o, int size, int half, int reg);
// Where a half's result goes: the destination itself for the low half, scratch for the upper one.
inline int result_reg(const ZoOperand *d, int half) { return half ? V2 : hv(d->reg); }
void vstore_reg(JitEmitter *e, const ZoOperand *d, int half, int reg);
// A VEX form of 16 bytes clears the destination's upper half; a legacy one keeps it.
void finish(JitEmitter *e, const ZoInsn *insn, const ZoOperand *d);

// Unary forms read their input from the second source.
template <class Body> int unary(JitEmitter *e, const ZoInsn *insn, int *ok, Body body) {
  Sources s = ops3(insn);
  const ZoOperand *d = &insn->ops[0];
  if (!is_vreg(d)) return decline(ok);
  for (int h = 0; h < halves(insn); h++) {
    int b = vload(e, insn, s.b, 16, h, V1);
    if (b < 0) return decline(ok);
    body(V2, b, s.ctl);
    vstore_reg(e, d, h, V2);
  }
  finish(e, insn, d);
  return 0;
}

// Two sources, several instructions into V2 (V3, V4 free for the body).
template <class Body> int binary(JitEmitter *e, const ZoInsn *insn, int *ok, Body body) {
  Sources s = ops3(insn);
  const ZoOperand *d = &insn->ops[0];
  if (!is_vreg(d)) return decline(ok);
  for (int h = 0; h < halves(insn); h++) {
    int a = vload(e, insn, s.a, 16, h, V0), b = vload(e, insn, s.b, 16, h, V1);
    if (a < 0 || b < 0) return decline(ok);
    body(V2, a, b, s.ctl, h);
    vstore_reg(e, d, h, V2);
  }
  finish(e, insn, d);
  return 0;
}

// ---- families (jit_vec_float.cpp) -------------------------------------------------------------
enum class Fp { kAdd, kSub, kMul, kDiv, kMin, kMax, kSqrt };
int fp_scalar(JitEmitter *e, const ZoInsn *insn, Fp op, bool dbl, int *ok);
int min_max_packed(JitEmitter *e, const ZoInsn *insn, bool max, int *ok);
int sqrt_packed(JitEmitter *e, const ZoInsn *insn, bool dbl, int *ok);
int reciprocal(JitEmitter *e, const ZoInsn *insn, bool root, int *ok);
int horizontal(JitEmitter *e, const ZoInsn *insn, bool dbl, bool subtract, int *ok);
int dot_product(JitEmitter *e, const ZoInsn *insn, int *ok);
int compare_flags(JitEmitter *e, const ZoInsn *insn, bool dbl, uint32_t live, int *ok);
int compare_lanes(JitEmitter *e, const ZoInsn *insn, bool dbl, bool scalar, int *ok);
int convert_truncating(JitEmitter *e, const ZoInsn *insn, bool dbl, int *ok);
int convert_from_int(JitEmitter *e, const ZoInsn *insn, bool dbl, int *ok);
int convert_precision(JitEmitter *e, const ZoInsn *insn, bool to_double, int *ok);
int convert_packed_precision(JitEmitter *e, const ZoInsn *insn, bool to_double, int *ok);
int convert_dwords_to_singles(JitEmitter *e, const ZoInsn *insn, int *ok);
int truncate_singles_to_dwords(JitEmitter *e, const ZoInsn *insn, int *ok);

// ---- families (jit_vec_lanes.cpp) -------------------------------------------------------------
int shift_immediate(JitEmitter *e, const ZoInsn *insn, Lane l, int kind, int *ok);  // 0 shl, 1 shr, 2 sar
int byte_shift(JitEmitter *e, const ZoInsn *insn, bool left, int *ok);
int shuffle_dwords(JitEmitter *e, const ZoInsn *insn, int *ok);  // pshufd, vpermilps by immediate
int shuffle_singles(JitEmitter *e, const ZoInsn *insn, int *ok);
int shuffle_bytes(JitEmitter *e, const ZoInsn *insn, int *ok);
int move_halves(JitEmitter *e, const ZoInsn *insn, bool high_to_low, int *ok);
int move_mask(JitEmitter *e, const ZoInsn *insn, Lane l, int *ok);
int blend_immediate(JitEmitter *e, const ZoInsn *insn, Lane l, int *ok);
int blend_variable(JitEmitter *e, const ZoInsn *insn, Lane l, int *ok);
int pack(JitEmitter *e, const ZoInsn *insn, Lane narrow, bool unsigned_result, int *ok);
int widen(JitEmitter *e, const ZoInsn *insn, Lane from, int doublings, bool sign, int *ok);
int duplicate(JitEmitter *e, const ZoInsn *insn, int kind, int *ok);  // 0 movddup, 1 movsldup, 2 movshdup
int insert_integer(JitEmitter *e, const ZoInsn *insn, bool quad, int *ok);
int extract_integer(JitEmitter *e, const ZoInsn *insn, bool quad, int *ok);
int insert_single(JitEmitter *e, const ZoInsn *insn, int *ok);
int broadcast(JitEmitter *e, const ZoInsn *insn, Lane l, int *ok);
int extract_half(JitEmitter *e, const ZoInsn *insn, int *ok);
int insert_half(JitEmitter *e, const ZoInsn *insn, int *ok);

}  // namespace zo::jitvec
