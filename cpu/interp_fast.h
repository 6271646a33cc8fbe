// Handlers specialised for one instruction form each: the operand kinds, the width and whether
// the flags are wanted are fixed when a block's plan is built, so the handler does only the work
// (no kind, width or size switches). Flags are skipped only where the plan proved them dead.
#pragma once
#include <string.h>

#include "interp_access.h"
#include "interp_alu.h"
#include "interp_flags.h"
#include "interp_shift.h"
#include "interp.h"
#include "memory.h"

namespace zo::fast {

// Where a source operand comes from: a general register (not AH-BH), an immediate, or memory
// addressed as base + disp, base + index * scale + disp, or anything else (rip, segment, ...).
enum Src { S_REG, S_IMM, S_MB, S_MBI, S_MG };

#define ZO_FAST_NEXT (cpu->rip + insn->length)

inline Src memory_form(const ZoOperand *o) {
  if (o->segment != ZO_SEG_NONE || o->base >= 16) return S_MG;  // rip-relative, no base, FS/GS
  return o->index < 16 ? S_MBI : S_MB;
}

template <Src S>
ZO_HOT uint64_t mem_address(const ZoCpu *cpu, const ZoInsn *insn, const ZoOperand *op) {
  if (S == S_MB) return op->value + cpu->r[op->base];
  if (S == S_MBI) return op->value + cpu->r[op->base] + cpu->r[op->index] * op->scale;
  return address_of(cpu, insn, op);
}

// W-byte guest accesses under the ordering discipline with the width fixed: an aligned access
// is one acquire load or release store, a misaligned one a byte copy with its barrier.
template <int W>
ZO_HOT uint64_t guest_load(uint64_t a) {
  if (__builtin_expect((a & (W - 1)) != 0, 0)) {
    uint64_t t = 0;
    memcpy(&t, (const void *)a, W);
    fence_load_load();
    return t;
  }
  if (W == 1) return load_acquire_1(a);
  if (W == 2) return load_acquire_2(a);
  if (W == 4) return load_acquire_4(a);
  return load_acquire_8(a);
}
template <int W>
ZO_HOT void guest_store(uint64_t a, uint64_t v) {
  if (__builtin_expect((a & (W - 1)) != 0, 0)) {
    fence_full();
    memcpy((void *)a, &v, W);
    return;
  }
  if (W == 1) store_release_1(a, v);
  else if (W == 2) store_release_2(a, v);
  else if (W == 4) store_release_4(a, v);
  else store_release_8(a, v);
}

// The value of a W-byte source operand.
template <Src S, int W>
ZO_HOT uint64_t source(const ZoCpu *cpu, const ZoInsn *insn, const ZoOperand *op) {
  if (S == S_REG) return cpu->r[op->reg] & kMaskOf<W>;
  if (S == S_IMM) return op->value & kMaskOf<W>;
  return guest_load<W>(mem_address<S>(cpu, insn, op));
}

// Two-operand arithmetic into a general register of 1 (not AH-BH), 2, 4 or 8 bytes.
template <AluKind K, int W, Src S, bool Flags>
uint64_t alu_reg(ZoCpu *cpu, const ZoInsn *insn) {
  constexpr bool writes = K != ALU_CMP && K != ALU_TEST;
  const ZoOperand *o0 = &insn->ops[0];
  uint64_t b = source<S, W>(cpu, insn, &insn->ops[1]);
  bool cin = (K == ALU_ADC || K == ALU_SBB) && (cpu->flags & F_CF);
  uint64_t a = cpu->r[o0->reg] & kMaskOf<W>;
  uint64_t r = alu_compute<K>(a, b, cin) & kMaskOf<W>;
  if (writes) put_gpr_w<W>(cpu, o0, r);
  if (Flags) alu_flags<K>(cpu, a, b, r, W, cin);
  return ZO_FAST_NEXT;
}

// Two-operand arithmetic into W bytes of memory addressed as A (not locked: those are fenced and
// go to the generic handler), the address computed once for the load and the store.
template <AluKind K, int W, Src S, Src A, bool Flags>
uint64_t alu_mem(ZoCpu *cpu, const ZoInsn *insn) {
  constexpr bool writes = K != ALU_CMP && K != ALU_TEST;
  uint64_t b = source<S, W>(cpu, insn, &insn->ops[1]);  // a register or an immediate
  uint64_t addr = mem_address<A>(cpu, insn, &insn->ops[0]);
  bool cin = (K == ALU_ADC || K == ALU_SBB) && (cpu->flags & F_CF);
  uint64_t a = guest_load<W>(addr);
  uint64_t r = alu_compute<K>(a, b, cin) & kMaskOf<W>;
  if (writes) guest_store<W>(addr, r);
  if (Flags) alu_flags<K>(cpu, a, b, r, W, cin);
  return ZO_FAST_NEXT;
}

template <bool Inc, int W, bool Flags>
uint64_t inc_dec_reg(ZoCpu *cpu, const ZoInsn *insn) {
  const ZoOperand *o0 = &insn->ops[0];
  uint64_t a = cpu->r[o0->reg] & kMaskOf<W>;
  uint64_t r = (Inc ? a + 1 : a - 1) & kMaskOf<W>;
  put_gpr_w<W>(cpu, o0, r);
  if (Flags) {
    constexpr uint64_t s = 1ull << (8 * W - 1);
    uint64_t of = (Inc ? r == s : a == s) ? F_OF : 0;
    set_flags(cpu, F_ARITH & ~F_CF, ((a ^ r) & F_AF) | result_flags(r, W) | of);
  }
  return ZO_FAST_NEXT;
}

// shl, shr, sar of a 4- or 8-byte register by an immediate whose masked count is not 0.
template <ShiftKind K, int W, bool Flags>
uint64_t shift_reg_imm(ZoCpu *cpu, const ZoInsn *insn) {
  constexpr int bits = 8 * W;
  constexpr uint64_t m = kMaskOf<W>;
  const ZoOperand *o0 = &insn->ops[0];
  unsigned n = insn->nops < 2 ? 1 : (unsigned)(insn->ops[1].value & (bits - 1));
  uint64_t v = cpu->r[o0->reg] & m, r, cf, of;
  if (K == SH_SHL) {
    r = (v << n) & m;
    cf = (v >> (bits - n)) & 1;
    of = cf ^ (r >> (bits - 1));
  } else if (K == SH_SHR) {
    r = v >> n;
    cf = (v >> (n - 1)) & 1;
    of = v >> (bits - 1);
  } else {
    int64_t sv = W == 8 ? (int64_t)v : (int64_t)(int32_t)v;
    r = (uint64_t)(sv >> n) & m;
    cf = (uint64_t)(sv >> (n - 1)) & 1;
    of = 0;
  }
  put_gpr_w<W>(cpu, o0, r);
  if (Flags) set_flags(cpu, F_ARITH & ~F_AF, cf | (of << 11) | result_flags(r, W));
  return ZO_FAST_NEXT;
}

// rol, ror of a 4- or 8-byte register by an immediate whose masked count is not 0, flags not wanted.
template <ShiftKind K, int W>
uint64_t rotate_reg_imm(ZoCpu *cpu, const ZoInsn *insn) {
  constexpr int bits = 8 * W;
  const ZoOperand *o0 = &insn->ops[0];
  unsigned n = insn->nops < 2 ? 1 : (unsigned)(insn->ops[1].value & (bits - 1));
  uint64_t v = cpu->r[o0->reg] & kMaskOf<W>;
  uint64_t r = K == SH_ROL ? v << n | v >> (bits - n) : v >> n | v << (bits - n);
  put_gpr_w<W>(cpu, o0, r & kMaskOf<W>);
  return ZO_FAST_NEXT;
}

template <int W, Src S>
uint64_t mov_to_reg(ZoCpu *cpu, const ZoInsn *insn) {
  put_gpr_w<W>(cpu, &insn->ops[0], source<S, W>(cpu, insn, &insn->ops[1]));
  return ZO_FAST_NEXT;
}

// A store of W bytes from a register (not AH-BH) or an immediate to memory addressed as A.
template <int W, Src S, Src A>
uint64_t mov_to_mem(ZoCpu *cpu, const ZoInsn *insn) {
  uint64_t v = source<S, W>(cpu, insn, &insn->ops[1]);
  guest_store<W>(mem_address<A>(cpu, insn, &insn->ops[0]), v);
  return ZO_FAST_NEXT;
}

// movzx into a 4- or 8-byte register (both clear everything above the source).
template <int SW, Src S>
uint64_t movzx_reg(ZoCpu *cpu, const ZoInsn *insn) {
  cpu->r[insn->ops[0].reg] = source<S, SW>(cpu, insn, &insn->ops[1]);
  return ZO_FAST_NEXT;
}
inline uint64_t movzx_high8(ZoCpu *cpu, const ZoInsn *insn) {
  cpu->r[insn->ops[0].reg] = (cpu->r[insn->ops[1].reg] >> 8) & 0xFF;
  return ZO_FAST_NEXT;
}

// movsx / movsxd from SW bytes into a W-byte register.
template <int W, int SW, Src S>
uint64_t movsx_reg(ZoCpu *cpu, const ZoInsn *insn) {
  uint64_t v = source<S, SW>(cpu, insn, &insn->ops[1]);
  constexpr int shift = 64 - 8 * SW;
  put_gpr_w<W>(cpu, &insn->ops[0], (uint64_t)((int64_t)(v << shift) >> shift));
  return ZO_FAST_NEXT;
}

template <int W, Src A>
uint64_t lea_reg(ZoCpu *cpu, const ZoInsn *insn) {
  put_gpr_w<W>(cpu, &insn->ops[0], mem_address<A>(cpu, insn, &insn->ops[1]));
  return ZO_FAST_NEXT;
}

inline uint64_t push_reg(ZoCpu *cpu, const ZoInsn *insn) {
  push(cpu, cpu->r[insn->ops[0].reg]);  // read first: push rsp stores the old value
  return ZO_FAST_NEXT;
}
inline uint64_t pop_reg(ZoCpu *cpu, const ZoInsn *insn) {
  uint64_t v = pop(cpu);
  cpu->r[insn->ops[0].reg] = v;  // pop rsp keeps the loaded value
  return ZO_FAST_NEXT;
}

// Condition cc on a materialised flags word, with the flag tests fixed at compile time.
template <unsigned CC>
ZO_HOT bool holds(uint64_t f) {
  bool cf = f & F_CF, pf = f & F_PF, zf = f & F_ZF, sf = f & F_SF, of = f & F_OF;
  return condition_slow(cf, pf, zf, sf, of, CC);
}

template <unsigned CC>
uint64_t jcc(ZoCpu *cpu, const ZoInsn *insn) {
  return holds<CC>(cpu->flags) ? cpu->rip + insn->ops[0].value : ZO_FAST_NEXT;
}

}  // namespace zo::fast
