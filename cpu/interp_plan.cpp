// A block's plan: the handler of each instruction chosen once, from its form (operand kinds and
// width) and from whether the flags it writes are read before the block overwrites them. The run
// loop calls the first entry; each entry runs its instruction and jumps to the next entry, so
// nothing about the form is re-examined and the block runs without returning to the loop.
#include <Zydis/Zydis.h>

#include "decode.h"
#include "interp.h"
#include "interp_fast.h"
#include "interp_ops.h"
#include "interp_vec_plan.h"

namespace zo {

using namespace fast;

namespace {

// ---- flags read and overwritten ------------------------------------------------------------

struct FlagUse {
  uint16_t reads;   // flags whose incoming values the instruction may observe
  uint16_t writes;  // flags it may change (decides whether they are wanted)
  uint16_t kills;   // flags it overwrites on every execution
};

constexpr uint16_t kArith = F_ARITH;

uint16_t condition_reads(unsigned cc) {
  static const uint16_t by_base[8] = {F_OF, F_CF, F_ZF, F_CF | F_ZF, F_SF, F_PF, F_SF | F_OF, F_ZF | F_SF | F_OF};
  return by_base[(cc >> 1) & 7];
}

bool shift_count_is_constant_nonzero(const ZoInsn *insn) {
  if (insn->nops < 2) return true;  // the by-one encoding
  const ZoOperand *c = &insn->ops[1];
  return c->kind == ZO_OP_IMM && (c->value & (insn->ops[0].size == 8 ? 63 : 31)) != 0;
}

// Anything not listed may observe every flag and is assumed to keep them all: only the families
// whose flag behaviour is plain in the interpreter take part in the analysis.
FlagUse flag_use(const ZoInsn *insn) {
  switch (vfast::flag_effect(insn)) {
    case vfast::FE_NONE: return {0, 0, 0};
    case vfast::FE_WRITES_ARITH: return {0, kArith, kArith};
    default: break;
  }
  switch (op_table[insn->mnemonic]) {
    case OP_ADD: case OP_SUB: case OP_CMP: case OP_AND: case OP_OR: case OP_XOR: case OP_TEST: case OP_NEG:
      return {0, kArith, kArith};
    case OP_ADC: case OP_SBB:
      return {F_CF, kArith, kArith};
    case OP_INC: case OP_DEC:
      return {0, kArith & ~F_CF, kArith & ~F_CF};
    case OP_SHL: case OP_SHR: case OP_SAR:
      if (shift_count_is_constant_nonzero(insn)) return {0, kArith & ~F_AF, kArith & ~F_AF};
      return {0, kArith & ~F_AF, 0};  // a count of 0 leaves the flags as they were
    case OP_JCC: case OP_SETCC: case OP_CMOVCC:
      return {condition_reads(cc_table[insn->mnemonic]), 0, 0};
    case OP_MOV: case OP_MOVZX: case OP_MOVSX: case OP_MOVSXD: case OP_LEA: case OP_PUSH: case OP_POP:
    case OP_NOT: case OP_BSWAP: case OP_NOP: case OP_ENDBR64:
      return {0, 0, 0};
    default:
      return {kArith, kArith, 0};
  }
}

// ---- operand forms --------------------------------------------------------------------------

bool plain_gpr(const ZoOperand *o) { return o->kind == ZO_OP_REG && o->reg_class == ZO_RC_GPR && !o->high8; }
bool plain_gpr_of(const ZoOperand *o, int size) { return plain_gpr(o) && o->size == size; }

// The source kind of a W-byte operand, or false when the form is not one of the fast kinds.
bool source_form(const ZoOperand *o, int w, Src *s) {
  if (plain_gpr_of(o, w)) *s = S_REG;
  else if (o->kind == ZO_OP_IMM) *s = S_IMM;
  else if (o->kind == ZO_OP_MEM && o->size == w) *s = memory_form(o);
  else return false;
  return true;
}

// Instantiates the handler template for the runtime source kind s (S) or memory form a (A).
#define ZO_BY_SRC(s, ...)                                                           \
  switch (s) {                                                                      \
    case S_REG: { constexpr Src S = S_REG; return Out::template of<__VA_ARGS__>(); } \
    case S_IMM: { constexpr Src S = S_IMM; return Out::template of<__VA_ARGS__>(); } \
    case S_MB: { constexpr Src S = S_MB; return Out::template of<__VA_ARGS__>(); }   \
    case S_MBI: { constexpr Src S = S_MBI; return Out::template of<__VA_ARGS__>(); } \
    default: { constexpr Src S = S_MG; return Out::template of<__VA_ARGS__>(); }     \
  }
#define ZO_BY_MEM(s, ...)                                                           \
  switch (s) {                                                                      \
    case S_MB: { constexpr Src A = S_MB; return Out::template of<__VA_ARGS__>(); }   \
    case S_MBI: { constexpr Src A = S_MBI; return Out::template of<__VA_ARGS__>(); } \
    default: { constexpr Src A = S_MG; return Out::template of<__VA_ARGS__>(); }     \
  }

template <AluKind K, int W, bool F, class Out>
typename Out::T alu_of(Src s) { ZO_BY_SRC(s, alu_reg<K, W, S, F>) }

template <AluKind K, int W, bool F, Src S, class Out>
typename Out::T alu_mem_of(Src a) { ZO_BY_MEM(a, alu_mem<K, W, S, A, F>) }

// Register destinations take every source kind; memory destinations a register or an immediate.
template <AluKind K, int W, bool F, class Out>
typename Out::T alu_of(bool to_memory, Src s, Src a) {
  if (!to_memory) return alu_of<K, W, F, Out>(s);
  return s == S_REG ? alu_mem_of<K, W, F, S_REG, Out>(a) : alu_mem_of<K, W, F, S_IMM, Out>(a);
}

template <AluKind K, class Out>
typename Out::T alu_of(int w, bool f, bool to_memory, Src s, Src a) {
  switch (w) {
    case 1: return f ? alu_of<K, 1, true, Out>(to_memory, s, a) : alu_of<K, 1, false, Out>(to_memory, s, a);
    case 2: return f ? alu_of<K, 2, true, Out>(to_memory, s, a) : alu_of<K, 2, false, Out>(to_memory, s, a);
    case 4: return f ? alu_of<K, 4, true, Out>(to_memory, s, a) : alu_of<K, 4, false, Out>(to_memory, s, a);
    default: return f ? alu_of<K, 8, true, Out>(to_memory, s, a) : alu_of<K, 8, false, Out>(to_memory, s, a);
  }
}

template <class Out>
typename Out::T alu_handler(const ZoInsn *insn, AluKind k, bool f) {
  const ZoOperand *o0 = &insn->ops[0];
  int w = o0->size;
  bool to_memory = o0->kind == ZO_OP_MEM;
  Src s, a = to_memory ? memory_form(o0) : S_MG;
  if (insn->nops < 2 || (w != 1 && w != 2 && w != 4 && w != 8) || !(to_memory || plain_gpr(o0)) ||
      !source_form(&insn->ops[1], w, &s) || (to_memory && s != S_REG && s != S_IMM))
    return nullptr;
  switch (k) {
    case ALU_ADD: return alu_of<ALU_ADD, Out>(w, f, to_memory, s, a);
    case ALU_ADC: return alu_of<ALU_ADC, Out>(w, f, to_memory, s, a);
    case ALU_SUB: return alu_of<ALU_SUB, Out>(w, f, to_memory, s, a);
    case ALU_SBB: return alu_of<ALU_SBB, Out>(w, f, to_memory, s, a);
    case ALU_CMP: return alu_of<ALU_CMP, Out>(w, f, to_memory, s, a);
    case ALU_AND: return alu_of<ALU_AND, Out>(w, f, to_memory, s, a);
    case ALU_OR: return alu_of<ALU_OR, Out>(w, f, to_memory, s, a);
    case ALU_XOR: return alu_of<ALU_XOR, Out>(w, f, to_memory, s, a);
    default: return alu_of<ALU_TEST, Out>(w, f, to_memory, s, a);
  }
}

bool wide_plain_gpr(const ZoOperand *o) { return plain_gpr(o) && (o->size == 4 || o->size == 8); }

template <class Out>
typename Out::T inc_dec_handler(const ZoInsn *insn, bool inc, bool f) {
  if (!wide_plain_gpr(&insn->ops[0])) return nullptr;
  bool wide = insn->ops[0].size == 8;
  if (inc)
    return wide ? (f ? Out::template of<inc_dec_reg<true, 8, true>>() : Out::template of<inc_dec_reg<true, 8, false>>())
                : (f ? Out::template of<inc_dec_reg<true, 4, true>>() : Out::template of<inc_dec_reg<true, 4, false>>());
  return wide ? (f ? Out::template of<inc_dec_reg<false, 8, true>>() : Out::template of<inc_dec_reg<false, 8, false>>())
              : (f ? Out::template of<inc_dec_reg<false, 4, true>>() : Out::template of<inc_dec_reg<false, 4, false>>());
}

template <ShiftKind K, class Out>
typename Out::T shift_of(bool wide, bool f) {
  return wide ? (f ? Out::template of<shift_reg_imm<K, 8, true>>() : Out::template of<shift_reg_imm<K, 8, false>>())
              : (f ? Out::template of<shift_reg_imm<K, 4, true>>() : Out::template of<shift_reg_imm<K, 4, false>>());
}

template <class Out>
typename Out::T shift_handler(const ZoInsn *insn, ShiftKind k, bool f) {
  if (!wide_plain_gpr(&insn->ops[0]) || !shift_count_is_constant_nonzero(insn)) return nullptr;
  bool wide = insn->ops[0].size == 8;
  switch (k) {
    case SH_SHL: return shift_of<SH_SHL, Out>(wide, f);
    case SH_SHR: return shift_of<SH_SHR, Out>(wide, f);
    default: return shift_of<SH_SAR, Out>(wide, f);
  }
}

// Rotates by a constant: only when their flags are not wanted (the generic handler sets them).
template <class Out>
typename Out::T rotate_handler(const ZoInsn *insn, ShiftKind k, bool f) {
  if (f || !wide_plain_gpr(&insn->ops[0]) || !shift_count_is_constant_nonzero(insn)) return nullptr;
  bool wide = insn->ops[0].size == 8;
  if (k == SH_ROL) return wide ? Out::template of<rotate_reg_imm<SH_ROL, 8>>() : Out::template of<rotate_reg_imm<SH_ROL, 4>>();
  return wide ? Out::template of<rotate_reg_imm<SH_ROR, 8>>() : Out::template of<rotate_reg_imm<SH_ROR, 4>>();
}

template <int W, class Out>
typename Out::T mov_to_reg_of(Src s) { ZO_BY_SRC(s, mov_to_reg<W, S>) }
template <int W, Src S, class Out>
typename Out::T mov_to_mem_of(Src a) { ZO_BY_MEM(a, mov_to_mem<W, S, A>) }
template <int W, class Out>
typename Out::T mov_to_mem_of(Src s, Src a) { return s == S_REG ? mov_to_mem_of<W, S_REG, Out>(a) : mov_to_mem_of<W, S_IMM, Out>(a); }

template <class Out>
typename Out::T mov_handler(const ZoInsn *insn) {
  const ZoOperand *o0 = &insn->ops[0], *o1 = &insn->ops[1];
  int w = o0->size;
  Src s;
  if (wide_plain_gpr(o0)) {
    if (!source_form(o1, w, &s)) return nullptr;
    return w == 4 ? mov_to_reg_of<4, Out>(s) : mov_to_reg_of<8, Out>(s);
  }
  if (o0->kind != ZO_OP_MEM || !source_form(o1, w, &s) || (s != S_REG && s != S_IMM)) return nullptr;
  Src a = memory_form(o0);
  switch (w) {
    case 1: return mov_to_mem_of<1, Out>(s, a);
    case 2: return mov_to_mem_of<2, Out>(s, a);
    case 4: return mov_to_mem_of<4, Out>(s, a);
    case 8: return mov_to_mem_of<8, Out>(s, a);
    default: return nullptr;
  }
}

template <int SW, class Out>
typename Out::T movzx_of(Src s) { ZO_BY_SRC(s, movzx_reg<SW, S>) }

template <class Out>
typename Out::T movzx_handler(const ZoInsn *insn) {
  const ZoOperand *o1 = &insn->ops[1];
  if (!wide_plain_gpr(&insn->ops[0]) || (o1->size != 1 && o1->size != 2)) return nullptr;
  if (o1->kind == ZO_OP_REG && o1->reg_class == ZO_RC_GPR && o1->high8) return Out::template of<movzx_high8>();
  Src s;
  if (!source_form(o1, o1->size, &s) || s == S_IMM) return nullptr;
  return o1->size == 1 ? movzx_of<1, Out>(s) : movzx_of<2, Out>(s);
}

template <int W, int SW, class Out>
typename Out::T movsx_of(Src s) { ZO_BY_SRC(s, movsx_reg<W, SW, S>) }
template <int W, class Out>
typename Out::T movsx_of(int sw, Src s) {
  switch (sw) {
    case 1: return movsx_of<W, 1, Out>(s);
    case 2: return movsx_of<W, 2, Out>(s);
    default: return movsx_of<W, 4, Out>(s);
  }
}

template <class Out>
typename Out::T movsx_handler(const ZoInsn *insn) {
  const ZoOperand *o0 = &insn->ops[0], *o1 = &insn->ops[1];
  Src s;
  if (!wide_plain_gpr(o0) || o1->size < 1 || o1->size > 4 || o1->size == 3 || !source_form(o1, o1->size, &s) ||
      s == S_IMM)
    return nullptr;
  return o0->size == 4 ? movsx_of<4, Out>(o1->size, s) : movsx_of<8, Out>(o1->size, s);
}

template <int W, class Out>
typename Out::T lea_of(Src a) { ZO_BY_MEM(a, lea_reg<W, A>) }

template <class Out>
typename Out::T lea_handler(const ZoInsn *insn) {
  const ZoOperand *o0 = &insn->ops[0], *o1 = &insn->ops[1];
  if (!wide_plain_gpr(o0) || o1->kind != ZO_OP_ADDR) return nullptr;
  return o0->size == 4 ? lea_of<4, Out>(memory_form(o1)) : lea_of<8, Out>(memory_form(o1));
}

template <class Out>
typename Out::T jcc_handler(unsigned cc) {
  switch (cc & 15) {
#define ZO_JCC_CASE(n) case n: return Out::template of<jcc<n>>();
    ZO_JCC_CASE(0) ZO_JCC_CASE(1) ZO_JCC_CASE(2) ZO_JCC_CASE(3) ZO_JCC_CASE(4) ZO_JCC_CASE(5) ZO_JCC_CASE(6)
    ZO_JCC_CASE(7) ZO_JCC_CASE(8) ZO_JCC_CASE(9) ZO_JCC_CASE(10) ZO_JCC_CASE(11) ZO_JCC_CASE(12) ZO_JCC_CASE(13)
    ZO_JCC_CASE(14)
#undef ZO_JCC_CASE
    default: return Out::template of<jcc<15>>();
  }
}

bool is_fenced(const ZoInsn *insn) {
  if (insn->lock) return true;
  return insn->mnemonic == ZYDIS_MNEMONIC_XCHG && (insn->ops[0].kind == ZO_OP_MEM || insn->ops[1].kind == ZO_OP_MEM);
}

// Locked instructions and xchg with memory: a full barrier on each side.
uint64_t fenced(ZoCpu *cpu, const ZoInsn *insn) {
  fence_full();
  uint64_t next = step(cpu, insn);
  fence_full();
  return next;
}

uint64_t generic(ZoCpu *cpu, const ZoInsn *insn) { return step(cpu, insn); }

template <class Out>
typename Out::T specialised(const ZoInsn *insn, bool f) {
  switch (op_table[insn->mnemonic]) {
    case OP_ADD: return alu_handler<Out>(insn, ALU_ADD, f);
    case OP_ADC: return alu_handler<Out>(insn, ALU_ADC, f);
    case OP_SUB: return alu_handler<Out>(insn, ALU_SUB, f);
    case OP_SBB: return alu_handler<Out>(insn, ALU_SBB, f);
    case OP_CMP: return alu_handler<Out>(insn, ALU_CMP, f);
    case OP_AND: return alu_handler<Out>(insn, ALU_AND, f);
    case OP_OR: return alu_handler<Out>(insn, ALU_OR, f);
    case OP_XOR: return alu_handler<Out>(insn, ALU_XOR, f);
    case OP_TEST: return alu_handler<Out>(insn, ALU_TEST, f);
    case OP_INC: return inc_dec_handler<Out>(insn, true, f);
    case OP_DEC: return inc_dec_handler<Out>(insn, false, f);
    case OP_SHL: return shift_handler<Out>(insn, SH_SHL, f);
    case OP_SHR: return shift_handler<Out>(insn, SH_SHR, f);
    case OP_SAR: return shift_handler<Out>(insn, SH_SAR, f);
    case OP_ROL: return rotate_handler<Out>(insn, SH_ROL, f);
    case OP_ROR: return rotate_handler<Out>(insn, SH_ROR, f);
    case OP_MOV: return mov_handler<Out>(insn);
    case OP_MOVZX: return movzx_handler<Out>(insn);
    case OP_MOVSX: case OP_MOVSXD: return movsx_handler<Out>(insn);
    case OP_LEA: return lea_handler<Out>(insn);
    case OP_PUSH: return plain_gpr_of(&insn->ops[0], 8) && insn->width == 8 ? Out::template of<push_reg>() : nullptr;
    case OP_POP: return plain_gpr_of(&insn->ops[0], 8) && insn->width == 8 ? Out::template of<pop_reg>() : nullptr;
    case OP_JCC: return insn->ops[0].kind == ZO_OP_IMM ? jcc_handler<Out>(cc_table[insn->mnemonic]) : nullptr;
    default: return vfast::vector_handler<Out>(insn, f);
  }
}

// ---- how a plan calls its handlers ---------------------------------------------------------------

// Every instruction but a block's last continues at the next one (the decoder ends a block at each
// control transfer), so its plan entry runs it, moves rip on and jumps straight to the next entry's
// handler. rip travels in a register: the store is not a load-add-store chain through memory.
template <StepHandler H>
[[gnu::flatten]] uint64_t then_next_entry(ZoCpu *cpu, const ZoInsn *insn, const uintptr_t *plan, uint64_t rip) {
  H(cpu, insn);  // its result is rip + length
  rip += insn->length;
  cpu->rip = rip;
  return ((PlanHandler)__atomic_load_n(plan + 1, __ATOMIC_RELAXED))(cpu, insn + 1, plan + 1, rip);
}
// The last entry returns the address the block continues at.
template <StepHandler H>
[[gnu::flatten]] uint64_t last_entry(ZoCpu *cpu, const ZoInsn *insn, const uintptr_t *, uint64_t) {
  return H(cpu, insn);
}

struct AsStep {
  using T = StepHandler;
  template <StepHandler H> static T of() { return H; }
};
struct AsInnerEntry {
  using T = PlanHandler;
  template <StepHandler H> static T of() { return then_next_entry<H>; }
};
struct AsLastEntry {
  using T = PlanHandler;
  template <StepHandler H> static T of() { return last_entry<H>; }
};

template <class Out>
typename Out::T handler_for(const ZoInsn *insn, bool flags_wanted) {
  if (is_fenced(insn)) return Out::template of<fenced>();
  if (auto h = specialised<Out>(insn, flags_wanted)) return h;
  return Out::template of<generic>();
}

}  // namespace

StepHandler select_handler(const ZoInsn *insn, bool flags_wanted) {
  if (is_fenced(insn)) return fenced;
  if (StepHandler h = specialised<AsStep>(insn, flags_wanted)) return h;
  return step_handlers[insn->mnemonic];
}

PlanHandler plan_entry(const ZoInsn *insn, bool flags_wanted, bool last) {
  return last ? handler_for<AsLastEntry>(insn, flags_wanted) : handler_for<AsInnerEntry>(insn, flags_wanted);
}

void block_flags_wanted(const ZoBlock *block, bool *wanted) {
  uint16_t live = kArith;  // everything is observable after the block
  for (uint32_t i = block->count; i-- > 0;) {
    FlagUse use = flag_use(&block->insns[i]);
    wanted[i] = (use.writes & live) != 0;
    live = (uint16_t)((live & ~use.kills) | use.reads);
  }
}

void build_plan(const ZoBlock *block) {
  uintptr_t *plan = block_plan(block);
  uint64_t end = block->start;
  for (uint32_t i = 0; i < block->count; i++) end += block->insns[i].length;
  __atomic_store_n(&plan[block->count], end, __ATOMIC_RELAXED);
  bool wanted[ZO_BLOCK_MAX_INSNS];
  block_flags_wanted(block, wanted);
  uintptr_t first = 0;
  for (uint32_t i = block->count; i-- > 0;) {
    const ZoInsn *insn = &block->insns[i];
    auto h = (uintptr_t)(i + 1 == block->count ? handler_for<AsLastEntry>(insn, wanted[i])
                                                : handler_for<AsInnerEntry>(insn, wanted[i]));
    if (i) __atomic_store_n(&plan[i], h, __ATOMIC_RELAXED);
    else first = h;
  }
  __atomic_store_n(&plan[0], first, __ATOMIC_RELEASE);  // the plan is complete once its first entry is
}

}  // namespace zo
