// The integer interpreter: one decoded instruction per call, flags materialised after each.
// Dispatch is one byte load (the mnemonic's operation number) and one dense switch; the hot
// families are inline, the rare ones are calls into the other interp_*.cpp files.
#include "interp.h"

#include "interp_alu.h"
#include "interp_families.h"
#include "interp_ops.h"
#include "interp_shift.h"

namespace zo {

namespace {

inline bool has_vector_operand(const ZoInsn *insn) {
  return (insn->ops[0].kind == ZO_OP_REG && insn->ops[0].reg_class == ZO_RC_VEC) ||
         (insn->ops[1].kind == ZO_OP_REG && insn->ops[1].reg_class == ZO_RC_VEC);
}

// Everything the integer switch does not know: the vector interpreter, then x87, then a stop.
[[gnu::noinline]] uint64_t step_other(ZoCpu *cpu, const ZoInsn *insn) {
  if (!condition_tables_ready()) {  // a step before any run built the tables
    init_condition_tables();
    return step(cpu, insn);
  }
  if (zocpu_exec_vec(cpu, insn)) return cpu->rip + insn->length;
  if (zocpu_exec_x87(cpu, insn)) return cpu->rip + insn->length;
  zocpu_fatal(cpu, insn, "unsupported instruction");
}

inline uint64_t branch_target(ZoCpu *cpu, const ZoInsn *insn) {
  const ZoOperand *o0 = &insn->ops[0];
  return o0->kind == ZO_OP_IMM ? cpu->rip + o0->value : read_operand(cpu, insn, o0);
}

[[gnu::noinline]] uint64_t jump_to_host(ZoCpu *cpu, uint64_t target) {
  host_call(cpu, target, cpu->r[ZO_RSP] + 8);
  return pop(cpu);
}

inline uint64_t conditional_move(ZoCpu *cpu, const ZoInsn *insn, bool taken) {
  const ZoOperand *o0 = &insn->ops[0];
  uint64_t v = read_operand(cpu, insn, &insn->ops[1]);  // read even when not taken, as x86 does
  if (taken) write_gpr(cpu, o0, v);
  else if (o0->size == 4) cpu->r[o0->reg] = (uint32_t)cpu->r[o0->reg];
  return cpu->rip + insn->length;
}

inline void push_operand(ZoCpu *cpu, const ZoInsn *insn) {
  const ZoOperand *o0 = &insn->ops[0];
  uint64_t v = o0->kind == ZO_OP_IMM ? o0->value : read_operand(cpu, insn, o0);
  if (insn->width == 2) {
    cpu->r[ZO_RSP] -= 2;
    store(cpu->r[ZO_RSP], 2, v);
  } else {
    push(cpu, v);
  }
}

inline void pop_operand(ZoCpu *cpu, const ZoInsn *insn) {
  uint64_t v;
  if (insn->width == 2) {
    v = load(cpu->r[ZO_RSP], 2);
    cpu->r[ZO_RSP] += 2;
  } else {
    v = pop(cpu);
  }
  write_operand(cpu, insn, &insn->ops[0], v);  // a memory destination's address uses the new rsp
}

inline void move(ZoCpu *cpu, const ZoInsn *insn) {
  const ZoOperand *o0 = &insn->ops[0];
  if (o0->kind == ZO_OP_REG && o0->reg_class == ZO_RC_OTHER) return;  // segment registers
  write_operand(cpu, insn, o0, read_source(cpu, insn, &insn->ops[1], o0->size));
}

inline uint64_t byte_reverse(uint64_t v, int w) {
  switch (w) {
    case 2: return __builtin_bswap16((uint16_t)v);
    case 8: return __builtin_bswap64(v);
    default: return __builtin_bswap32((uint32_t)v);
  }
}

inline uint64_t ah(const ZoCpu *cpu) { return (cpu->r[ZO_RAX] >> 8) & 0xFF; }

}  // namespace

uint64_t step(ZoCpu *cpu, const ZoInsn *insn) {
  const uint64_t next = cpu->rip + insn->length;
  const ZoOperand *o0 = &insn->ops[0];
  uint64_t *r = cpu->r;
  switch (op_table[insn->mnemonic]) {
    case OP_OTHER:
      return step_other(cpu, insn);

    case OP_JCC:
      return condition(cpu->flags, cc_table[insn->mnemonic]) ? cpu->rip + o0->value : next;
    case OP_SETCC:
      write_operand(cpu, insn, o0, condition(cpu->flags, cc_table[insn->mnemonic]));
      return next;
    case OP_CMOVCC:
      return conditional_move(cpu, insn, condition(cpu->flags, cc_table[insn->mnemonic]));

    // The SSE movsd and cmpsd share their names with the string forms.
    case OP_MOVSD:
      if (has_vector_operand(insn)) return step_other(cpu, insn);
      string_op(cpu, insn, STR_MOVS, 4);
      return next;
    case OP_CMPSD:
      if (has_vector_operand(insn)) return step_other(cpu, insn);
      string_op(cpu, insn, STR_CMPS, 4);
      return next;
    case OP_MOVSB: string_op(cpu, insn, STR_MOVS, 1); return next;
    case OP_MOVSW: string_op(cpu, insn, STR_MOVS, 2); return next;
    case OP_MOVSQ: string_op(cpu, insn, STR_MOVS, 8); return next;
    case OP_LODSB: string_op(cpu, insn, STR_LODS, 1); return next;
    case OP_LODSW: string_op(cpu, insn, STR_LODS, 2); return next;
    case OP_LODSD: string_op(cpu, insn, STR_LODS, 4); return next;
    case OP_LODSQ: string_op(cpu, insn, STR_LODS, 8); return next;
    case OP_STOSB: string_op(cpu, insn, STR_STOS, 1); return next;
    case OP_STOSW: string_op(cpu, insn, STR_STOS, 2); return next;
    case OP_STOSD: string_op(cpu, insn, STR_STOS, 4); return next;
    case OP_STOSQ: string_op(cpu, insn, STR_STOS, 8); return next;
    case OP_CMPSB: string_op(cpu, insn, STR_CMPS, 1); return next;
    case OP_CMPSW: string_op(cpu, insn, STR_CMPS, 2); return next;
    case OP_CMPSQ: string_op(cpu, insn, STR_CMPS, 8); return next;
    case OP_SCASB: string_op(cpu, insn, STR_SCAS, 1); return next;
    case OP_SCASW: string_op(cpu, insn, STR_SCAS, 2); return next;
    case OP_SCASD: string_op(cpu, insn, STR_SCAS, 4); return next;
    case OP_SCASQ: string_op(cpu, insn, STR_SCAS, 8); return next;

    case OP_ADD: alu<ALU_ADD>(cpu, insn); return next;
    case OP_ADC: alu<ALU_ADC>(cpu, insn); return next;
    case OP_SUB: alu<ALU_SUB>(cpu, insn); return next;
    case OP_SBB: alu<ALU_SBB>(cpu, insn); return next;
    case OP_CMP: alu<ALU_CMP>(cpu, insn); return next;
    case OP_AND: alu<ALU_AND>(cpu, insn); return next;
    case OP_OR: alu<ALU_OR>(cpu, insn); return next;
    case OP_XOR: alu<ALU_XOR>(cpu, insn); return next;
    case OP_TEST: alu<ALU_TEST>(cpu, insn); return next;
    case OP_INC: unary<UNARY_INC>(cpu, insn); return next;
    case OP_DEC: unary<UNARY_DEC>(cpu, insn); return next;
    case OP_NEG: unary<UNARY_NEG>(cpu, insn); return next;
    case OP_NOT: unary<UNARY_NOT>(cpu, insn); return next;

    case OP_SHL: shift<SH_SHL>(cpu, insn); return next;
    case OP_SHR: shift<SH_SHR>(cpu, insn); return next;
    case OP_SAR: shift<SH_SAR>(cpu, insn); return next;
    case OP_ROL: shift<SH_ROL>(cpu, insn); return next;
    case OP_ROR: shift<SH_ROR>(cpu, insn); return next;
    case OP_RCL: shift<SH_RCL>(cpu, insn); return next;
    case OP_RCR: shift<SH_RCR>(cpu, insn); return next;
    case OP_SHLD: double_shift<true>(cpu, insn); return next;
    case OP_SHRD: double_shift<false>(cpu, insn); return next;

    case OP_MUL: multiply(cpu, insn, false); return next;
    case OP_IMUL: multiply(cpu, insn, true); return next;
    case OP_DIV: divide(cpu, insn, false); return next;
    case OP_IDIV: divide(cpu, insn, true); return next;

    case OP_BT: bit_test(cpu, insn, BIT_TEST); return next;
    case OP_BTS: bit_test(cpu, insn, BIT_SET); return next;
    case OP_BTR: bit_test(cpu, insn, BIT_RESET); return next;
    case OP_BTC: bit_test(cpu, insn, BIT_COMPLEMENT); return next;
    case OP_BSF: bit_scan(cpu, insn, SCAN_BSF); return next;
    case OP_BSR: bit_scan(cpu, insn, SCAN_BSR); return next;
    case OP_TZCNT: bit_scan(cpu, insn, SCAN_TZCNT); return next;
    case OP_LZCNT: bit_scan(cpu, insn, SCAN_LZCNT); return next;
    case OP_POPCNT: bit_scan(cpu, insn, SCAN_POPCNT); return next;
    case OP_ANDN: bmi(cpu, insn, BMI_ANDN); return next;
    case OP_BEXTR: bmi(cpu, insn, BMI_BEXTR); return next;
    case OP_BLSI: bmi(cpu, insn, BMI_BLSI); return next;
    case OP_BLSMSK: bmi(cpu, insn, BMI_BLSMSK); return next;
    case OP_BLSR: bmi(cpu, insn, BMI_BLSR); return next;

    case OP_XADD: xadd(cpu, insn); return next;
    case OP_XCHG: xchg(cpu, insn); return next;
    case OP_CMPXCHG: cmpxchg(cpu, insn); return next;
    case OP_CMPXCHG16B: cmpxchg16b(cpu, insn); return next;

    case OP_MOV: move(cpu, insn); return next;
    case OP_MOVZX:
      write_operand(cpu, insn, o0, read_operand(cpu, insn, &insn->ops[1]));
      return next;
    case OP_MOVSX:
    case OP_MOVSXD:
      write_operand(cpu, insn, o0,
                    (uint64_t)sign_extend(read_operand(cpu, insn, &insn->ops[1]), insn->ops[1].size));
      return next;
    case OP_MOVBE:
      write_operand(cpu, insn, o0, byte_reverse(read_operand(cpu, insn, &insn->ops[1]), o0->size));
      return next;
    case OP_BSWAP:
      write_gpr(cpu, o0, byte_reverse(r[o0->reg], o0->size == 8 ? 8 : 4));
      return next;
    case OP_LEA:
      write_gpr(cpu, o0, effective_address(cpu, insn, &insn->ops[1]));
      return next;
    case OP_CBW: write_width(&r[ZO_RAX], 2, (uint64_t)(int8_t)r[ZO_RAX]); return next;
    case OP_CWDE: r[ZO_RAX] = (uint32_t)(int16_t)r[ZO_RAX]; return next;
    case OP_CDQE: r[ZO_RAX] = (uint64_t)(int32_t)r[ZO_RAX]; return next;
    case OP_CWD: write_width(&r[ZO_RDX], 2, (r[ZO_RAX] & 0x8000) ? 0xFFFF : 0); return next;
    case OP_CDQ: r[ZO_RDX] = (r[ZO_RAX] & 0x80000000u) ? 0xFFFFFFFFu : 0; return next;
    case OP_CQO: r[ZO_RDX] = (uint64_t)((int64_t)r[ZO_RAX] >> 63); return next;

    case OP_PUSH: push_operand(cpu, insn); return next;
    case OP_POP: pop_operand(cpu, insn); return next;
    case OP_PUSHFQ: push(cpu, cpu->flags | 2); return next;
    case OP_POPFQ: cpu->flags = (pop(cpu) & 0x3F7FD5) | 2; return next;  // bit 1 always reads 1
    case OP_LEAVE:
      r[ZO_RSP] = r[ZO_RBP];
      r[ZO_RBP] = pop(cpu);
      return next;
    case OP_LAHF:
      r[ZO_RAX] = (r[ZO_RAX] & ~0xFF00ull) | (((cpu->flags & 0xD5) | 2) << 8);
      return next;
    case OP_SAHF: cpu->flags = (cpu->flags & ~0xD5ull) | (ah(cpu) & 0xD5); return next;
    case OP_CLC: cpu->flags &= ~(uint64_t)F_CF; return next;
    case OP_STC: cpu->flags |= F_CF; return next;
    case OP_CMC: cpu->flags ^= F_CF; return next;
    case OP_CLD: cpu->flags &= ~(uint64_t)F_DF; return next;
    case OP_STD: cpu->flags |= F_DF; return next;

    case OP_JMP: {
      uint64_t target = branch_target(cpu, insn);
      return zocpu_is_guest(target) ? target : jump_to_host(cpu, target);
    }
    case OP_CALL: {
      uint64_t target = branch_target(cpu, insn);
      if (!zocpu_is_guest(target)) {
        host_call(cpu, target, r[ZO_RSP]);
        return next;
      }
      push(cpu, next);
      return target;
    }
    case OP_RET: {
      uint64_t target = pop(cpu);
      if (insn->nops >= 1 && o0->kind == ZO_OP_IMM) r[ZO_RSP] += o0->value & 0xFFFF;
      return target;
    }
    case OP_LOOP: return --r[ZO_RCX] != 0 ? cpu->rip + o0->value : next;
    case OP_LOOPE: return --r[ZO_RCX] != 0 && (cpu->flags & F_ZF) ? cpu->rip + o0->value : next;
    case OP_LOOPNE: return --r[ZO_RCX] != 0 && !(cpu->flags & F_ZF) ? cpu->rip + o0->value : next;
    case OP_JRCXZ: return r[ZO_RCX] == 0 ? cpu->rip + o0->value : next;
    case OP_JECXZ: return (uint32_t)r[ZO_RCX] == 0 ? cpu->rip + o0->value : next;

    case OP_CPUID: cpuid(cpu); return next;
    case OP_RDTSC:
    case OP_RDTSCP: {
      uint64_t t = rdtsc();
      r[ZO_RAX] = (uint32_t)t;
      r[ZO_RDX] = t >> 32;
      if (insn->mnemonic == ZYDIS_MNEMONIC_RDTSCP) r[ZO_RCX] = 0;
      return next;
    }
    case OP_XGETBV:
      r[ZO_RAX] = 7;  // x87, SSE and AVX state enabled
      r[ZO_RDX] = 0;
      return next;
    case OP_MFENCE: fence_full(); return next;
    case OP_NOP: case OP_PAUSE: case OP_ENDBR64: case OP_LFENCE: case OP_SFENCE: case OP_CLFLUSH:
    case OP_CLDEMOTE: case OP_PREFETCH: case OP_PREFETCHNTA: case OP_PREFETCHT0: case OP_PREFETCHT1:
    case OP_PREFETCHT2: case OP_PREFETCHW:
      return next;
    case OP_INT3: return trap(cpu, insn);

    default:
      return step_other(cpu, insn);
  }
}

}  // namespace zo
