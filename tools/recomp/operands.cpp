// Operand expressions shared by every template, and the small mnemonic classifications.
#include <Zydis/Zydis.h>

#include <algorithm>

#include "translate.h"

namespace recomp {

const char *const kFlush =
    "memcpy(c->r, r, sizeof(r)); c->flags = rc_flags(fk, fa, fb, fr, fz, fcf, c->flags); fk = FK_CPU;";

uint64_t mask_of(int w) { return w >= 8 ? ~0ull : (1ull << (8 * w)) - 1; }

static bool is_gpr(const ZoOperand &op) { return op.kind == ZO_OP_REG && op.reg_class == ZO_RC_GPR; }

std::string address_of(const Entry &e, const ZoOperand &op, bool *stack) {
  if (stack) *stack = false;
  if (op.kind != ZO_OP_MEM && op.kind != ZO_OP_ADDR) return "";
  if (op.segment != ZO_SEG_NONE) return "";
  if (op.base == ZO_BASE_RIP)
    return str("(B + 0x%llxull)", (unsigned long long)(e.off + e.insn.length + op.value));
  std::string s = str("(0x%llxull", (unsigned long long)op.value);
  if (op.base != ZO_REG_NONE) s += str(" + r[%d]", op.base);
  if (op.index != ZO_REG_NONE) s += str(" + r[%d] * %d", op.index, op.scale);
  if (stack) *stack = op.base == ZO_RSP && op.index == ZO_REG_NONE;
  return s + ")";
}

std::string read_op(const Entry &e, const ZoOperand &op, int width) {
  switch (op.kind) {
    case ZO_OP_IMM:
      return str("0x%llxull", (unsigned long long)(op.value & mask_of(width)));
    case ZO_OP_MEM: {
      bool stack;
      std::string a = address_of(e, op, &stack);
      if (a.empty()) return "";
      return str("%s(%s, %d)", stack ? "rc_lds" : "rc_ld", a.c_str(), op.size);
    }
    case ZO_OP_REG:
      if (!is_gpr(op)) return "";
      if (op.high8) return str("((r[%d] >> 8) & 0xff)", op.reg);
      if (op.size == 8) return str("r[%d]", op.reg);
      return str("(r[%d] & 0x%llxull)", op.reg, (unsigned long long)mask_of(op.size));
    default:
      return "";
  }
}

std::string write_op(const Entry &e, const ZoOperand &op, const std::string &value) {
  if (value.empty()) return "";
  if (op.kind == ZO_OP_MEM) {
    bool stack;
    std::string a = address_of(e, op, &stack);
    if (a.empty()) return "";
    return str("%s(%s, %d, (%s));", stack ? "rc_sts" : "rc_st", a.c_str(), op.size, value.c_str());
  }
  if (!is_gpr(op)) return "";
  const int d = op.reg;
  if (op.high8) return str("r[%d] = (r[%d] & ~0xff00ull) | (((%s) & 0xff) << 8);", d, d, value.c_str());
  switch (op.size) {
    case 8: return str("r[%d] = (%s);", d, value.c_str());
    case 4: return str("r[%d] = (uint32_t)(%s);", d, value.c_str());
    case 2: return str("r[%d] = (r[%d] & ~0xffffull) | ((%s) & 0xffff);", d, d, value.c_str());
    case 1: return str("r[%d] = (r[%d] & ~0xffull) | ((%s) & 0xff);", d, d, value.c_str());
    default: return "";
  }
}

int condition_of(uint16_t m) {
  switch (m) {
    case ZYDIS_MNEMONIC_JO: case ZYDIS_MNEMONIC_SETO: case ZYDIS_MNEMONIC_CMOVO: return 0;
    case ZYDIS_MNEMONIC_JNO: case ZYDIS_MNEMONIC_SETNO: case ZYDIS_MNEMONIC_CMOVNO: return 1;
    case ZYDIS_MNEMONIC_JB: case ZYDIS_MNEMONIC_SETB: case ZYDIS_MNEMONIC_CMOVB: return 2;
    case ZYDIS_MNEMONIC_JNB: case ZYDIS_MNEMONIC_SETNB: case ZYDIS_MNEMONIC_CMOVNB: return 3;
    case ZYDIS_MNEMONIC_JZ: case ZYDIS_MNEMONIC_SETZ: case ZYDIS_MNEMONIC_CMOVZ: return 4;
    case ZYDIS_MNEMONIC_JNZ: case ZYDIS_MNEMONIC_SETNZ: case ZYDIS_MNEMONIC_CMOVNZ: return 5;
    case ZYDIS_MNEMONIC_JBE: case ZYDIS_MNEMONIC_SETBE: case ZYDIS_MNEMONIC_CMOVBE: return 6;
    case ZYDIS_MNEMONIC_JNBE: case ZYDIS_MNEMONIC_SETNBE: case ZYDIS_MNEMONIC_CMOVNBE: return 7;
    case ZYDIS_MNEMONIC_JS: case ZYDIS_MNEMONIC_SETS: case ZYDIS_MNEMONIC_CMOVS: return 8;
    case ZYDIS_MNEMONIC_JNS: case ZYDIS_MNEMONIC_SETNS: case ZYDIS_MNEMONIC_CMOVNS: return 9;
    case ZYDIS_MNEMONIC_JP: case ZYDIS_MNEMONIC_SETP: case ZYDIS_MNEMONIC_CMOVP: return 10;
    case ZYDIS_MNEMONIC_JNP: case ZYDIS_MNEMONIC_SETNP: case ZYDIS_MNEMONIC_CMOVNP: return 11;
    case ZYDIS_MNEMONIC_JL: case ZYDIS_MNEMONIC_SETL: case ZYDIS_MNEMONIC_CMOVL: return 12;
    case ZYDIS_MNEMONIC_JNL: case ZYDIS_MNEMONIC_SETNL: case ZYDIS_MNEMONIC_CMOVNL: return 13;
    case ZYDIS_MNEMONIC_JLE: case ZYDIS_MNEMONIC_SETLE: case ZYDIS_MNEMONIC_CMOVLE: return 14;
    case ZYDIS_MNEMONIC_JNLE: case ZYDIS_MNEMONIC_SETNLE: case ZYDIS_MNEMONIC_CMOVNLE: return 15;
    default: return -1;
  }
}

bool is_string_insn(const Entry &e) {
  switch (e.insn.mnemonic) {
    case ZYDIS_MNEMONIC_MOVSB: case ZYDIS_MNEMONIC_MOVSW: case ZYDIS_MNEMONIC_MOVSQ:
    case ZYDIS_MNEMONIC_STOSB: case ZYDIS_MNEMONIC_STOSW: case ZYDIS_MNEMONIC_STOSD: case ZYDIS_MNEMONIC_STOSQ:
    case ZYDIS_MNEMONIC_LODSB: case ZYDIS_MNEMONIC_LODSW: case ZYDIS_MNEMONIC_LODSD: case ZYDIS_MNEMONIC_LODSQ:
    case ZYDIS_MNEMONIC_CMPSB: case ZYDIS_MNEMONIC_CMPSW: case ZYDIS_MNEMONIC_CMPSQ:
    case ZYDIS_MNEMONIC_SCASB: case ZYDIS_MNEMONIC_SCASW: case ZYDIS_MNEMONIC_SCASD: case ZYDIS_MNEMONIC_SCASQ:
      return true;
    case ZYDIS_MNEMONIC_MOVSD: case ZYDIS_MNEMONIC_CMPSD:  // the SSE forms name registers
      return e.insn.nops == 0;
    default:
      return false;
  }
}

// Branches on which a decoder may report an F2/F3 prefix that the processor ignores (repz ret,
// bnd jmp): they are translated as the plain branch.
bool is_branch(uint16_t m) {
  if (m == ZYDIS_MNEMONIC_JMP || m == ZYDIS_MNEMONIC_CALL || m == ZYDIS_MNEMONIC_RET) return true;
  return condition_of(m) >= 0 && zocpu_mnemonic_name(m)[0] == 'j';
}

// Instructions whose decoded flag masks do not show that they read every arithmetic flag.
static bool reads_all_flags(uint16_t m) {
  switch (m) {
    case 0: case ZYDIS_MNEMONIC_HLT: case ZYDIS_MNEMONIC_INT: case ZYDIS_MNEMONIC_INT1: case ZYDIS_MNEMONIC_INT3:
    case ZYDIS_MNEMONIC_LAHF: case ZYDIS_MNEMONIC_PUSHF: case ZYDIS_MNEMONIC_PUSHFD: case ZYDIS_MNEMONIC_PUSHFQ:
    case ZYDIS_MNEMONIC_SYSCALL: case ZYDIS_MNEMONIC_UD2:
      return true;
    default:
      return false;
  }
}

bool flags_dead_after(const Function &fn, const Entry &e) {
  uint16_t pending = e.insn.flags_written & 0x8d5;
  if (!pending || e.insn.ends) return false;
  uint64_t next = e.off + e.insn.length;
  for (int k = 0; k < 16; k++) {
    auto it = std::lower_bound(fn.list.begin(), fn.list.end(), next,
                               [](const Entry &x, uint64_t off) { return x.off < off; });
    if (it == fn.list.end() || it->off != next) return false;  // the C leaves for code it does not hold
    const ZoInsn &i = it->insn;
    if (reads_all_flags(i.mnemonic) || (i.flags_read & pending)) return false;
    pending &= (uint16_t)~i.flags_written;
    if (!pending) return true;
    if (i.ends) return false;  // a branch, call or return: the flags may be read past it
    next += i.length;
  }
  return false;
}

}  // namespace recomp
