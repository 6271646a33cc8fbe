// The integer interpreter: one decoded instruction per call, flags materialised after each.
// Dispatch is one load from a per-mnemonic table of handlers and one indirect jump; each
// handler is a small function of its own (a light prologue), the hot families inline into it,
// the rare ones are calls into the other interp_*.cpp files.
#include "interp.h"

#include <array>

#include "interp_alu.h"
#include "interp_families.h"
#include "interp_ops.h"
#include "interp_shift.h"
#include "interp_vec.h"

namespace zo {

namespace {

// Declared ahead of its definition because all_other needs its address to fill the table at
// compile time.
uint64_t step_other(ZoCpu *cpu, const ZoInsn *insn);

// Being constexpr, this lets the constinit table below hold valid handlers before any startup code
// runs, so a step taken by a static initialiser never meets a null entry.
constexpr std::array<StepHandler, kMnemonicCount> all_other() {
  std::array<StepHandler, kMnemonicCount> t{};
  for (StepHandler &h : t) h = step_other;
  return t;
}

}  // namespace

// Until the tables are built every mnemonic goes to step_other, which builds them first.
constinit std::array<StepHandler, kMnemonicCount> step_handlers = all_other();

namespace {

// Every handler shares the StepHandler signature and returns the address to continue at; a handler
// that wrote cpu->rip itself would upset the caller, which stores the result.
#define ZO_HANDLER(name) uint64_t h_##name(ZoCpu *cpu, const ZoInsn *insn)
// Works only where cpu and insn are in scope, and relies on cpu->rip still holding the address of
// the instruction being executed, not of the one after it.
#define ZO_NEXT (cpu->rip + insn->length)

// Everything the integer interpreter does not know: the vector interpreter, then x87, then a stop.
uint64_t step_other(ZoCpu *cpu, const ZoInsn *insn) {
  if (!condition_tables_ready()) {  // a step before any run built the tables
    init_condition_tables();
    // Dispatches again through the table, because the mnemonic may have its own handler now. If
    // its entry is still step_other, the readiness test no longer holds and control goes on to the
    // interpreters below.
    return step(cpu, insn);
  }
  // Each interpreter returns true once it has executed the instruction, so the first that accepts
  // it ends the search. zocpu_fatal must not return, as no next address follows it.
  if (zocpu_exec_vec(cpu, insn)) return ZO_NEXT;
  if (zocpu_exec_x87(cpu, insn)) return ZO_NEXT;
  zocpu_fatal(cpu, insn, "unsupported instruction");
}

// The condition is looked up by mnemonic, which lets one handler serve all the conditions of its
// family.
inline bool holds(const ZoCpu *cpu, const ZoInsn *insn) { return condition(cpu->flags, cc_table[insn->mnemonic]); }

// The branch value counts from the start of the instruction, so it must already include the
// length. A 2-byte jump at 0x1000 with an encoded displacement of 0x10 needs the value 0x12 to
// reach 0x1012.
ZO_HANDLER(jcc) { return holds(cpu, insn) ? cpu->rip + insn->ops[0].value : ZO_NEXT; }
ZO_HANDLER(setcc) {
  write_op(cpu, insn, &insn->ops[0], holds(cpu, insn));
  return ZO_NEXT;
}
ZO_HANDLER(cmovcc) {
  const ZoOperand *o0 = &insn->ops[0];
  uint64_t v = read_op(cpu, insn, &insn->ops[1]);  // read even when not taken, as x86 does
  // A 32-bit cmov clears the upper half of its destination even when the condition fails:
  // 0x100000005 becomes 5. The 16-bit and 64-bit forms leave the register untouched in that case.
  if (holds(cpu, insn)) put_gpr(cpu, o0, v);
  else if (o0->size == 4) cpu->r[o0->reg] = (uint32_t)cpu->r[o0->reg];
  return ZO_NEXT;
}

// ---- families -------------------------------------------------------------------------------

template <void (*F)(ZoCpu *, const ZoInsn *)>
uint64_t then_next(ZoCpu *cpu, const ZoInsn *insn) {
  // F is a template argument rather than a stored pointer, so the compiler can inline the family's
  // code into this handler.
  F(cpu, insn);
  return ZO_NEXT;
}

template <StringKind K, int E>
uint64_t string_handler(ZoCpu *cpu, const ZoInsn *insn) {
  // Kind K and element size E, in bytes, are compile-time constants here, which leaves one table
  // entry per string mnemonic and no lookup at run time.
  string_op(cpu, insn, K, E);
  return ZO_NEXT;
}

// Both operands are tested because a vector load has its register first while a store has it
// second.
inline bool has_vector_operand(const ZoInsn *insn) {
  return (insn->ops[0].kind == ZO_OP_REG && insn->ops[0].reg_class == ZO_RC_VEC) ||
         (insn->ops[1].kind == ZO_OP_REG && insn->ops[1].reg_class == ZO_RC_VEC);
}

// The SSE movsd and cmpsd share their names with the string forms.
template <StringKind K>
uint64_t string_or_vector(ZoCpu *cpu, const ZoInsn *insn) {
  if (has_vector_operand(insn)) return step_other(cpu, insn);
  // The doubleword string forms have no vector register operand, so reaching this line fixes the
  // element size at 4 bytes.
  string_op(cpu, insn, K, 4);
  return ZO_NEXT;
}

// These wrappers turn a kind passed at run time into a template argument, giving the two-parameter
// shape that then_next accepts. S selects the signed form.
template <BitTestKind K> void bit_test_of(ZoCpu *cpu, const ZoInsn *insn) { bit_test(cpu, insn, K); }
template <BitScanKind K> void bit_scan_of(ZoCpu *cpu, const ZoInsn *insn) { bit_scan(cpu, insn, K); }
template <BmiKind K> void bmi_of(ZoCpu *cpu, const ZoInsn *insn) { bmi(cpu, insn, K); }
template <bool S> void multiply_of(ZoCpu *cpu, const ZoInsn *insn) { multiply(cpu, insn, S); }
template <bool S> void divide_of(ZoCpu *cpu, const ZoInsn *insn) { divide(cpu, insn, S); }

// ---- moves --------------------------------------------------------------------------------------

inline uint64_t byte_reverse(uint64_t v, int w) {
  switch (w) {
    // The narrowing cast drops the bits above the word before the swap, so 0x1234 gives 0x3412
    // whatever lies above it.
    case 2: return __builtin_bswap16((uint16_t)v);
    case 8: return __builtin_bswap64(v);
    default: return __builtin_bswap32((uint32_t)v);
  }
}

ZO_HANDLER(mov) {
  const ZoOperand *o0 = &insn->ops[0];
  bool reg = o0->kind == ZO_OP_REG && o0->reg_class == ZO_RC_GPR;
  // The two common widths use constant masks. The 8-bit and 16-bit forms go to put_gpr further
  // down, because they must merge with the old register value and may name a high byte such as ah.
  if (__builtin_expect(reg && o0->size == 4, 1)) put_gpr_w<4>(cpu, o0, read_src_w<4>(cpu, insn, &insn->ops[1]));
  else if (__builtin_expect(reg && o0->size == 8, 1)) put_gpr_w<8>(cpu, o0, read_src_w<8>(cpu, insn, &insn->ops[1]));
  else if (reg)
    put_gpr(cpu, o0, read_src(cpu, insn, &insn->ops[1], o0->size));
  else if (!(o0->kind == ZO_OP_REG && o0->reg_class == ZO_RC_OTHER))  // segment registers: no effect
    write_op(cpu, insn, o0, read_src(cpu, insn, &insn->ops[1], o0->size));
  return ZO_NEXT;
}
ZO_HANDLER(movzx) {
  const ZoOperand *o0 = &insn->ops[0];
  uint64_t v = read_op(cpu, insn, &insn->ops[1]);
  // read_op has masked the value to the source size, so storing the whole register also gives the
  // cleared upper half that a 32-bit write requires. A 16-bit destination has to keep its upper 48
  // bits and therefore merges through put_gpr.
  if (__builtin_expect(o0->size >= 4, 1)) cpu->r[o0->reg] = v;  // already zero-extended
  else put_gpr(cpu, o0, v);
  return ZO_NEXT;
}
ZO_HANDLER(movsx) {
  // Extension starts from the source size and put_gpr then cuts to the destination size: byte 0x80
  // becomes 0xFFFFFFFFFFFFFF80, and a 32-bit destination receives 0xFFFFFF80 with its upper half
  // clear. movsxd uses this handler too.
  put_gpr(cpu, &insn->ops[0], (uint64_t)sign_extend(read_op(cpu, insn, &insn->ops[1]), insn->ops[1].size));
  return ZO_NEXT;
}
ZO_HANDLER(movbe) {
  // Either side may be the memory operand, hence the general read and write; the width comes from
  // the destination.
  write_op(cpu, insn, &insn->ops[0], byte_reverse(read_op(cpu, insn, &insn->ops[1]), insn->ops[0].size));
  return ZO_NEXT;
}
ZO_HANDLER(bswap) {
  const ZoOperand *o0 = &insn->ops[0];
  put_gpr(cpu, o0, byte_reverse(cpu->r[o0->reg], o0->size == 8 ? 8 : 4));
  return ZO_NEXT;
}
ZO_HANDLER(lea) {
  const ZoOperand *o0 = &insn->ops[0];
  // Only the address is computed; memory is not touched, so an unmapped address does no harm here.
  uint64_t a = address_of(cpu, insn, &insn->ops[1]);
  if (__builtin_expect(o0->size == 8, 1)) cpu->r[o0->reg] = a;
  else put_gpr(cpu, o0, a);
  return ZO_NEXT;
}
ZO_HANDLER(cbw) { write_width(&cpu->r[ZO_RAX], 2, (uint64_t)(int8_t)cpu->r[ZO_RAX]); return ZO_NEXT; }
// The inner cast extends the sign and the outer one clears the upper half of rax: ax 0x8000 gives
// rax 0xFFFF8000.
ZO_HANDLER(cwde) { cpu->r[ZO_RAX] = (uint32_t)(int16_t)cpu->r[ZO_RAX]; return ZO_NEXT; }
ZO_HANDLER(cdqe) { cpu->r[ZO_RAX] = (uint64_t)(int32_t)cpu->r[ZO_RAX]; return ZO_NEXT; }
ZO_HANDLER(cwd) { write_width(&cpu->r[ZO_RDX], 2, (cpu->r[ZO_RAX] & 0x8000) ? 0xFFFF : 0); return ZO_NEXT; }
// Assigning the whole register clears the upper half of rdx, as a 32-bit write must, whereas cwd
// above replaces only dx.
ZO_HANDLER(cdq) { cpu->r[ZO_RDX] = (cpu->r[ZO_RAX] & 0x80000000u) ? 0xFFFFFFFFu : 0; return ZO_NEXT; }
ZO_HANDLER(cqo) { cpu->r[ZO_RDX] = (uint64_t)((int64_t)cpu->r[ZO_RAX] >> 63); return ZO_NEXT; }

// ---- stack and flags ------------------------------------------------------------------------------

ZO_HANDLER(push) {
  const ZoOperand *o0 = &insn->ops[0];
  // The operand is read before rsp moves, so push rsp stores the old rsp and a memory operand
  // based on rsp uses the old address.
  uint64_t v = o0->kind == ZO_OP_IMM ? o0->value : read_op(cpu, insn, o0);  // immediates sign-extended
  if (insn->width == 2) {
    cpu->r[ZO_RSP] -= 2;
    store(cpu->r[ZO_RSP], 2, v);
  } else {
    push(cpu, v);
  }
  return ZO_NEXT;
}
ZO_HANDLER(pop) {
  uint64_t v;
  if (insn->width == 2) {
    v = load(cpu->r[ZO_RSP], 2);
    cpu->r[ZO_RSP] += 2;
  } else {
    v = pop(cpu);
  }
  // Writing last also makes pop rsp right: the loaded value replaces the already incremented rsp.
  write_op(cpu, insn, &insn->ops[0], v);  // a memory destination's address uses the new rsp
  return ZO_NEXT;
}
// User code runs with interrupts enabled and cannot change IF or IOPL: popf keeps both, and the
// flags image always shows IF. Bit 1 always reads 1.
constexpr uint64_t kPopfWritable = F_ARITH | F_TF | F_DF | 0x4000 /* NT */ | 0x40000 /* AC */ | 0x200000 /* ID */;
inline uint64_t pushed_flags(const ZoCpu *cpu) { return cpu->flags | F_IF | 2; }
inline void pop_flags(ZoCpu *cpu, uint64_t v, uint64_t writable) {
  // Writable bits come from v, IOPL from the old flags, and IF and bit 1 are forced on; other bits
  // are dropped. Popping 0 over flags 0x246 therefore leaves 0x202.
  cpu->flags = (v & writable) | (cpu->flags & ~writable & 0x3000 /* IOPL */) | F_IF | 2;
}
ZO_HANDLER(pushfq) { push(cpu, pushed_flags(cpu)); return ZO_NEXT; }
ZO_HANDLER(popfq) { pop_flags(cpu, pop(cpu), kPopfWritable); return ZO_NEXT; }
// The 16-bit forms (0x66) move the low word; popfw leaves the flags above bit 15 as they are.
ZO_HANDLER(pushfw) {
  cpu->r[ZO_RSP] -= 2;
  store(cpu->r[ZO_RSP], 2, pushed_flags(cpu));
  return ZO_NEXT;
}
ZO_HANDLER(popfw) {
  uint64_t v = load(cpu->r[ZO_RSP], 2);
  cpu->r[ZO_RSP] += 2;
  // The old upper bits are merged into v and also marked writable, otherwise pop_flags would drop
  // those outside its usual mask. Popping 1 over flags 0x40246 gives 0x40203: AC survives, CF is
  // set and ZF and PF are cleared.
  pop_flags(cpu, v | (cpu->flags & ~0xFFFFull), kPopfWritable | ~0xFFFFull);
  return ZO_NEXT;
}
ZO_HANDLER(leave) {
  // rsp must take rbp first, since the saved rbp lies at the address rbp holds.
  cpu->r[ZO_RSP] = cpu->r[ZO_RBP];
  if (__builtin_expect(insn->width == 2, 0)) {  // 66 c9: pops bp, the rest of rbp stays
    write_width(&cpu->r[ZO_RBP], 2, load(cpu->r[ZO_RSP], 2));
    cpu->r[ZO_RSP] += 2;
  } else {
    cpu->r[ZO_RBP] = pop(cpu);
  }
  return ZO_NEXT;
}
ZO_HANDLER(lahf) {
  // 0xD5 selects SF, ZF, AF, PF and CF, and bit 1 is set as in the flags image. Flags 0x246 put
  // 0x46 in ah; al and the upper bits of rax stay.
  cpu->r[ZO_RAX] = (cpu->r[ZO_RAX] & ~0xFF00ull) | (((cpu->flags & 0xD5) | 2) << 8);
  return ZO_NEXT;
}
ZO_HANDLER(sahf) {
  // Only those five flags are replaced, so OF, DF and the rest keep their values.
  cpu->flags = (cpu->flags & ~0xD5ull) | ((cpu->r[ZO_RAX] >> 8) & 0xD5);
  return ZO_NEXT;
}
// The cast comes before the complement so that the mask has ones in its upper 32 bits and clears
// nothing but CF.
ZO_HANDLER(clc) { cpu->flags &= ~(uint64_t)F_CF; return ZO_NEXT; }
ZO_HANDLER(stc) { cpu->flags |= F_CF; return ZO_NEXT; }
ZO_HANDLER(cmc) { cpu->flags ^= F_CF; return ZO_NEXT; }
ZO_HANDLER(cld) { cpu->flags &= ~(uint64_t)F_DF; return ZO_NEXT; }
ZO_HANDLER(std) { cpu->flags |= F_DF; return ZO_NEXT; }

// ---- control transfers -----------------------------------------------------------------------

inline uint64_t branch_target(ZoCpu *cpu, const ZoInsn *insn) {
  const ZoOperand *o0 = &insn->ops[0];
  // An immediate is relative to the start of the instruction, while a register or memory operand
  // holds the absolute target. Callers use this before pushing, so an operand based on rsp sees
  // the old rsp.
  return o0->kind == ZO_OP_IMM ? cpu->rip + o0->value : read_op(cpu, insn, o0);
}

// A jump out of guest code is a tail call of a host function: call it, then return for it.
[[gnu::noinline]] uint64_t jump_to_host(ZoCpu *cpu, uint64_t target) {
  // After a jump the guest's return address is still at rsp, so the stack arguments begin 8 bytes
  // higher. The pop then consumes that address and continues there.
  host_call(cpu, target, cpu->r[ZO_RSP] + 8);
  return pop(cpu);
}

ZO_HANDLER(jmp) {
  uint64_t target = branch_target(cpu, insn);
  return __builtin_expect(zocpu_is_guest(target), 1) ? target : jump_to_host(cpu, target);
}
ZO_HANDLER(call) {
  uint64_t target = branch_target(cpu, insn);
  if (__builtin_expect(!zocpu_is_guest(target), 0)) {
    // No return address has been pushed on this path, so the stack arguments begin at rsp itself
    // and rsp needs no adjustment afterwards.
    host_call(cpu, target, cpu->r[ZO_RSP]);  // the host function returns straight here
    return ZO_NEXT;
  }
  push(cpu, ZO_NEXT);
  return target;
}
ZO_HANDLER(ret) {
  uint64_t target = pop(cpu);
  // The argument bytes are released after the return address is popped: ret 0x10 raises rsp by 24
  // in all. The mask treats the count as unsigned, so 0x8000 cannot move rsp downwards.
  if (insn->nops >= 1 && insn->ops[0].kind == ZO_OP_IMM) cpu->r[ZO_RSP] += insn->ops[0].value & 0xFFFF;
  return target;
}
// The loop count: rcx, or with 0x67 ecx (whose write clears the upper half). True while not 0.
inline bool count_down(ZoCpu *cpu, const ZoInsn *insn) {
  // The decrement comes before the test, so a count of 0 wraps to the largest value and the loop
  // continues, as on x86. No flags change.
  uint64_t c = cpu->r[ZO_RCX] - 1;
  if (__builtin_expect(insn->addr32, 0)) c = (uint32_t)c;
  cpu->r[ZO_RCX] = c;
  return c != 0;
}
ZO_HANDLER(loop) { return count_down(cpu, insn) ? cpu->rip + insn->ops[0].value : ZO_NEXT; }
ZO_HANDLER(loope) {
  // count_down stands on the left of && so that the count drops even when ZF ends the loop;
  // swapping the two would skip the decrement.
  return count_down(cpu, insn) && (cpu->flags & F_ZF) ? cpu->rip + insn->ops[0].value : ZO_NEXT;
}
ZO_HANDLER(loopne) {
  return count_down(cpu, insn) && !(cpu->flags & F_ZF) ? cpu->rip + insn->ops[0].value : ZO_NEXT;
}
ZO_HANDLER(jrcxz) { return cpu->r[ZO_RCX] == 0 ? cpu->rip + insn->ops[0].value : ZO_NEXT; }
// Looks only at ecx, so it branches for rcx 0x100000000 where jrcxz does not. Neither form changes
// the count.
ZO_HANDLER(jecxz) { return (uint32_t)cpu->r[ZO_RCX] == 0 ? cpu->rip + insn->ops[0].value : ZO_NEXT; }

// ---- system ------------------------------------------------------------------------------------

ZO_HANDLER(cpuid) { cpuid(cpu); return ZO_NEXT; }
template <bool P>
uint64_t rdtsc_handler(ZoCpu *cpu, const ZoInsn *insn) {
  uint64_t t = rdtsc();
  // The counter is split into eax and edx, and both assignments clear the upper halves of their
  // registers.
  cpu->r[ZO_RAX] = (uint32_t)t;
  cpu->r[ZO_RDX] = t >> 32;
  if (P) cpu->r[ZO_RCX] = 0;  // rdtscp's processor number
  return ZO_NEXT;
}
ZO_HANDLER(xgetbv) {
  cpu->r[ZO_RAX] = 7;  // x87, SSE and AVX state enabled
  cpu->r[ZO_RDX] = 0;
  return ZO_NEXT;
}
ZO_HANDLER(mfence) { fence_full(); return ZO_NEXT; }
ZO_HANDLER(nop) { return ZO_NEXT; }
ZO_HANDLER(int3) { return trap(cpu, insn); }

// The handler of every operation number (OP_OTHER: the vector and x87 interpreters).
constexpr std::array<StepHandler, OP_COUNT> make_op_handlers() {
  std::array<StepHandler, OP_COUNT> t{};
  // Operation numbers without an entry below keep step_other, so a newly added one falls through
  // to the vector and x87 interpreters and then to the fatal stop.
  for (StepHandler &h : t) h = step_other;
  t[OP_JCC] = h_jcc;
  t[OP_SETCC] = h_setcc;
  t[OP_CMOVCC] = h_cmovcc;
  t[OP_ADD] = then_next<alu<ALU_ADD>>;
  t[OP_ADC] = then_next<alu<ALU_ADC>>;
  t[OP_SUB] = then_next<alu<ALU_SUB>>;
  t[OP_SBB] = then_next<alu<ALU_SBB>>;
  t[OP_CMP] = then_next<alu<ALU_CMP>>;
  t[OP_AND] = then_next<alu<ALU_AND>>;
  t[OP_OR] = then_next<alu<ALU_OR>>;
  t[OP_XOR] = then_next<alu<ALU_XOR>>;
  t[OP_TEST] = then_next<alu<ALU_TEST>>;
  t[OP_INC] = then_next<unary<UNARY_INC>>;
  t[OP_DEC] = then_next<unary<UNARY_DEC>>;
  t[OP_NEG] = then_next<unary<UNARY_NEG>>;
  t[OP_NOT] = then_next<unary<UNARY_NOT>>;
  t[OP_SHL] = then_next<shift<SH_SHL>>;
  t[OP_SHR] = then_next<shift<SH_SHR>>;
  t[OP_SAR] = then_next<shift<SH_SAR>>;
  t[OP_ROL] = then_next<shift<SH_ROL>>;
  t[OP_ROR] = then_next<shift<SH_ROR>>;
  t[OP_RCL] = then_next<shift<SH_RCL>>;
  t[OP_RCR] = then_next<shift<SH_RCR>>;
  t[OP_SHLD] = then_next<double_shift<true>>;
  t[OP_SHRD] = then_next<double_shift<false>>;
  t[OP_MUL] = then_next<multiply_of<false>>;
  t[OP_IMUL] = then_next<multiply_of<true>>;
  t[OP_DIV] = then_next<divide_of<false>>;
  t[OP_IDIV] = then_next<divide_of<true>>;
  t[OP_BT] = then_next<bit_test_of<BIT_TEST>>;
  t[OP_BTS] = then_next<bit_test_of<BIT_SET>>;
  t[OP_BTR] = then_next<bit_test_of<BIT_RESET>>;
  t[OP_BTC] = then_next<bit_test_of<BIT_COMPLEMENT>>;
  t[OP_BSF] = then_next<bit_scan_of<SCAN_BSF>>;
  t[OP_BSR] = then_next<bit_scan_of<SCAN_BSR>>;
  t[OP_TZCNT] = then_next<bit_scan_of<SCAN_TZCNT>>;
  t[OP_LZCNT] = then_next<bit_scan_of<SCAN_LZCNT>>;
  t[OP_POPCNT] = then_next<bit_scan_of<SCAN_POPCNT>>;
  t[OP_ANDN] = then_next<bmi_of<BMI_ANDN>>;
  t[OP_BEXTR] = then_next<bmi_of<BMI_BEXTR>>;
  t[OP_BLSI] = then_next<bmi_of<BMI_BLSI>>;
  t[OP_BLSMSK] = then_next<bmi_of<BMI_BLSMSK>>;
  t[OP_BLSR] = then_next<bmi_of<BMI_BLSR>>;
  t[OP_XADD] = then_next<xadd>;
  t[OP_XCHG] = then_next<xchg>;
  t[OP_CMPXCHG] = then_next<cmpxchg>;
  t[OP_CMPXCHG8B] = then_next<cmpxchg8b>;
  t[OP_CMPXCHG16B] = then_next<cmpxchg16b>;
  t[OP_MOV] = h_mov;
  t[OP_MOVZX] = h_movzx;
  t[OP_MOVSX] = h_movsx;
  t[OP_MOVSXD] = h_movsx;
  t[OP_MOVBE] = h_movbe;
  t[OP_BSWAP] = h_bswap;
  t[OP_LEA] = h_lea;
  t[OP_CBW] = h_cbw;
  t[OP_CWDE] = h_cwde;
  t[OP_CDQE] = h_cdqe;
  t[OP_CWD] = h_cwd;
  t[OP_CDQ] = h_cdq;
  t[OP_CQO] = h_cqo;
  t[OP_PUSH] = h_push;
  t[OP_POP] = h_pop;
  t[OP_PUSHFQ] = h_pushfq;
  t[OP_POPFQ] = h_popfq;
  t[OP_PUSHF] = h_pushfw;
  t[OP_POPF] = h_popfw;
  t[OP_LEAVE] = h_leave;
  t[OP_LAHF] = h_lahf;
  t[OP_SAHF] = h_sahf;
  t[OP_CLC] = h_clc;
  t[OP_STC] = h_stc;
  t[OP_CMC] = h_cmc;
  t[OP_CLD] = h_cld;
  t[OP_STD] = h_std;
  t[OP_JMP] = h_jmp;
  t[OP_CALL] = h_call;
  t[OP_RET] = h_ret;
  t[OP_LOOP] = h_loop;
  t[OP_LOOPE] = h_loope;
  t[OP_LOOPNE] = h_loopne;
  t[OP_JRCXZ] = h_jrcxz;
  t[OP_JECXZ] = h_jecxz;
  t[OP_CPUID] = h_cpuid;
  t[OP_RDTSC] = rdtsc_handler<false>;
  t[OP_RDTSCP] = rdtsc_handler<true>;
  t[OP_XGETBV] = h_xgetbv;
  t[OP_MFENCE] = h_mfence;
  // These leave registers, flags and memory alone. Their operands are not even read, so a prefetch
  // of an unmapped address cannot fault.
  for (Op op : {OP_NOP, OP_PAUSE, OP_ENDBR64, OP_LFENCE, OP_SFENCE, OP_CLFLUSH, OP_CLDEMOTE, OP_PREFETCH,
                OP_PREFETCHNTA, OP_PREFETCHT0, OP_PREFETCHT1, OP_PREFETCHT2, OP_PREFETCHW})
    t[op] = h_nop;
  t[OP_INT3] = h_int3;
  t[OP_MOVSB] = string_handler<STR_MOVS, 1>;
  t[OP_MOVSW] = string_handler<STR_MOVS, 2>;
  // Only movsd and cmpsd need the operand check; the other string mnemonics go straight to
  // string_handler.
  t[OP_MOVSD] = string_or_vector<STR_MOVS>;
  t[OP_MOVSQ] = string_handler<STR_MOVS, 8>;
  t[OP_LODSB] = string_handler<STR_LODS, 1>;
  t[OP_LODSW] = string_handler<STR_LODS, 2>;
  t[OP_LODSD] = string_handler<STR_LODS, 4>;
  t[OP_LODSQ] = string_handler<STR_LODS, 8>;
  t[OP_STOSB] = string_handler<STR_STOS, 1>;
  t[OP_STOSW] = string_handler<STR_STOS, 2>;
  t[OP_STOSD] = string_handler<STR_STOS, 4>;
  t[OP_STOSQ] = string_handler<STR_STOS, 8>;
  t[OP_CMPSB] = string_handler<STR_CMPS, 1>;
  t[OP_CMPSW] = string_handler<STR_CMPS, 2>;
  t[OP_CMPSD] = string_or_vector<STR_CMPS>;
  t[OP_CMPSQ] = string_handler<STR_CMPS, 8>;
  t[OP_SCASB] = string_handler<STR_SCAS, 1>;
  t[OP_SCASW] = string_handler<STR_SCAS, 2>;
  t[OP_SCASD] = string_handler<STR_SCAS, 4>;
  t[OP_SCASQ] = string_handler<STR_SCAS, 8>;
  return t;
}
// Evaluated at compile time, so it is complete before install_handlers can run.
constexpr std::array<StepHandler, OP_COUNT> kOpHandlers = make_op_handlers();

}  // namespace

// Needs op_table to be filled first, since it maps each mnemonic to its operation number. Folding
// the two lookups into step_handlers here is what leaves step with a single load.
void install_handlers() {
  for (uint32_t m = 0; m < kMnemonicCount; m++) step_handlers[m] = kOpHandlers[op_table[m]];
  // Must follow the loop, which would otherwise overwrite the entries that the vector side
  // installs.
  vec::install_step_handlers(step_handlers.data(), kMnemonicCount, step_other);
}

}  // namespace zo
