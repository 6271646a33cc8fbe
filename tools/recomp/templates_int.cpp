// The C of the general-purpose integer instructions. The results, flags included once they are
// materialised, are the interpreter's.
#include <Zydis/Zydis.h>

#include "translate.h"

namespace recomp {

namespace {

const char *const kPending = "rc_flags(fk, fa, fb, fr, fz, fcf, c->flags)";

bool is_gpr(const ZoOperand &op) { return op.kind == ZO_OP_REG && op.reg_class == ZO_RC_GPR; }
bool plain_gpr(const ZoOperand &op) { return is_gpr(op) && !op.high8; }
bool is_cl(const ZoOperand &op) { return plain_gpr(op) && op.reg == ZO_RCX && op.size == 1; }

const char *signed_type(int w) {
  switch (w) {
    case 1: return "int8_t";
    case 2: return "int16_t";
    case 4: return "int32_t";
    default: return "int64_t";
  }
}

unsigned long long M(int w) { return (unsigned long long)mask_of(w); }

int64_t sext(uint64_t v, int w) {
  return w >= 8 ? (int64_t)v : (int64_t)(v << (64 - 8 * w)) >> (64 - 8 * w);
}

// Operand 0 read as `a` and the statement that writes `v` back to it.
struct Dest {
  std::string read, write;
};

bool dest_of(const Entry &e, const ZoOperand &op, int w, Dest &d) {
  if (op.kind == ZO_OP_MEM) {
    bool stack;
    std::string a = address_of(e, op, &stack);
    if (a.empty()) return false;
    d.read = str("const uint64_t ea = %s; const uint64_t a = %s(ea, %d); ", a.c_str(), stack ? "rc_lds" : "rc_ld", w);
    d.write = str("%s(ea, %d, v);", stack ? "rc_sts" : "rc_st", w);
    return true;
  }
  std::string v = read_op(e, op, w);
  if (v.empty()) return false;
  d.read = str("const uint64_t a = %s; ", v.c_str());
  d.write = write_op(e, op, "v");
  return !d.write.empty();
}

// The step call used where a template must leave one case to the library (divide errors).
std::string step_call(const Entry &e) {
  return str("/* %s */ { %s c->rip = B + 0x%llxull; const uint64_t n = rc->step(c); memcpy(r, c->r, sizeof(r)); "
             "if (n != B + 0x%llxull) { dn = n; goto L_dispatch; } }",
             zocpu_mnemonic_name(e.insn.mnemonic), kFlush, (unsigned long long)e.off,
             (unsigned long long)(e.off + e.insn.length));
}

bool alu(const Entry &e, std::string &out) {
  const ZoInsn &i = e.insn;
  const char *op, *kind;
  bool writes = true;
  switch (i.mnemonic) {
    case ZYDIS_MNEMONIC_ADD: op = "+"; kind = "FK_ADD"; break;
    case ZYDIS_MNEMONIC_SUB: op = "-"; kind = "FK_SUB"; break;
    case ZYDIS_MNEMONIC_CMP: op = "-"; kind = "FK_SUB"; writes = false; break;
    case ZYDIS_MNEMONIC_AND: op = "&"; kind = "FK_LOGIC"; break;
    case ZYDIS_MNEMONIC_TEST: op = "&"; kind = "FK_LOGIC"; writes = false; break;
    case ZYDIS_MNEMONIC_OR: op = "|"; kind = "FK_LOGIC"; break;
    case ZYDIS_MNEMONIC_XOR: op = "^"; kind = "FK_LOGIC"; break;
    default: return false;
  }
  if (i.nops < 2) return false;
  const int w = i.ops[0].size;
  Dest d;
  if (!dest_of(e, i.ops[0], w, d)) return false;
  std::string b = read_op(e, i.ops[1], w);
  if (b.empty()) return false;
  out += "{ " + d.read;
  out += str("const uint64_t b = %s; const uint64_t v = (a %s b) & 0x%llxull; ", b.c_str(), op, M(w));
  out += str("fk = %s; fa = a; fb = b; fr = v; fz = %d; ", kind, w);
  if (writes) out += d.write;
  out += " }\n";
  return true;
}

bool carry(const Entry &e, std::string &out) {
  const ZoInsn &i = e.insn;
  const bool sbb = i.mnemonic == ZYDIS_MNEMONIC_SBB;
  const int w = i.ops[0].size;
  Dest d;
  if (i.nops < 2 || !dest_of(e, i.ops[0], w, d)) return false;
  std::string b = read_op(e, i.ops[1], w);
  if (b.empty()) return false;
  const char *op = sbb ? "-" : "+";
  out += "{ const uint64_t cy = rc_cond(2, fk, fa, fb, fr, fz, fcf, c->flags); " + d.read;
  out += str("const uint64_t b = %s; const uint64_t v = (a %s b %s cy) & 0x%llxull; c->flags = rc_carry_flags(%s, %d, a, b, cy, v, %d); fk = FK_CPU; ",
             b.c_str(), op, op, M(w), kPending, sbb ? 1 : 0, w);
  out += d.write + " }\n";
  return true;
}

bool unary(const Entry &e, std::string &out) {
  const ZoInsn &i = e.insn;
  const int w = i.ops[0].size;
  Dest d;
  if (i.nops < 1 || !dest_of(e, i.ops[0], w, d)) return false;
  const char *expr;
  std::string fl;
  switch (i.mnemonic) {
    case ZYDIS_MNEMONIC_INC: expr = "a + 1"; fl = str("fcf = rc_cond(2, fk, fa, fb, fr, fz, fcf, c->flags); fk = FK_INC; fa = a; fb = 1; fr = v; fz = %d; ", w); break;
    case ZYDIS_MNEMONIC_DEC: expr = "a - 1"; fl = str("fcf = rc_cond(2, fk, fa, fb, fr, fz, fcf, c->flags); fk = FK_DEC; fa = a; fb = 1; fr = v; fz = %d; ", w); break;
    case ZYDIS_MNEMONIC_NEG: expr = "0 - a"; fl = str("fk = FK_SUB; fa = 0; fb = a; fr = v; fz = %d; ", w); break;
    default: expr = "~a"; break;
  }
  out += "{ " + d.read + str("const uint64_t v = (%s) & 0x%llxull; ", expr, M(w)) + fl + d.write + " }\n";
  return true;
}

// mov r64, qword [fs:0] or gs:[disp]: the guest thread pointer.
bool tcb_load(const Entry &e) {
  const ZoInsn &i = e.insn;
  if (i.mnemonic != ZYDIS_MNEMONIC_MOV || i.nops != 2) return false;
  const ZoOperand &d = i.ops[0], &s = i.ops[1];
  if (!plain_gpr(d) || d.size != 8 || s.kind != ZO_OP_MEM || s.size != 8) return false;
  if (s.base != ZO_REG_NONE || s.index != ZO_REG_NONE) return false;
  return s.segment == ZO_SEG_GS || (s.segment == ZO_SEG_FS && s.value == 0);
}

bool moves(const Entry &e, std::string &out) {
  const ZoInsn &i = e.insn;
  if (i.nops < 2) return false;
  const ZoOperand &o0 = i.ops[0], &o1 = i.ops[1];
  const int w = o0.size;
  std::string s;
  switch (i.mnemonic) {
    case ZYDIS_MNEMONIC_MOV:
      if (tcb_load(e)) {
        out += str("r[%d] = c->tcb;\n", o0.reg);
        return true;
      }
      s = write_op(e, o0, read_op(e, o1, w));
      break;
    case ZYDIS_MNEMONIC_MOVZX:
      if (!is_gpr(o0)) return false;
      s = write_op(e, o0, read_op(e, o1, o1.size));
      break;
    case ZYDIS_MNEMONIC_MOVSX:
    case ZYDIS_MNEMONIC_MOVSXD: {
      if (!is_gpr(o0) || (o1.size != 1 && o1.size != 2 && o1.size != 4)) return false;
      std::string src = read_op(e, o1, o1.size);
      if (src.empty()) return false;
      s = write_op(e, o0, str("(uint64_t)(int64_t)(%s)(%s)", signed_type(o1.size), src.c_str()));
      break;
    }
    case ZYDIS_MNEMONIC_LEA: {
      if (!is_gpr(o0) || o1.kind != ZO_OP_ADDR) return false;
      std::string a = address_of(e, o1);
      if (a.empty()) return false;
      s = write_op(e, o0, str("%s & 0x%llxull", a.c_str(), M(w)));
      break;
    }
    case ZYDIS_MNEMONIC_XCHG: {
      if (!is_gpr(o0) || !is_gpr(o1)) return false;
      std::string va = read_op(e, o0, o0.size), vb = read_op(e, o1, o1.size);
      std::string w0 = write_op(e, o0, "vb"), w1 = write_op(e, o1, "va");
      if (va.empty() || vb.empty() || w0.empty() || w1.empty()) return false;
      out += str("{ const uint64_t va=%s, vb=%s; %s %s }\n", va.c_str(), vb.c_str(), w0.c_str(), w1.c_str());
      return true;
    }
    default:
      return false;
  }
  if (s.empty()) return false;
  out += s + "\n";
  return true;
}

bool conditional(const Entry &e, std::string &out) {
  const ZoInsn &i = e.insn;
  const int cc = condition_of(i.mnemonic);
  if (cc < 0) return false;
  const char *name = zocpu_mnemonic_name(i.mnemonic);
  const std::string cond = str("rc_cond(%d, fk, fa, fb, fr, fz, fcf, c->flags)", cc);
  if (name[0] == 's') {
    if (i.nops < 1) return false;
    std::string s = write_op(e, i.ops[0], cond);
    if (s.empty()) return false;
    out += s + "\n";
    return true;
  }
  if (name[0] != 'c' || i.nops < 2 || !is_gpr(i.ops[0])) return false;
  const ZoOperand &d = i.ops[0];
  std::string mv = write_op(e, d, read_op(e, i.ops[1], d.size));
  if (mv.empty()) return false;
  out += str("if (%s) { %s }", cond.c_str(), mv.c_str());
  if (d.size == 4) out += str(" else { r[%d] = (uint32_t)r[%d]; }", d.reg, d.reg);
  out += "\n";
  return true;
}

bool stack_ops(const Entry &e, std::string &out) {
  const ZoInsn &i = e.insn;
  switch (i.mnemonic) {
    case ZYDIS_MNEMONIC_PUSH: {
      if (i.nops < 1 || i.width == 2) return false;
      const ZoOperand &o = i.ops[0];
      std::string v = o.kind == ZO_OP_IMM ? str("0x%llxull", (unsigned long long)o.value) : read_op(e, o, 8);
      if (v.empty() || (o.kind != ZO_OP_IMM && o.size != 8)) return false;
      out += str("{ const uint64_t v = %s; r[RSP] -= 8; rc_sts(r[RSP], 8, v); }\n", v.c_str());
      return true;
    }
    case ZYDIS_MNEMONIC_POP:
      if (i.nops < 1 || !plain_gpr(i.ops[0]) || i.ops[0].size != 8) return false;
      out += str("{ const uint64_t v = rc_lds(r[RSP], 8); r[RSP] += 8; r[%d] = v; }\n", i.ops[0].reg);
      return true;
    case ZYDIS_MNEMONIC_LEAVE:
      if (i.width != 8) return false;
      out += "r[RSP] = r[RBP]; r[RBP] = rc_lds(r[RSP], 8); r[RSP] += 8;\n";
      return true;
    default:
      return false;
  }
}

// A 32-bit register destination is zero-extended by a shift or rotate whose masked count is 0,
// as the processor (and so the interpreter) does; nothing else changes.
std::string zero_count_write(const ZoOperand &d) {
  if (d.kind == ZO_OP_REG && d.size == 4) return str("r[%d] = (uint32_t)r[%d]; ", d.reg, d.reg);
  return "";
}

// Shifts and rotates compute their flags eagerly; where nothing can read them the update is left
// out (crc loops shift between instructions that overwrite every flag).
bool shifts(const Function &fn, const Entry &e, std::string &out) {
  const bool dead = flags_dead_after(fn, e);
  const ZoInsn &i = e.insn;
  int kind;
  switch (i.mnemonic) {
    case ZYDIS_MNEMONIC_SHL: kind = 0; break;
    case ZYDIS_MNEMONIC_SHR: kind = 1; break;
    case ZYDIS_MNEMONIC_SAR: kind = 2; break;
    case ZYDIS_MNEMONIC_ROL: kind = 3; break;
    case ZYDIS_MNEMONIC_ROR: kind = 4; break;
    default: return false;
  }
  if (i.nops < 1) return false;
  const ZoOperand &o0 = i.ops[0];
  const int w = o0.size, bits = 8 * w;
  if (w != 1 && w != 2 && w != 4 && w != 8) return false;
  if (o0.kind == ZO_OP_REG && !is_gpr(o0)) return false;
  const unsigned cmask = w == 8 ? 63 : 31;
  const bool by_cl = i.nops >= 2 && i.ops[1].kind == ZO_OP_REG;
  if (by_cl && !is_cl(i.ops[1])) return false;
  if (i.nops >= 2 && !by_cl && i.ops[1].kind != ZO_OP_IMM) return false;
  const std::string zero = zero_count_write(o0);

  if (kind >= 3) {  // rol, ror
    std::string count = i.nops < 2 ? "1" : read_op(e, i.ops[1], 1);
    std::string a, write;
    if (o0.kind == ZO_OP_MEM) {
      bool stack;
      std::string ea = address_of(e, o0, &stack);
      if (ea.empty()) return false;
      a = str("%s(ea, %d)", stack ? "rc_lds" : "rc_ld", w);
      write = str("%s(ea, %d, v);", stack ? "rc_sts" : "rc_st", w);
      out += str("{ const unsigned count = (%s) & %u; const uint64_t ea = %s; ", count.c_str(), cmask, ea.c_str());
    } else {
      a = read_op(e, o0, w);
      write = write_op(e, o0, "v");
      if (a.empty() || write.empty()) return false;
      out += str("{ const unsigned count = (%s) & %u; ", count.c_str(), cmask);
    }
    const bool rol = kind == 3;
    out += str("if (count) { const unsigned n = count %% %d; const uint64_t a = %s; ", bits, a.c_str());
    // At 4 and 8 bytes the rotate is written in the form the C compiler turns into one rotate
    // instruction (the 64-bit form of a 32-bit value costs two shifts, an or and a mask).
    if (w == 4)
      out += str("const uint64_t v = (uint32_t)(((uint32_t)a %s n) | ((uint32_t)a %s (-n & 31))); ", rol ? "<<" : ">>",
                 rol ? ">>" : "<<");
    else if (w == 8)
      out += str("const uint64_t v = (a %s n) | (a %s (-n & 63)); ", rol ? "<<" : ">>", rol ? ">>" : "<<");
    else
      out += str("const uint64_t v = (n ? ((a %s n) | (a %s (%d - n))) : a) & 0x%llxull; ", rol ? "<<" : ">>",
                 rol ? ">>" : "<<", bits, M(w));
    if (!dead) {
      out += str("const unsigned msb = (v >> %d) & 1; const unsigned cf = %s; ", bits - 1, rol ? "v & 1" : "msb");
      std::string ofx = rol ? "cf" : str("((v >> %d) & 1)", bits - 2);
      out += str("c->flags = (%s & ~(uint64_t)(F_CF | F_OF)) | (cf ? F_CF : 0) | ((msb ^ %s) ? F_OF : 0); fk = FK_CPU; ",
                 kPending, ofx.c_str());
    }
    out += write + " }";
    if (!zero.empty()) out += " else { " + zero + "}";
    out += " }\n";
    return true;
  }

  Dest d;
  if (!dest_of(e, o0, w, d)) return false;
  const char *st = signed_type(w);
  const std::string src = kind == 2 ? str("(uint64_t)(int64_t)(%s)a", st) : "a";
  if (!by_cl) {
    const unsigned n = (unsigned)((i.nops < 2 ? 1 : i.ops[1].value) & cmask);
    if (n == 0) {
      out += zero + "/* shift by 0 */\n";
      return true;
    }
    std::string v;
    if (kind == 0) v = n >= (unsigned)bits ? "0" : str("(a << %u) & 0x%llxull", n, M(w));
    else if (kind == 1) v = n >= (unsigned)bits ? "0" : str("a >> %u", n);
    out += "{ " + d.read;
    if (kind == 2)
      out += str("const uint64_t v = (uint64_t)((int64_t)(%s)a >> %u) & 0x%llxull; ", st,
                 n < (unsigned)bits ? n : (unsigned)bits - 1, M(w));
    else
      out += str("const uint64_t v = %s; ", v.c_str());
    if (!dead)
      out += str("c->flags = rc_shift_flags(%s, %d, %s, %u, v, %d); fk = FK_CPU; ", kPending, kind, src.c_str(), n, w);
    out += d.write + " }\n";
    return true;
  }
  out += str("{ const unsigned n = (unsigned)r[RCX] & %u; if (n) { ", cmask) + d.read;
  if (kind == 0) out += str("const uint64_t v = n >= %d ? 0 : (a << n) & 0x%llxull; ", bits, M(w));
  else if (kind == 1) out += str("const uint64_t v = n >= %d ? 0 : a >> n; ", bits);
  else out += str("const uint64_t v = (uint64_t)((int64_t)(%s)a >> (n >= %d ? %d : n)) & 0x%llxull; ", st, bits, bits - 1, M(w));
  if (!dead) out += str("c->flags = rc_shift_flags(%s, %d, %s, n, v, %d); fk = FK_CPU; ", kPending, kind, src.c_str(), w);
  out += d.write + " }";
  if (!zero.empty()) out += " else { " + zero + "}";
  out += " }\n";
  return true;
}

bool multiply(const Entry &e, std::string &out) {
  const ZoInsn &i = e.insn;
  const bool imul = i.mnemonic == ZYDIS_MNEMONIC_IMUL;
  if (!imul && i.mnemonic != ZYDIS_MNEMONIC_MUL) return false;
  if (i.nops < 1) return false;
  const ZoOperand &o0 = i.ops[0];
  const int w = o0.size, bits = 8 * w;
  if (w != 1 && w != 2 && w != 4 && w != 8) return false;
  const char *st = signed_type(w);
  if (imul && i.nops >= 2) {
    if (!plain_gpr(o0) || w < 2) return false;
    const bool three = i.nops >= 3;
    std::string f1 = read_op(e, three ? i.ops[1] : o0, w);
    std::string f2 = three ? (i.ops[2].kind == ZO_OP_IMM ? str("(int64_t)%lldll", (long long)sext(i.ops[2].value & mask_of(w), w)) : "")
                           : read_op(e, i.ops[1], w);
    if (f1.empty() || f2.empty()) return false;
    if (!three) f2 = str("(int64_t)(%s)(%s)", st, f2.c_str());
    std::string wr = write_op(e, o0, "v");
    if (wr.empty()) return false;
    out += str("{ const __int128 full = (__int128)(int64_t)(%s)(%s) * %s; const uint64_t v = (uint64_t)full & 0x%llxull; "
               "const int ov = (__int128)(int64_t)(%s)v != full; c->flags = rc_szp((%s & ~(uint64_t)(F_CF | F_OF)) | (ov ? F_CF | F_OF : 0), v, %d); fk = FK_CPU; %s }\n",
               st, f1.c_str(), f2.c_str(), M(w), st, kPending, w, wr.c_str());
    return true;
  }
  std::string b = read_op(e, o0, w);
  if (b.empty()) return false;
  out += str("{ const uint64_t a=r[RAX] & 0x%llxull, b=%s; ", M(w), b.c_str());
  if (imul)
    out += str("const __int128 full=(__int128)(%s)a * (%s)b; const uint64_t low=(uint64_t)full & 0x%llxull; "
               "const uint64_t high=(uint64_t)((__uint128_t)full >> %d); const int ov=full != (__int128)(%s)low; ",
               st, st, M(w), bits, st);
  else
    out += str("const __uint128_t full=(__uint128_t)a*b; const uint64_t low=(uint64_t)full & 0x%llxull, high=(uint64_t)(full >> %d); const int ov=high!=0; ",
               M(w), bits);
  switch (w) {
    case 1: out += "r[RAX]=(r[RAX]&~0xffffull)|low|((high&255)<<8); "; break;
    case 2: out += "r[RAX]=(r[RAX]&~0xffffull)|low; r[RDX]=(r[RDX]&~0xffffull)|(high&0xffff); "; break;
    case 4: out += "r[RAX]=(uint32_t)low; r[RDX]=(uint32_t)high; "; break;
    default: out += "r[RAX]=low; r[RDX]=high; "; break;
  }
  out += "c->flags=(rc_flags(fk,fa,fb,fr,fz,fcf,c->flags)&~(uint64_t)(F_CF|F_OF))|(ov ? F_CF|F_OF : 0); fk=FK_CPU; }\n";
  return true;
}

// A divide error never computes a result: the library executes the instruction and reports it.
bool divide(const Entry &e, std::string &out) {
  const ZoInsn &i = e.insn;
  const bool idiv = i.mnemonic == ZYDIS_MNEMONIC_IDIV;
  if (!idiv && i.mnemonic != ZYDIS_MNEMONIC_DIV) return false;
  if (i.nops < 1) return false;
  const int w = i.ops[0].size, bits = 8 * w;
  if (w != 1 && w != 2 && w != 4 && w != 8) return false;
  std::string dv = read_op(e, i.ops[0], w);
  if (dv.empty()) return false;
  std::string raw = w == 1 ? "r[RAX]&0xffffull"
                           : str("((__uint128_t)(r[RDX] & 0x%llxull)<<%d) | (r[RAX] & 0x%llxull)", M(w), bits, M(w));
  out += str("{ const uint64_t divisor=%s; const __uint128_t raw=%s; uint64_t q,rem; ", dv.c_str(), raw.c_str());
  if (!idiv) {
    out += str("if (divisor == 0 || (raw >> %d) >= divisor) %s else { q=(uint64_t)(raw / divisor); rem=(uint64_t)(raw %% divisor); ",
               bits, step_call(e).c_str());
  } else {
    const unsigned long long top = (1ull << (bits - 1)) - 1;
    out += str("const __int128 divisor_s=(%s)divisor; const __int128 numerator=(__int128)(raw << %d) >> %d; ",
               signed_type(w), 128 - 16 * w, 128 - 16 * w);
    out += str("if (divisor_s == 0 || (divisor_s == -1 && numerator == (__int128)((__uint128_t)1 << 127)) || "
               "numerator / divisor_s < -(__int128)0x%llxull - 1 || numerator / divisor_s > (__int128)0x%llxull) %s else { "
               "const __int128 result=numerator/divisor_s; q=(uint64_t)result; rem=(uint64_t)(numerator %% divisor_s); ",
               top, top, step_call(e).c_str());
  }
  switch (w) {
    case 1: out += "r[RAX]=(r[RAX]&~0xffffull)|(q&0xff)|((rem&0xff)<<8); "; break;
    case 2: out += "r[RAX]=(r[RAX]&~0xffffull)|(q&0xffff); r[RDX]=(r[RDX]&~0xffffull)|(rem&0xffff); "; break;
    case 4: out += "r[RAX]=(uint32_t)q; r[RDX]=(uint32_t)rem; "; break;
    default: out += "r[RAX]=q; r[RDX]=rem; "; break;
  }
  out += "} }\n";
  return true;
}

bool accumulator(const Entry &e, std::string &out) {
  switch (e.insn.mnemonic) {
    case ZYDIS_MNEMONIC_CBW: out += "r[RAX] = (r[RAX] & ~0xffffull) | ((uint64_t)(int16_t)(int8_t)r[RAX] & 0xffff);\n"; return true;
    case ZYDIS_MNEMONIC_CWDE: out += "r[RAX] = (uint32_t)(int32_t)(int16_t)r[RAX];\n"; return true;
    case ZYDIS_MNEMONIC_CDQE: out += "r[RAX] = (uint64_t)(int64_t)(int32_t)r[RAX];\n"; return true;
    case ZYDIS_MNEMONIC_CWD: out += "r[RDX] = (r[RDX] & ~0xffffull) | (((int16_t)r[RAX] < 0) ? 0xffff : 0);\n"; return true;
    case ZYDIS_MNEMONIC_CDQ: out += "r[RDX] = ((int32_t)r[RAX] < 0) ? 0xffffffffu : 0;\n"; return true;
    case ZYDIS_MNEMONIC_CQO: out += "r[RDX] = ((int64_t)r[RAX] < 0) ? ~0ull : 0;\n"; return true;
    default: return false;
  }
}

bool bit_test(const Entry &e, std::string &out) {
  const ZoInsn &i = e.insn;
  const char *update;
  switch (i.mnemonic) {
    case ZYDIS_MNEMONIC_BT: update = nullptr; break;
    case ZYDIS_MNEMONIC_BTS: update = "a | bm"; break;
    case ZYDIS_MNEMONIC_BTR: update = "a & ~bm"; break;
    case ZYDIS_MNEMONIC_BTC: update = "a ^ bm"; break;
    default: return false;
  }
  if (i.nops < 2) return false;
  const ZoOperand &o0 = i.ops[0];
  const int w = o0.size, bits = 8 * w;
  if (w < 2) return false;
  std::string bit = read_op(e, i.ops[1], w), write;
  if (bit.empty()) return false;
  if (o0.kind == ZO_OP_MEM) {
    if (i.ops[1].kind != ZO_OP_IMM) return false;
    bool stack;
    std::string ea = address_of(e, o0, &stack);
    if (ea.empty()) return false;
    out += str("{ const uint64_t ea = %s; const unsigned bit = (unsigned)(%s) & %d; const uint64_t a = %s(ea, %d); ",
               ea.c_str(), bit.c_str(), bits - 1, stack ? "rc_lds" : "rc_ld", w);
    write = str("%s(ea, %d, v);", stack ? "rc_sts" : "rc_st", w);
  } else {
    std::string a = read_op(e, o0, w);
    write = write_op(e, o0, "v");
    if (a.empty() || write.empty()) return false;
    out += str("{ const uint64_t a = %s; const unsigned bit = (unsigned)(%s) & %d; ", a.c_str(), bit.c_str(), bits - 1);
  }
  out += str("const uint64_t bm = 1ull << bit; c->flags = (%s & ~(uint64_t)F_CF) | ((a & bm) ? F_CF : 0); fk = FK_CPU; ", kPending);
  if (update) out += str("const uint64_t v = %s; ", update) + write;
  out += " }\n";
  return true;
}

bool bit_scan(const Entry &e, std::string &out) {
  const ZoInsn &i = e.insn;
  const uint16_t m = i.mnemonic;
  if (m != ZYDIS_MNEMONIC_BSF && m != ZYDIS_MNEMONIC_BSR && m != ZYDIS_MNEMONIC_LZCNT &&
      m != ZYDIS_MNEMONIC_TZCNT && m != ZYDIS_MNEMONIC_POPCNT)
    return false;
  if (i.nops < 2 || !plain_gpr(i.ops[0])) return false;
  const int w = i.ops[0].size, bits = 8 * w;
  if (w != 2 && w != 4 && w != 8) return false;
  std::string a = read_op(e, i.ops[1], w), write = write_op(e, i.ops[0], "v");
  if (a.empty() || write.empty()) return false;
  out += str("{ const uint64_t a=%s; uint64_t v; c->flags = %s; fk = FK_CPU; ", a.c_str(), kPending);
  if (m == ZYDIS_MNEMONIC_BSF || m == ZYDIS_MNEMONIC_BSR) {
    out += str("if (!a) { c->flags|=F_ZF; } else { c->flags &= ~(uint64_t)F_ZF; v=%s; %s} fk=FK_CPU; }\n",
               m == ZYDIS_MNEMONIC_BSF ? "__builtin_ctzll(a)" : "63-__builtin_clzll(a)", write.c_str());
    return true;
  }
  if (m == ZYDIS_MNEMONIC_POPCNT)
    out += "v=__builtin_popcountll(a); c->flags=(c->flags & ~(uint64_t)F_ARITH) | (a ? 0 : F_ZF); ";
  else
    out += str("v=!a ? %d : %s; c->flags=(c->flags & ~(uint64_t)(F_CF|F_ZF)) | (!a ? F_CF : 0) | (!v ? F_ZF : 0); ", bits,
               m == ZYDIS_MNEMONIC_TZCNT ? "__builtin_ctzll(a)" : str("__builtin_clzll(a)-%d", 64 - bits).c_str());
  out += write + " fk=FK_CPU; }\n";
  return true;
}

bool bmi(const Entry &e, std::string &out) {
  const ZoInsn &i = e.insn;
  const uint16_t m = i.mnemonic;
  if (m != ZYDIS_MNEMONIC_ANDN && m != ZYDIS_MNEMONIC_BEXTR && m != ZYDIS_MNEMONIC_BLSI &&
      m != ZYDIS_MNEMONIC_BLSMSK && m != ZYDIS_MNEMONIC_BLSR)
    return false;
  if (i.nops < 2 || !plain_gpr(i.ops[0])) return false;
  const int w = i.ops[0].size, bits = 8 * w;
  if (w != 4 && w != 8) return false;
  std::string a = read_op(e, i.ops[1], w), write = write_op(e, i.ops[0], "v");
  if (a.empty() || write.empty()) return false;
  std::string body;
  if (m == ZYDIS_MNEMONIC_ANDN || m == ZYDIS_MNEMONIC_BEXTR) {
    if (i.nops < 3) return false;
    std::string b = read_op(e, i.ops[2], w);
    if (b.empty()) return false;
    body = m == ZYDIS_MNEMONIC_ANDN
               ? str("v=~a & (%s); ", b.c_str())
               : str("const uint64_t ctl=%s; const unsigned start=ctl & 255, len=(ctl >> 8) & 255; v=start>=%d ? 0 : a >> start; if (len<64) v&=(1ull<<len)-1; ",
                     b.c_str(), bits);
  } else if (m == ZYDIS_MNEMONIC_BLSI) {
    body = "v=a & (0-a); if (a) c->flags|=F_CF; ";
  } else if (m == ZYDIS_MNEMONIC_BLSR) {
    body = "v=a & (a-1); if (!a) c->flags|=F_CF; ";
  } else {
    body = "v=a ^ (a-1); if (!a) c->flags|=F_CF; ";
  }
  out += str("{ const uint64_t a=%s; uint64_t v; c->flags = %s; fk = FK_CPU; c->flags &= ~(uint64_t)F_ARITH; ", a.c_str(), kPending);
  out += body;
  out += str("v &= 0x%llxull; if (!v) c->flags|=F_ZF; if (v & 0x%llxull) c->flags|=F_SF; fk=FK_CPU; ", M(w),
             (unsigned long long)(1ull << (bits - 1)));
  out += write + " }\n";
  return true;
}

bool byte_swap(const Entry &e, std::string &out) {
  const ZoInsn &i = e.insn;
  const bool movbe = i.mnemonic == ZYDIS_MNEMONIC_MOVBE;
  if (!movbe && i.mnemonic != ZYDIS_MNEMONIC_BSWAP) return false;
  if (i.nops < (movbe ? 2 : 1)) return false;
  const int w = i.ops[0].size, bits = 8 * w;
  if (movbe ? (w != 2 && w != 4 && w != 8) : (w != 4 && w != 8)) return false;
  std::string src = read_op(e, i.ops[movbe ? 1 : 0], w);
  if (src.empty()) return false;
  std::string s = write_op(e, i.ops[0], str("__builtin_bswap%d((uint%d_t)(%s))", bits, bits, src.c_str()));
  if (s.empty()) return false;
  out += s + "\n";
  return true;
}

int string_width(uint16_t m) {
  switch (m) {
    case ZYDIS_MNEMONIC_MOVSB: case ZYDIS_MNEMONIC_STOSB: case ZYDIS_MNEMONIC_LODSB: case ZYDIS_MNEMONIC_CMPSB: case ZYDIS_MNEMONIC_SCASB: return 1;
    case ZYDIS_MNEMONIC_MOVSW: case ZYDIS_MNEMONIC_STOSW: case ZYDIS_MNEMONIC_LODSW: case ZYDIS_MNEMONIC_CMPSW: case ZYDIS_MNEMONIC_SCASW: return 2;
    case ZYDIS_MNEMONIC_MOVSD: case ZYDIS_MNEMONIC_STOSD: case ZYDIS_MNEMONIC_LODSD: case ZYDIS_MNEMONIC_CMPSD: case ZYDIS_MNEMONIC_SCASD: return 4;
    default: return 8;
  }
}

bool string_op(const Entry &e, std::string &out) {
  const ZoInsn &i = e.insn;
  if (e.attrs & (ZYDIS_ATTRIB_HAS_SEGMENT_FS | ZYDIS_ATTRIB_HAS_SEGMENT_GS | ZYDIS_ATTRIB_HAS_ADDRESSSIZE)) return false;
  const uint16_t m = i.mnemonic;
  const int w = string_width(m);
  const bool repeat = i.rep || i.repne;
  out += str("{ const uint64_t delta=(c->flags & F_DF) ? (uint64_t)-%d : %d; ", w, w);
  out += repeat ? "while (r[RCX]) { " : "{ ";
  bool compare = false;
  switch (m) {
    case ZYDIS_MNEMONIC_MOVSB: case ZYDIS_MNEMONIC_MOVSW: case ZYDIS_MNEMONIC_MOVSD: case ZYDIS_MNEMONIC_MOVSQ:
      out += str("rc_st(r[RDI],%d,rc_ld(r[RSI],%d)); r[RSI]+=delta; r[RDI]+=delta; ", w, w);
      break;
    case ZYDIS_MNEMONIC_STOSB: case ZYDIS_MNEMONIC_STOSW: case ZYDIS_MNEMONIC_STOSD: case ZYDIS_MNEMONIC_STOSQ:
      out += str("rc_st(r[RDI],%d,r[RAX]); r[RDI]+=delta; ", w);
      break;
    case ZYDIS_MNEMONIC_LODSB: case ZYDIS_MNEMONIC_LODSW: case ZYDIS_MNEMONIC_LODSD: case ZYDIS_MNEMONIC_LODSQ:
      if (w <= 2) out += str("r[RAX]=(r[RAX] & ~0x%llxull) | rc_ld(r[RSI],%d); ", M(w), w);
      else out += str("r[RAX]=rc_ld(r[RSI],%d); ", w);
      out += "r[RSI]+=delta; ";
      break;
    case ZYDIS_MNEMONIC_CMPSB: case ZYDIS_MNEMONIC_CMPSW: case ZYDIS_MNEMONIC_CMPSD: case ZYDIS_MNEMONIC_CMPSQ:
      out += str("fa=rc_ld(r[RSI],%d); fb=rc_ld(r[RDI],%d); fr=(fa-fb) & 0x%llxull; fk=FK_SUB; fz=%d; r[RSI]+=delta; r[RDI]+=delta; ",
                 w, w, M(w), w);
      compare = true;
      break;
    default:  // scas
      out += str("fa=r[RAX] & 0x%llxull; fb=rc_ld(r[RDI],%d); fr=(fa-fb) & 0x%llxull; fk=FK_SUB; fz=%d; r[RDI]+=delta; ",
                 M(w), w, M(w), w);
      compare = true;
      break;
  }
  if (repeat) {
    out += "--r[RCX]; ";
    if (compare) out += i.repne ? "if (fa==fb) break; " : "if (fa!=fb) break; ";
  }
  out += "} }\n";
  return true;
}

// The accumulator of width w as an operand (cmpxchg's expected value and its write-back).
ZoOperand accumulator_op(int w) {
  ZoOperand o{};
  o.kind = ZO_OP_REG;
  o.size = (uint8_t)w;
  o.reg_class = ZO_RC_GPR;
  o.reg = ZO_RAX;
  o.base = o.index = ZO_REG_NONE;
  return o;
}

bool atomic(const Entry &e, std::string &out) {
  const ZoInsn &i = e.insn;
  if (i.nops < 1 || i.ops[0].kind != ZO_OP_MEM) return false;
  const ZoOperand &o0 = i.ops[0];
  const int w = o0.size;
  std::string ea = address_of(e, o0);
  if (ea.empty()) return false;
  if (i.mnemonic == ZYDIS_MNEMONIC_CMPXCHG16B) {
    if (w != 16) return false;
    out += str("{ const uint64_t ea=%s; unsigned __int128 expected=((unsigned __int128)r[RDX]<<64)|r[RAX]; "
               "const unsigned __int128 desired=((unsigned __int128)r[RCX]<<64)|r[RBX]; const int ok=rc_cas16(ea,&expected,desired); "
               "c->flags = %s; fk = FK_CPU; c->flags=(c->flags & ~(uint64_t)F_ZF)|(ok ? F_ZF : 0); "
               "if(!ok) { r[RAX]=(uint64_t)expected; r[RDX]=(uint64_t)(expected>>64); } }\n",
               ea.c_str(), kPending);
    return true;
  }
  if (w != 1 && w != 2 && w != 4 && w != 8) return false;
  const char *op = nullptr, *kind = nullptr;
  switch (i.mnemonic) {
    case ZYDIS_MNEMONIC_ADD: op = "+"; kind = "FK_ADD"; break;
    case ZYDIS_MNEMONIC_SUB: op = "-"; kind = "FK_SUB"; break;
    case ZYDIS_MNEMONIC_AND: op = "&"; kind = "FK_LOGIC"; break;
    case ZYDIS_MNEMONIC_OR: op = "|"; kind = "FK_LOGIC"; break;
    case ZYDIS_MNEMONIC_XOR: op = "^"; kind = "FK_LOGIC"; break;
    default: break;
  }
  if (op && i.lock) {
    std::string b = i.nops >= 2 ? read_op(e, i.ops[1], w) : "";
    if (b.empty()) return false;
    out += str("{ const uint64_t ea = %s; const uint64_t b = %s; uint64_t a, seen; do a = rc_ld(ea, %d); "
               "while (!rc_cas(ea, %d, a, (a %s b) & 0x%llxull, &seen)); const uint64_t v = (a %s b) & 0x%llxull; "
               "fk = %s; fa = a; fb = b; fr = v; fz = %d; }\n",
               ea.c_str(), b.c_str(), w, w, op, M(w), op, M(w), kind, w);
    return true;
  }
  if (i.lock && (i.mnemonic == ZYDIS_MNEMONIC_INC || i.mnemonic == ZYDIS_MNEMONIC_DEC)) {
    const bool inc = i.mnemonic == ZYDIS_MNEMONIC_INC;
    out += str("{ const uint64_t ea = %s; fcf = rc_cond(2, fk, fa, fb, fr, fz, fcf, c->flags); uint64_t a, seen; "
               "do a = rc_ld(ea, %d); while (!rc_cas(ea, %d, a, (a %s 1) & 0x%llxull, &seen)); "
               "const uint64_t v = (a %s 1) & 0x%llxull; fk = %s; fa = a; fb = 1; fr = v; fz = %d; }\n",
               ea.c_str(), w, w, inc ? "+" : "-", M(w), inc ? "+" : "-", M(w), inc ? "FK_INC" : "FK_DEC", w);
    return true;
  }
  if (i.nops < 2 || !is_gpr(i.ops[1])) return false;
  const ZoOperand &src = i.ops[1];
  std::string b = read_op(e, src, w);
  if (b.empty()) return false;
  switch (i.mnemonic) {
    case ZYDIS_MNEMONIC_XADD: {
      std::string wr = write_op(e, src, "a");
      if (wr.empty()) return false;
      out += str("{ const uint64_t ea = %s; const uint64_t b = %s; uint64_t a, seen; do a = rc_ld(ea, %d); "
                 "while (!rc_cas(ea, %d, a, (a + b) & 0x%llxull, &seen)); fk = FK_ADD; fa = a; fb = b; fr = (a + b) & 0x%llxull; fz = %d; %s }\n",
                 ea.c_str(), b.c_str(), w, w, M(w), M(w), w, wr.c_str());
      return true;
    }
    case ZYDIS_MNEMONIC_CMPXCHG: {
      const ZoOperand acc = accumulator_op(w);
      std::string wr = write_op(e, acc, "seen");
      out += str("{ const uint64_t ea = %s; const uint64_t e = (%s) & 0x%llxull; uint64_t seen; const int ok = rc_cas(ea, %d, e, %s, &seen); "
                 "fk = FK_SUB; fa = e; fb = seen; fr = (e - seen) & 0x%llxull; fz = %d; if (!ok) { %s } }\n",
                 ea.c_str(), "r[RAX]", M(w), w, b.c_str(), M(w), w, wr.c_str());
      return true;
    }
    case ZYDIS_MNEMONIC_XCHG: {
      std::string wr = write_op(e, src, "old");
      if (wr.empty()) return false;
      out += str("{ const uint64_t ea=%s, value=%s; const uint64_t old=rc_xchg(ea, %d, value); %s }\n", ea.c_str(),
                 b.c_str(), w, wr.c_str());
      return true;
    }
    default:
      return false;
  }
}

bool misc(const Entry &e, std::string &out) {
  const ZoInsn &i = e.insn;
  switch (i.mnemonic) {
    case ZYDIS_MNEMONIC_CLD: out += "c->flags &= ~(uint64_t)F_DF;\n"; return true;
    case ZYDIS_MNEMONIC_STD: out += "c->flags |= F_DF;\n"; return true;
    case ZYDIS_MNEMONIC_LFENCE: case ZYDIS_MNEMONIC_MFENCE: case ZYDIS_MNEMONIC_SFENCE:
      out += "__atomic_thread_fence(__ATOMIC_SEQ_CST);\n";
      return true;
    case ZYDIS_MNEMONIC_LDMXCSR: case ZYDIS_MNEMONIC_VLDMXCSR: {
      if (i.nops < 1 || i.ops[0].kind != ZO_OP_MEM || i.ops[0].size != 4) return false;
      std::string v = read_op(e, i.ops[0], 4);
      if (v.empty()) return false;
      out += str("c->mxcsr=(uint32_t)(%s);\n", v.c_str());
      return true;
    }
    case ZYDIS_MNEMONIC_STMXCSR: case ZYDIS_MNEMONIC_VSTMXCSR: {
      if (i.nops < 1 || i.ops[0].kind != ZO_OP_MEM) return false;
      std::string s = write_op(e, i.ops[0], "c->mxcsr");
      if (s.empty()) return false;
      out += s + "\n";
      return true;
    }
    case ZYDIS_MNEMONIC_ENDBR64: case ZYDIS_MNEMONIC_NOP: case ZYDIS_MNEMONIC_PAUSE:
    case ZYDIS_MNEMONIC_PREFETCHNTA: case ZYDIS_MNEMONIC_PREFETCHT0: case ZYDIS_MNEMONIC_PREFETCHT1:
    case ZYDIS_MNEMONIC_PREFETCHT2: case ZYDIS_MNEMONIC_PREFETCHW:
      out += str("/* %s */\n", zocpu_mnemonic_name(i.mnemonic));
      return true;
    default:
      return false;
  }
}

}  // namespace

bool translate_integer(Function &fn, const Entry &e, std::string &out) {
  if (is_string_insn(e)) return string_op(e, out);
  const uint16_t m = e.insn.mnemonic;
  if (e.insn.lock || m == ZYDIS_MNEMONIC_CMPXCHG || m == ZYDIS_MNEMONIC_CMPXCHG16B || m == ZYDIS_MNEMONIC_XADD ||
      (m == ZYDIS_MNEMONIC_XCHG && e.insn.nops >= 1 && e.insn.ops[0].kind == ZO_OP_MEM))
    return atomic(e, out);
  return conditional(e, out) || alu(e, out) ||
         ((m == ZYDIS_MNEMONIC_ADC || m == ZYDIS_MNEMONIC_SBB) && carry(e, out)) ||
         ((m == ZYDIS_MNEMONIC_INC || m == ZYDIS_MNEMONIC_DEC || m == ZYDIS_MNEMONIC_NEG || m == ZYDIS_MNEMONIC_NOT) &&
          unary(e, out)) ||
         moves(e, out) || stack_ops(e, out) || shifts(fn, e, out) || multiply(e, out) || divide(e, out) ||
         accumulator(e, out) || bit_test(e, out) || bit_scan(e, out) || bmi(e, out) || byte_swap(e, out) ||
         misc(e, out);
}

}  // namespace recomp
