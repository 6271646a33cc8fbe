// The C of the x87 instructions: the register stack holds doubles, as in the interpreter.
#include <Zydis/Zydis.h>

#include <string.h>

#include "translate.h"

namespace recomp {

namespace {

const char *const kLoad80 =
    "const uint64_t mant=rc_ld(ea,8); const unsigned se=(unsigned)rc_ld(ea+8,2), exp=se&0x7fff; if(exp==0 && mant==0) v=0.0; "
    "else if(exp==0x7fff) v=(mant<<1) ? __builtin_nan(\"\") : __builtin_inf(); else v=__builtin_ldexp((double)mant,(int)exp-16383-63); "
    "if(se>>15) v=-v; ";

const char *const kStore80 =
    "uint64_t mant=0; uint16_t se=__builtin_signbit(v) ? 0x8000 : 0; if(__builtin_isnan(v)) { mant=0xc000000000000000ull; se|=0x7fff; } "
    "else if(__builtin_isinf(v)) { mant=0x8000000000000000ull; se|=0x7fff; } else if(v!=0.0) { int exp; "
    "const double frac=__builtin_frexp(__builtin_fabs(v),&exp); mant=(uint64_t)__builtin_ldexp(frac,64); se|=(uint16_t)(exp-1+16383); } "
    "rc_st(ea,8,mant); rc_st(ea+8,2,se); ";

const char *const kStatusWord = "(uint16_t)((c->fsw & ~0x3800) | ((c->top & 7)<<11))";

bool is_st(const ZoOperand &op) { return op.kind == ZO_OP_REG && op.reg_class == ZO_RC_X87; }

bool has(const char *name, const char *part) { return strstr(name, part) != nullptr; }

// The C that hands the function to the translator at this instruction.
std::string bail_here(const Entry &e) {
  return str("%s c->rip=B+0x%llxull; rc->bail(c,entry_rsp); return;", kFlush, (unsigned long long)e.off);
}

bool arithmetic(const Entry &e, std::string &out) {
  const ZoInsn &i = e.insn;
  const char *name = zocpu_mnemonic_name(i.mnemonic);
  const char *op = has(name, "add") ? "+" : has(name, "mul") ? "*" : has(name, "sub") ? "-" : "/";
  const bool reversed = has(name, "subr") || has(name, "divr");
  const bool integer = name[1] == 'i';
  const size_t len = strlen(name);
  const bool pop = name[len - 1] == 'p';
  int dst, src = -1;
  std::string y;
  if (i.nops == 0) {
    dst = 1;
    src = 0;
  } else if (i.nops == 1 && is_st(i.ops[0])) {
    dst = 0;
    src = i.ops[0].reg;
  } else if (i.nops >= 2 && is_st(i.ops[0]) && is_st(i.ops[1])) {
    dst = i.ops[0].reg;
    src = i.ops[1].reg;
  } else {
    const ZoOperand &m = i.ops[i.nops - 1];
    if (m.kind != ZO_OP_MEM) return false;
    std::string a = address_of(e, m);
    if (a.empty()) return false;
    dst = 0;
    if (integer) {
      if (m.size != 2 && m.size != 4) return false;
      y = str("const double y=(double)(int%d_t)rc_ld(%s,%d); ", 8 * m.size, a.c_str(), m.size);
    } else {
      if (m.size != 4 && m.size != 8) return false;
      y = str("const ZoVec bits={.q={rc_ld(%s,%d),0,0,0}}; const double y=bits.%s[0]; ", a.c_str(), m.size,
              m.size == 4 ? "f" : "fd");
    }
  }
  if (src >= 0) y = str("const double y=c->st[(c->top+%d)&7]; ", src);
  out += str("{ const double x=c->st[(c->top+%d)&7]; ", dst) + y;
  out += str("c->st[(c->top+%d)&7]=%s %s %s; ", dst, reversed ? "y" : "x", op, reversed ? "x" : "y");
  if (pop) out += "c->top=(c->top+1)&7; ";
  out += "}\n";
  return true;
}

bool loads_and_stores(const Entry &e, std::string &out) {
  const ZoInsn &i = e.insn;
  const uint16_t m = i.mnemonic;
  const ZoOperand *o = i.nops ? &i.ops[0] : nullptr;
  switch (m) {
    case ZYDIS_MNEMONIC_FLD: {
      if (!o) return false;
      if (is_st(*o)) {
        out += str("{ const double v=c->st[(c->top+%d)&7]; c->top=(c->top-1)&7; c->st[c->top]=v; }\n", o->reg);
        return true;
      }
      std::string a = address_of(e, *o);
      if (o->kind != ZO_OP_MEM || a.empty() || (o->size != 4 && o->size != 8 && o->size != 10)) return false;
      out += str("{ const uint64_t ea=%s; double v; ", a.c_str());
      if (o->size == 10) out += kLoad80;
      else out += str("const ZoVec bits={.q={rc_ld(ea,%d),0,0,0}}; v=bits.%s[0]; ", o->size, o->size == 4 ? "f" : "fd");
      out += "c->top=(c->top-1)&7; c->st[c->top]=v; }\n";
      return true;
    }
    case ZYDIS_MNEMONIC_FILD: {
      if (!o || o->kind != ZO_OP_MEM || (o->size != 2 && o->size != 4 && o->size != 8)) return false;
      std::string a = address_of(e, *o);
      if (a.empty()) return false;
      out += str("{ const double v=(double)(int%d_t)rc_ld(%s,%d); c->top=(c->top-1)&7; c->st[c->top]=v; }\n", 8 * o->size,
                 a.c_str(), o->size);
      return true;
    }
    case ZYDIS_MNEMONIC_FLD1: out += "c->top=(c->top-1)&7; c->st[c->top]=1.0;\n"; return true;
    case ZYDIS_MNEMONIC_FLDZ: out += "c->top=(c->top-1)&7; c->st[c->top]=0.0;\n"; return true;
    case ZYDIS_MNEMONIC_FST:
    case ZYDIS_MNEMONIC_FSTP: {
      if (!o) return false;
      if (is_st(*o)) {
        out += str("c->st[(c->top+%d)&7]=c->st[c->top]; ", o->reg);
      } else {
        std::string a = address_of(e, *o);
        if (o->kind != ZO_OP_MEM || a.empty() || (o->size != 4 && o->size != 8 && o->size != 10)) return false;
        out += str("{ const uint64_t ea=%s; const double v=c->st[c->top]; ", a.c_str());
        if (o->size == 10) out += kStore80;
        else out += str("ZoVec bits={0}; bits.%s[0]=v; rc_st(ea,%d,bits.q[0]); ", o->size == 4 ? "f" : "fd", o->size);
        out += "} ";
      }
      if (m == ZYDIS_MNEMONIC_FSTP) out += "c->top=(c->top+1)&7; ";
      out += "\n";
      return true;
    }
    case ZYDIS_MNEMONIC_FISTTP: {
      if (!o || o->kind != ZO_OP_MEM || o->size != 8) return false;
      std::string a = address_of(e, *o);
      if (a.empty()) return false;
      out += str("rc_st(%s,8,(uint64_t)rc_x87_trunc64(c->st[c->top])); c->top=(c->top+1)&7;\n", a.c_str());
      return true;
    }
    default:
      return false;
  }
}

bool control(const Entry &e, std::string &out) {
  const ZoInsn &i = e.insn;
  const ZoOperand *o = i.nops ? &i.ops[0] : nullptr;
  switch (i.mnemonic) {
    case ZYDIS_MNEMONIC_FLDCW: {
      if (!o || o->kind != ZO_OP_MEM) return false;
      std::string v = read_op(e, *o, 2);
      if (v.empty()) return false;
      out += str("c->fcw=(uint16_t)(((%s)&0x1f3f)|0x40);\n", v.c_str());
      return true;
    }
    case ZYDIS_MNEMONIC_FNSTCW: {
      if (!o) return false;
      std::string s = write_op(e, *o, "c->fcw");
      if (s.empty()) return false;
      out += s + "\n";
      return true;
    }
    case ZYDIS_MNEMONIC_FNSTSW: {
      if (!o) return false;
      std::string s = write_op(e, *o, kStatusWord);
      if (s.empty()) return false;
      out += s + "\n";
      return true;
    }
    case ZYDIS_MNEMONIC_FNSTENV:
    case ZYDIS_MNEMONIC_FLDENV: {
      if (!o || o->kind != ZO_OP_MEM || (o->size != 28 && o->size != 14)) return false;
      std::string a = address_of(e, *o);
      if (a.empty()) return false;
      const bool small = o->size == 14;
      out += str("{ const uint64_t ea=%s; ", a.c_str());
      if (i.mnemonic == ZYDIS_MNEMONIC_FNSTENV)
        out += str("memset((void*)ea,0,%d); rc_st(ea,2,c->fcw); rc_st(ea+%d,2,(uint16_t)((c->fsw&~0x3800)|((c->top&7)<<11))); "
                   "rc_st(ea+%d,2,0); c->fcw|=0x3f; ",
                   o->size, small ? 2 : 4, small ? 4 : 8);
      else
        out += str("c->fcw=(uint16_t)((rc_ld(ea,2)&0x1f3f)|0x40); const uint16_t sw=(uint16_t)rc_ld(ea+%d,2); c->fsw=sw&~0x3800; c->top=(sw>>11)&7; ",
                   small ? 2 : 4);
      out += "}\n";
      return true;
    }
    case ZYDIS_MNEMONIC_FNCLEX: out += "c->fsw&=0x7f00;\n"; return true;
    case ZYDIS_MNEMONIC_FNINIT: out += "c->fcw=0x37f; c->fsw=0; c->top=0;\n"; return true;
    case ZYDIS_MNEMONIC_FNOP: out += "/* synchronous x87 no-op */\n"; return true;
    case ZYDIS_MNEMONIC_FWAIT:
      out += "if (c->fsw & (uint16_t)~c->fcw & 0x3f) { " + bail_here(e) + " }\n";
      return true;
    default:
      return false;
  }
}

bool other(const Entry &e, std::string &out) {
  const ZoInsn &i = e.insn;
  const uint16_t m = i.mnemonic;
  // The register operand other than ST(0): the last visible one, ST(1) when there is none.
  int reg = 1;
  if (i.nops >= 1 && is_st(i.ops[i.nops - 1])) reg = i.ops[i.nops - 1].reg;
  switch (m) {
    case ZYDIS_MNEMONIC_FABS: out += "c->st[c->top]=__builtin_fabs(c->st[c->top]);\n"; return true;
    case ZYDIS_MNEMONIC_FCHS: out += "c->st[c->top]=-c->st[c->top];\n"; return true;
    case ZYDIS_MNEMONIC_FSQRT: out += "c->st[c->top]=__builtin_sqrt(c->st[c->top]);\n"; return true;
    case ZYDIS_MNEMONIC_FXCH:
      out += str("{ const int i=(c->top+%d)&7; const double v=c->st[c->top]; c->st[c->top]=c->st[i]; c->st[i]=v; }\n", reg);
      return true;
    case ZYDIS_MNEMONIC_FCOMI: case ZYDIS_MNEMONIC_FCOMIP: case ZYDIS_MNEMONIC_FUCOMI: case ZYDIS_MNEMONIC_FUCOMIP: {
      const bool pop = m == ZYDIS_MNEMONIC_FCOMIP || m == ZYDIS_MNEMONIC_FUCOMIP;
      out += str("{ c->flags = rc_flags(fk, fa, fb, fr, fz, fcf, c->flags); fk = FK_CPU; c->flags=rc_comis(c->flags,c->st[c->top],c->st[(c->top+%d)&7]); %s}\n",
                 reg, pop ? "c->top=(c->top+1)&7; " : "");
      return true;
    }
    case ZYDIS_MNEMONIC_FSCALE:
      out += "{ const double exponent=__builtin_trunc(c->st[(c->top+1)&7]); if (!(exponent>=-2147483648.0 && exponent<=2147483647.0)) { " +
             bail_here(e) + " } c->st[c->top]=__builtin_ldexp(c->st[c->top],(int)exponent); }\n";
      return true;
    default: break;
  }
  static const struct { uint16_t m; int cc; } kMoves[] = {
      {ZYDIS_MNEMONIC_FCMOVB, 2}, {ZYDIS_MNEMONIC_FCMOVBE, 6}, {ZYDIS_MNEMONIC_FCMOVE, 4},
      {ZYDIS_MNEMONIC_FCMOVNB, 3}, {ZYDIS_MNEMONIC_FCMOVNBE, 7}, {ZYDIS_MNEMONIC_FCMOVNE, 5},
      {ZYDIS_MNEMONIC_FCMOVNU, 11}, {ZYDIS_MNEMONIC_FCMOVU, 10}};
  for (const auto &k : kMoves)
    if (k.m == m) {
      out += str("if (rc_cond(%d, fk, fa, fb, fr, fz, fcf, c->flags)) c->st[c->top]=c->st[(c->top+%d)&7];\n", k.cc, reg);
      return true;
    }
  return false;
}

bool is_arithmetic(uint16_t m) {
  switch (m) {
    case ZYDIS_MNEMONIC_FADD: case ZYDIS_MNEMONIC_FADDP: case ZYDIS_MNEMONIC_FSUB: case ZYDIS_MNEMONIC_FSUBP:
    case ZYDIS_MNEMONIC_FSUBR: case ZYDIS_MNEMONIC_FSUBRP: case ZYDIS_MNEMONIC_FMUL: case ZYDIS_MNEMONIC_FMULP:
    case ZYDIS_MNEMONIC_FDIV: case ZYDIS_MNEMONIC_FDIVP: case ZYDIS_MNEMONIC_FDIVR: case ZYDIS_MNEMONIC_FDIVRP:
    case ZYDIS_MNEMONIC_FIADD: case ZYDIS_MNEMONIC_FISUB: case ZYDIS_MNEMONIC_FISUBR: case ZYDIS_MNEMONIC_FIMUL:
    case ZYDIS_MNEMONIC_FIDIV: case ZYDIS_MNEMONIC_FIDIVR:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool translate_x87(Function &fn, const Entry &e, std::string &out) {
  (void)fn;
  if (is_arithmetic(e.insn.mnemonic)) return arithmetic(e, out);
  return loads_and_stores(e, out) || control(e, out) || other(e, out);
}

}  // namespace recomp
