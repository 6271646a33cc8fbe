// The C of the SSE, SSE2-SSE4.1, SSSE3 and AVX/AVX2 instructions (legacy and VEX forms). Every
// template computes on ZoVec values and leaves what the vector interpreter leaves, down to which
// bytes of the destination register are written and which are kept: a legacy write keeps bytes
// 16-31, a VEX write clears everything above what it wrote. Float lanes go through the header's
// helpers, which give x86's NaN results on every host.
#include <string.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "translate.h"
#include "vec_sources.h"

namespace recomp {

namespace {

using ull = unsigned long long;

// One vector instruction as the templates see it.
struct Vx {
  // Template calls change this object: xlocal records in it which vector registers the generated
  // function touches. The other members are read-only here, and the references need to live only
  // as long as one translate_vector call.
  Function &fn;
  const Entry &e;
  const ZoInsn &i;
  int len;  // operand length: the VEX vector length, else 16
  // Exactly 0 or 1, because it is pasted as a number into the rc_xset call and also decides
  // whether a source operand sits at index 0 or 1.
  int vex;
};

// The bound of 16 matches the 16-bit vec_used and vec_written masks, in which xlocal sets bit
// number reg. A larger number would be shifted out of the mask.
bool is_vreg(const ZoOperand &o) { return o.kind == ZO_OP_REG && o.reg_class == ZO_RC_VEC && o.reg < 16; }
// High-byte registers are refused here, so templates that go through this test do not translate
// them.
bool is_gpr(const ZoOperand &o) { return o.kind == ZO_OP_REG && o.reg_class == ZO_RC_GPR && !o.high8; }
bool is_mem(const ZoOperand &o) { return o.kind == ZO_OP_MEM; }
bool is_imm(const ZoOperand &o) { return o.kind == ZO_OP_IMM; }

using zo::ops3;
using zo::Sources;

// The last operand that is not an immediate; the control byte when the last operand is one (else -1).
const ZoOperand &last_input(const ZoInsn &i) {
  // The nops >= 2 test comes first so that a lone immediate operand is returned itself instead of
  // reading index -1. At least one operand is required, which translate_vector checks before it
  // runs a template.
  return i.nops >= 2 && is_imm(i.ops[i.nops - 1]) ? i.ops[i.nops - 2] : i.ops[i.nops - 1];
}

// Masking to 8 bits keeps a sign-extended immediate from being negative, so -1 can only mean that
// there is no control byte. An immediate stored as 0xFFFFFF80 gives 128.
int trailing_ctl(const ZoInsn &i) { return is_imm(i.ops[i.nops - 1]) ? (int)(i.ops[i.nops - 1].value & 0xFF) : -1; }

// The local holding the low 128 bits of vector register n (see vec_locals.cpp).
std::string xlocal(const Vx &x, int n, bool written) {
  // The bits are set as soon as the name is asked for and are not taken back when the template
  // then returns false. Asking for the name of xmm5 sets bit 5, so bypassing this function would
  // leave the register out of the masks.
  x.fn.vec_used |= (uint16_t)(1u << n);
  if (written) x.fn.vec_written |= (uint16_t)(1u << n);
  return str("xmm%d", n);
}

// A vector operand as a ZoVec expression; "" when it cannot be one.
std::string vread(const Vx &x, const ZoOperand &op) {
  if (is_mem(op)) {
    // An empty address means the operand cannot be expressed. The empty string travels up as the
    // failure mark, and each caller turns it into a false return.
    std::string a = address_of(x.e, op);
    return a.empty() ? "" : str("rc_vld(%s, %d)", a.c_str(), op.size);
  }
  if (is_vreg(op)) {
    const std::string l = xlocal(x, op.reg, false);
    // The local holds just the low 16 bytes, so the upper half has to be fetched from c->v. The
    // operand size is tested as well as the length because either one can show that 32 bytes are
    // wanted.
    const bool wide = x.len > 16 || op.size > 16;  // a 256-bit form may read bytes 16-31 of any register operand
    return wide ? str("rc_xvec32(%s, &c->v[%d])", l.c_str(), op.reg) : str("rc_xvec(%s)", l.c_str());
  }
  if (is_gpr(op)) {
    std::string v = read_op(x.e, op, op.size);
    return v.empty() ? "" : str("rc_vgpr(%s)", v.c_str());
  }
  return "";
}

// The statement that writes n bytes of value to a vector register or the operand's bytes to memory.
std::string vwrite(const Vx &x, const ZoOperand &op, const char *value, int n) {
  // Memory ignores n and takes the operand's own size. A template that must store a different
  // number of bytes writes its own rc_vst, as move_gv and move_scalar do.
  if (is_mem(op)) {
    std::string a = address_of(x.e, op);
    return a.empty() ? "" : str("rc_vst(%s, %d, %s);", a.c_str(), op.size, value);
  }
  if (is_vreg(op)) {
    const std::string l = xlocal(x, op.reg, true);
    // The vex flag tells rc_xset whether to clear or to keep what lies above the n bytes. A legacy
    // 16-byte write to xmm1 becomes: xmm1 = rc_xset(xmm1, &c->v[1], rr, 16, 0);
    return str("%s = rc_xset(%s, &c->v[%d], %s, %d, %d);", l.c_str(), l.c_str(), op.reg, value, n, x.vex);
  }
  return "";
}

// A general register destination written by write_op; narrower than 5 bytes counts as 4.
std::string gpr_write(const Vx &x, const ZoOperand &op, const std::string &value, bool widen) {
  // A memory destination is accepted only with widen, which the lane extracts pass, and then keeps
  // its own operand size. The widening to 4 bytes below is for registers alone.
  if (!is_gpr(op)) return is_mem(op) && widen ? write_op(x.e, op, value) : "";
  // The operand belongs to the decoded instruction and is const, so the size is changed on a copy.
  ZoOperand d = op;
  if (widen && d.size < 5) d.size = 4;
  return write_op(x.e, d, value);
}

// The empty string is this file's mark for an operand that cannot be translated. Pointers are
// passed so that the strings are not copied into the list.
bool all(std::initializer_list<const std::string *> parts) {
  for (const std::string *p : parts)
    if (p->empty()) return false;
  return true;
}

// ---- The common binary shape ------------------------------------------------------------------

bool vbinary(const Vx &x, std::string &out, int count, int n, bool zero_first, const std::string &body) {
  // The generated block copies both sources before it writes, so the destination may be the same
  // register as either of them. The body sees a, b, rr and the index i. Unless zero_first is set,
  // rr starts as a, which is how a scalar form keeps the upper lanes of its first source: with
  // count 1 and n 16, lanes 1 to 3 of a float result come from a.
  if (x.i.nops < 2) return false;
  const Sources s = ops3(x.i);
  const std::string a = vread(x, *s.a), b = vread(x, *s.b), w = vwrite(x, x.i.ops[0], "rr", n);
  // vread also accepts general registers, so they are refused separately. All tests precede the
  // append, a rule every template here keeps: when one returns false, out is unchanged.
  if (!all({&a, &b, &w}) || is_gpr(*s.a) || is_gpr(*s.b)) return false;
  out += str("{ const ZoVec a = %s, b = %s; ZoVec rr = a; %s for (int i = 0; i < %d; ++i) { %s } %s }\n", a.c_str(),
             b.c_str(), zero_first ? "memset(&rr, 0, sizeof(rr));" : "", count, body.c_str(), w.c_str());
  return true;
}

using Template = std::function<bool(const Vx &, std::string &)>;

// A binary member without control byte: count = len / divisor, zero-first on.
Template packed(int divisor, std::string body) {
  // A divisor equal to the element size makes i an element index: paddd on 32 bytes runs 32 / 4 =
  // 8 times. A divisor of 16 makes i the number of a 128-bit half, and the body then indexes
  // inside that half itself. Forms with a control byte are refused, since the body would ignore
  // it.
  return [divisor, body](const Vx &x, std::string &out) {
    return ops3(x.i).ctl < 0 && vbinary(x, out, x.len / divisor, x.len, true, body);
  };
}

// A binary member whose body takes the control byte: count = len / 16, zero-first on.
Template packed_ctl(std::function<std::string(int ctl)> body) {
  // The body text is built anew for each instruction, with the control byte already turned into
  // constants. In that text i counts 128-bit halves, so it is 0 for a 16-byte form and 0 to 1 for
  // a 32-byte one.
  return [body](const Vx &x, std::string &out) {
    const int ctl = ops3(x.i).ctl;
    return ctl >= 0 && vbinary(x, out, x.len / 16, x.len, true, body(ctl));
  };
}

// ---- Floating-point arithmetic, bitwise logic and compares -------------------------------------

Template arithmetic(const char *op, bool dbl, bool scalar) {
  // The lambda keeps op as a bare pointer, so callers must pass strings that live as long as the
  // registry. String literals do.
  return [op, dbl, scalar](const Vx &x, std::string &out) {
    if (ops3(x.i).ctl >= 0) return false;
    const char *type = dbl ? "double" : "float", *lane = dbl ? "fd" : "f";
    // The order of operands matters in min and max. Any comparison with a NaN is false, so y, the
    // second source, is the result when either input is a NaN, and also when the inputs are +0 and
    // -0. That is the x86 rule, and fmin or fmax would break it.
    const std::string value = !strcmp(op, "min")   ? "x < y ? x : y"
                              : !strcmp(op, "max") ? "x > y ? x : y"
                                                   : str("rc_%s%d(x, y)", op, dbl ? 64 : 32);
    const std::string body = str("const %s x = a.%s[i], y = b.%s[i]; rr.%s[i] = %s;", type, lane, lane, lane, value.c_str());
    // A scalar form computes one lane but writes 16 bytes, with the other lanes taken from the
    // first source through rr = a. A packed double on 32 bytes runs 32 / 8 = 4 times.
    const int count = scalar ? 1 : x.len / (dbl ? 8 : 4);
    return vbinary(x, out, count, scalar ? 16 : x.len, false, body);
  };
}

Template bitwise(const char *body) {
  // The loop covers four quadwords even for a 16-byte form. The two extra results do no harm,
  // because vwrite is told to write x.len bytes.
  return [body](const Vx &x, std::string &out) { return ops3(x.i).ctl < 0 && vbinary(x, out, 4, x.len, false, body); };
}

// Legacy encodings know the eight predicates of imm[2:0]; VEX ones all 32.
Template compare(bool dbl, bool scalar) {
  return [dbl, scalar](const Vx &x, std::string &out) {
    const int ctl = ops3(x.i).ctl;
    // Without a control byte there is no predicate to compare with. This also turns away the
    // string instruction that shares the name cmpsd.
    if (ctl < 0) return false;
    // A control byte of 0x0B is predicate 3 in the legacy form and predicate 11 in the VEX form.
    const int p = ctl & (x.vex ? 31 : 7);
    const std::string body = dbl ? str("rr.q[i] = rc_fcompare(a.fd[i], b.fd[i], %d) ? ~0ull : 0;", p)
                                 : str("rr.d[i] = rc_fcompare(a.f[i], b.f[i], %d) ? ~0u : 0;", p);
    return vbinary(x, out, scalar ? 1 : x.len / (dbl ? 8 : 4), scalar ? 16 : x.len, false, body);
  };
}


// ---- More members of the binary shape ----------------------------------------------------------

Template horizontal_ps(bool subtract) {
  // In each half the low two results come from a and the high two from b. With a = 1, 2, 3, 4 and
  // b = 5, 6, 7, 8 the sums are 3, 7, 11, 15, and the differences are all -1, since the lower lane
  // is the one subtracted from.
  const char *op = subtract ? "rc_sub32" : "rc_add32";
  const std::string body =
      str("const float *x = a.f + i * 4, *y = b.f + i * 4; rr.f[i * 4] = %s(x[0], x[1]); rr.f[i * 4 + 1] = %s(x[2], x[3]); "
          "rr.f[i * 4 + 2] = %s(y[0], y[1]); rr.f[i * 4 + 3] = %s(y[2], y[3]);",
          op, op, op, op);
  return packed(16, body);
}

// Interleaves elements of s bytes from the low (start 0) or high (start 8) half of each 128 bits.
Template unpack(int s, int start) {
  // Each step j places one element of a and, right after it, one of b. For punpckhwd (s 2, start
  // 8) there are 8 / 2 = 4 steps, and step 1 reads offset 8 + 2 = 10 in both sources and writes
  // offsets 4 and 6 of the same half.
  return packed(16, str("for(int j=0;j<%d;++j) { const int src=i*16+%d+j*%d; memcpy(rr.b+i*16+j*%d,a.b+src,%d); "
                        "memcpy(rr.b+i*16+j*%d+%d,b.b+src,%d); }",
                        8 / s, start, s, 2 * s, s, 2 * s, s, s));
}

// Each half is handled alone: b supplies the low 16 bytes of cat and a the high 16. The bounds
// test is needed because the control byte can reach 255. With 20, bytes 0 to 11 are a's bytes 4 to
// 15 and bytes 12 to 15 are zero.
Template palignr() {
  return packed_ctl([](int c) {
    return str("uint8_t cat[32]; memcpy(cat, b.b + i * 16, 16); memcpy(cat + 16, a.b + i * 16, 16); for (int k = 0; k < 16; ++k) "
               "rr.b[i * 16 + k] = k + %d < 32 ? cat[k + %d] : 0;",
               c, c);
  });
}

// Products summed as (p0 + p1) + (p2 + p3), the interpreter's order.
Template dpps() {
  // The high four control bits choose which products count, and the low four choose which lanes
  // receive the sum. With 0x71 the products of lanes 0 to 2 are added and only lane 0 gets the
  // result. Float addition is not associative, so another grouping could round differently.
  return packed_ctl([](int c) {
    return str("float p[4]; for (int k = 0; k < 4; ++k) p[k] = (%d & (0x10 << k)) ? rc_mul32(a.f[i * 4 + k], b.f[i * 4 + k]) : 0.0f; "
               "const float sum = rc_add32(rc_add32(p[0], p[1]), rc_add32(p[2], p[3])); for (int k = 0; k < 4; ++k) "
               "rr.f[i * 4 + k] = (%d & (1 << k)) ? sum : 0.0f;",
               c, c);
  });
}

Template shufpd() {
  // Each half uses its own two control bits, the even one for a and the odd one for b. With 6
  // (binary 0110) the result is a.q[0], b.q[1], a.q[3], b.q[2].
  return packed_ctl([](int c) {
    return str("rr.q[i*2]=a.q[i*2+((%u>>(i*2))&1)]; rr.q[i*2+1]=b.q[i*2+((%u>>(i*2+1))&1)];", (unsigned)c, (unsigned)c);
  });
}

Template shufps() {
  // Unlike shufpd, both halves use the whole control byte, two bits per result lane. With 0x4E the
  // fields are 2, 3, 0, 1, giving lanes 2 and 3 of a followed by lanes 0 and 1 of b.
  return packed_ctl([](int c) {
    return str("rr.d[i * 4] = a.d[i * 4 + %d]; rr.d[i * 4 + 1] = a.d[i * 4 + %d]; rr.d[i * 4 + 2] = b.d[i * 4 + %d]; "
               "rr.d[i * 4 + 3] = b.d[i * 4 + %d];",
               c & 3, (c >> 2) & 3, (c >> 4) & 3, (c >> 6) & 3);
  });
}

// ---- Moves ------------------------------------------------------------------------------------

// movaps and the other full copies: the operand length of the destination.
bool full_move(const Vx &x, std::string &out) {
  if (x.i.nops != 2) return false;
  const std::string v = vread(x, x.i.ops[1]);
  if (v.empty() || is_gpr(x.i.ops[1])) return false;
  // The source expression goes straight into the write, with no rr in between, because it is used
  // exactly once.
  const std::string w = vwrite(x, x.i.ops[0], v.c_str(), x.i.ops[0].size);
  if (w.empty()) return false;
  out += w + "\n";
  return true;
}

// movd (4) and movq (8): to memory, into a vector register zero-extended to 16 bytes, or out to a
// general register.
Template move_gv(int n) {
  return [n](const Vx &x, std::string &out) {
    if (x.i.nops != 2) return false;
    const ZoOperand &d = x.i.ops[0], &s = x.i.ops[1];
    const std::string v = vread(x, s);
    if (v.empty()) return false;
    if (is_mem(d)) {
      const std::string a = address_of(x.e, d);
      // The source is checked here because vread would also accept a general register or memory.
      // The store uses n and not the operand size.
      if (a.empty() || !is_vreg(s)) return false;
      out += str("rc_vst(%s, %d, %s);\n", a.c_str(), n, v.c_str());
      return true;
    }
    if (is_vreg(d)) {
      // Clearing rr before copying n bytes and then writing 16 gives the zero extension. A movd of
      // 0x12345678 leaves that value in lane 0 and zero in lanes 1 to 3.
      out += str("{ ZoVec rr; memset(&rr, 0, sizeof(rr)); const ZoVec s = %s; memcpy(rr.b, s.b, %d); %s }\n", v.c_str(), n,
                 vwrite(x, d, "rr", 16).c_str());
      return true;
    }
    if (!is_gpr(d) || !is_vreg(s)) return false;
    // Reading lane d for movd and lane q for movq gives write_op a value of the instruction's
    // width. Memory was handled above, so widening is off.
    const std::string w = gpr_write(x, d, n == 4 ? "s.d[0]" : "s.q[0]", false);
    if (w.empty()) return false;
    out += str("{ const ZoVec s = %s; %s }\n", v.c_str(), w.c_str());
    return true;
  };
}

// movss (4) and movsd (8): store, three registers (VEX), register to register, load.
Template move_scalar(int n) {
  return [n](const Vx &x, std::string &out) {
    const ZoInsn &i = x.i;
    if (i.nops < 2) return false;  // the string instruction of the same name
    const ZoOperand *o = i.ops;
    if (is_mem(o[0])) {
      const std::string a = address_of(x.e, o[0]);
      if (a.empty() || !is_vreg(o[1]) || i.nops != 2) return false;
      out += str("rc_vst(%s, %d, %s);\n", a.c_str(), n, vread(x, o[1]).c_str());
      return true;
    }
    if (!is_vreg(o[0])) return false;
    if (i.nops == 3) {
      // Three operands exist only in the VEX form, where all of them are registers: the upper part
      // comes from operand 1 and the low n bytes from operand 2.
      if (!x.vex || !is_vreg(o[1]) || !is_vreg(o[2])) return false;
      out += str("{ ZoVec rr = %s; const ZoVec b = %s; memcpy(rr.b, b.b, %d); %s }\n", vread(x, o[1]).c_str(), vread(x, o[2]).c_str(), n,
                 vwrite(x, o[0], "rr", 16).c_str());
      return true;
    }
    if (is_vreg(o[1])) {
      // Between registers the destination's own bytes n to 15 survive, so rr starts from operand
      // 0. The load below differs on this point, and the two must not be merged.
      out += str("{ ZoVec rr = %s; const ZoVec b = %s; memcpy(rr.b, b.b, %d); %s }\n", vread(x, o[0]).c_str(), vread(x, o[1]).c_str(), n,
                 vwrite(x, o[0], "rr", 16).c_str());
      return true;
    }
    if (!is_mem(o[1])) return false;
    const std::string a = address_of(x.e, o[1]);
    if (a.empty()) return false;
    // A load clears the rest of the low 16 bytes; the legacy form keeps bytes 16-31.
    out += str("%s\n", vwrite(x, o[0], str("rc_vld(%s, %d)", a.c_str(), n).c_str(), 16).c_str());
    return true;
  };
}

// movddup (lane q), movsldup and movshdup (lane d, offset 0 or 1).
Template duplicate(bool quad, int offset) {
  // Each step fills a pair of lanes from one source lane. On 16 bytes movsldup gives source lanes
  // 0, 0, 2, 2 and movshdup gives 1, 1, 3, 3. The 16-byte movddup reads only quadword 0, so an
  // 8-byte memory source is enough.
  return [quad, offset](const Vx &x, std::string &out) {
    if (trailing_ctl(x.i) >= 0) return false;
    const std::string v = vread(x, last_input(x.i)), w = vwrite(x, x.i.ops[0], "rr", x.len);
    if (!all({&v, &w}) || !is_vreg(x.i.ops[0])) return false;
    const char *l = quad ? "q" : "d";
    out += str("{ const ZoVec x=%s; ZoVec rr={0}; for(int i=0;i<%d;i+=2) rr.%s[i]=rr.%s[i+1]=x.%s[i+%d]; %s }\n", v.c_str(),
               x.len / (quad ? 8 : 4), l, l, l, offset, w.c_str());
    return true;
  };
}

// movhlps (quadword 1 of the second source into 0) and movlhps (0 into 1).
Template move_hl(bool hl) {
  return [hl](const Vx &x, std::string &out) {
    const Sources s = ops3(x.i);
    // Both sources must be registers. Half moves with a memory operand go under the names that
    // move_half serves.
    if (s.ctl >= 0 || !is_vreg(*s.a) || !is_vreg(*s.b)) return false;
    const std::string w = vwrite(x, x.i.ops[0], "rr", 16);
    if (w.empty()) return false;
    // rr starts as the first source, so the quadword that is not replaced keeps that source's
    // value.
    out += str("{ ZoVec rr = %s; const ZoVec b = %s; %s %s }\n", vread(x, *s.a).c_str(), vread(x, *s.b).c_str(),
               hl ? "rr.q[0] = b.q[1];" : "rr.q[1] = b.q[0];", w.c_str());
    return true;
  };
}

// movlps/movlpd (quadword 0) and movhps/movhpd (quadword 1): store that half, or load into it.
Template move_half(int quad) {
  return [quad](const Vx &x, std::string &out) {
    const ZoInsn &i = x.i;
    if (i.nops < 2) return false;
    if (is_mem(i.ops[0])) {
      const std::string a = address_of(x.e, i.ops[0]);
      if (a.empty() || !is_vreg(i.ops[1]) || i.nops != 2) return false;
      // The chosen quadword is read from a full copy of the register and stored as a plain 8-byte
      // integer, so memory beyond those 8 bytes is untouched.
      out += str("{ const ZoVec value=%s; rc_st(%s,8,value.q[%d]); }\n", vread(x, i.ops[1]).c_str(), a.c_str(), quad);
      return true;
    }
    // The half that is not loaded comes from operand 1 in a three-operand form, otherwise from the
    // destination itself. The value from memory is always the last operand.
    const ZoOperand &keep = i.nops == 3 ? i.ops[1] : i.ops[0], &src = i.ops[i.nops - 1];
    if (!is_vreg(i.ops[0]) || !is_vreg(keep) || !is_mem(src)) return false;
    const std::string r = vread(x, keep), v = vread(x, src), w = vwrite(x, i.ops[0], "rr", 16);
    if (!all({&r, &v, &w})) return false;
    out += str("{ ZoVec rr=%s; const ZoVec value=%s; rr.q[%d]=value.q[0]; %s }\n", r.c_str(), v.c_str(), quad, w.c_str());
    return true;
  };
}

// movmskps (4), movmskpd (8), pmovmskb (1): the sign bits gathered into a general register.
Template move_mask(int size) {
  return [size](const Vx &x, std::string &out) {
    if (x.i.nops != 2 || !is_gpr(x.i.ops[0]) || !is_vreg(x.i.ops[1])) return false;
    const std::string w = gpr_write(x, x.i.ops[0], "mask", false);
    if (w.empty()) return false;
    // An element's sign is the top bit of its last byte, hence the offset size - 1: for movmskpd
    // on 16 bytes these are bytes 7 and 15. The cast to 64 bits comes before the shift because
    // pmovmskb on 32 bytes shifts by up to 31, which could overflow an int.
    out += str("{ const ZoVec a = %s; uint64_t mask = 0; for (int i = 0; i < %d; ++i) mask |= (uint64_t)(a.b[i*%d+%d] >> 7) << i; %s }\n",
               vread(x, x.i.ops[1]).c_str(), x.len / size, size, size - 1, w.c_str());
    return true;
  };
}

// pmovsx/pmovzx: the low lanes of the source widened over the operand length.
Template widen(bool sign, char to, char from, int to_size) {
  return [=](const Vx &x, std::string &out) {
    if (trailing_ctl(x.i) >= 0 || x.i.nops != 2) return false;
    const std::string v = vread(x, x.i.ops[1]), w = vwrite(x, x.i.ops[0], "rr", x.len);
    if (!all({&v, &w}) || !is_vreg(x.i.ops[0]) || is_gpr(x.i.ops[1])) return false;
    const char *s = sign ? "s" : "";
    // The lane names are put together from the letters: pmovsxbw assigns value.sb[i] to rr.sw[i],
    // and the zero-extending form drops both s. The count follows the destination, so pmovsxbq on
    // 16 bytes runs 16 / 8 = 2 times and reads only two source bytes.
    out += str("{ const ZoVec value=%s; ZoVec rr={0}; for (int i=0;i<%d;++i) rr.%s%c[i]=value.%s%c[i]; %s }\n", v.c_str(),
               x.len / to_size, s, to, s, from, w.c_str());
    return true;
  };
}

// ---- Shifts ----------------------------------------------------------------------------------

const std::unordered_map<std::string, const char *> kShiftBodies = {
    {"psllw", "for (int i = 0; i < %d / 2; ++i) rr.w[i] = n > 15 ? 0 : (uint16_t)(x.w[i] << n);"},
    {"pslld", "for (int i = 0; i < %d / 4; ++i) rr.d[i] = n > 31 ? 0 : x.d[i] << n;"},
    {"psllq", "for (int i = 0; i < %d / 8; ++i) rr.q[i] = n > 63 ? 0 : x.q[i] << n;"},
    {"psrlw", "for (int i = 0; i < %d / 2; ++i) rr.w[i] = n > 15 ? 0 : (uint16_t)(x.w[i] >> n);"},
    {"psrld", "for (int i = 0; i < %d / 4; ++i) rr.d[i] = n > 31 ? 0 : x.d[i] >> n;"},
    {"psrlq", "for (int i = 0; i < %d / 8; ++i) rr.q[i] = n > 63 ? 0 : x.q[i] >> n;"},
    {"psraw", "for (int i = 0; i < %d / 2; ++i) rr.sw[i] = (int16_t)(x.sw[i] >> (n > 15 ? 15 : n));"},
    {"psrad", "for (int i = 0; i < %d / 4; ++i) rr.sd[i] = x.sd[i] >> (n > 31 ? 31 : n);"},
    {"pslldq", "for (int h = 0; h < %d / 16; ++h) for (int i = 0; i < 16; ++i) rr.b[h * 16 + i] = (uint64_t)i >= n ? x.b[h * 16 + i - n] : 0;"},
    {"psrldq", "for (int h = 0; h < %d / 16; ++h) for (int i = 0; i < 16; ++i) rr.b[h * 16 + i] = i + n < 16 ? x.b[h * 16 + i + n] : 0;"},
};

// Legacy forms shift operand 0 by operand 1; VEX forms shift operand 1 by operand 2.
Template shift(const char *name) {
  // Each body is itself a format string with one %d for the operand length, and it expects x, n
  // and rr to be declared. Counts are checked first since C leaves a shift by the full width or
  // more undefined: logical shifts then give zero, while arithmetic ones are held at 15 or 31,
  // which fills the lane with its sign.
  const char *body = kShiftBodies.at(name);
  // Of the names in the table, only pslldq and psrldq contain "dq". They move bytes inside each
  // 128-bit half and accept nothing but an immediate count. With a count of 3, pslldq puts byte 0
  // at byte 3 and zeros bytes 0 to 2.
  const bool bytes = strstr(name, "dq") != nullptr;
  return [body, bytes](const Vx &x, std::string &out) {
    const int k = x.vex ? 1 : 0;
    if (x.i.nops != k + 2) return false;
    const ZoOperand &src = x.i.ops[k], &cnt = x.i.ops[k + 1];
    std::string count;
    // A register or memory count uses the entire low quadword, not one count per lane and not
    // reduced to the lane width. A count of 0x100000001 therefore clears a logical shift instead
    // of acting as 1.
    if (is_imm(cnt)) count = str("%lluull", (ull)(cnt.value & 0xFF));
    else if (!bytes && (is_vreg(cnt) || is_mem(cnt))) count = str("(%s).q[0]", vread(x, cnt).c_str());
    const std::string v = vread(x, src), w = vwrite(x, x.i.ops[0], "rr", x.len);
    // The extra test on a memory count is needed because count was built around the result of
    // vread. When that result is empty, count still holds "().q[0]" and passes the check for empty
    // strings.
    if (!all({&count, &v, &w}) || !is_vreg(src) || !is_vreg(x.i.ops[0]) || (is_mem(cnt) && vread(x, cnt).empty())) return false;
    out += str("{ const ZoVec x = %s; const uint64_t n = %s; ZoVec rr; memset(&rr, 0, sizeof(rr)); ", v.c_str(), count.c_str());
    out += str(body, x.len);
    out += str(" %s }\n", w.c_str());
    return true;
  };
}

// ---- Lane extract and insert -----------------------------------------------------------------

Template extract(char lane, int mask) {
  return [lane, mask](const Vx &x, std::string &out) {
    if (x.i.nops != 3 || !is_imm(x.i.ops[2]) || !is_vreg(x.i.ops[1])) return false;
    // The index wraps to the lanes of one 128-bit half: for pextrw, 9 & 7 picks word 1. The lanes
    // are unsigned, so a register receives the value zero-extended, and widen makes that write at
    // least 4 bytes and also permits memory.
    const std::string w = gpr_write(x, x.i.ops[0], str("x.%c[%d]", lane, (int)(x.i.ops[2].value & mask)), true);
    if (w.empty()) return false;
    out += str("{ const ZoVec x = %s; %s }\n", vread(x, x.i.ops[1]).c_str(), w.c_str());
    return true;
  };
}

Template insert(const char *store, int mask) {
  return [store, mask](const Vx &x, std::string &out) {
    const Sources s = ops3(x.i);
    if (s.ctl < 0 || !is_vreg(*s.a) || !(is_gpr(*s.b) || is_mem(*s.b))) return false;
    const std::string v = read_op(x.e, *s.b, s.b->size), w = vwrite(x, x.i.ops[0], "rr", 16);
    if (!all({&v, &w}) || !is_vreg(x.i.ops[0])) return false;
    out += str("{ ZoVec rr = %s; const uint64_t v = %s; ", vread(x, *s.a).c_str(), v.c_str());
    // The store text must contain exactly one %d, the lane index. Its cast cuts the 64-bit v down
    // to the lane, and the other lanes keep the first source's values because rr started from it.
    out += str(store, s.ctl & mask);
    out += str(" %s }\n", w.c_str());
    return true;
  };
}

bool insertps(const Vx &x, std::string &out) {
  const Sources s = ops3(x.i);
  if (s.ctl < 0 || !is_vreg(*s.a) || !(is_vreg(*s.b) || is_mem(*s.b))) return false;
  const std::string b = vread(x, *s.b), w = vwrite(x, x.i.ops[0], "rr", 16);
  if (!all({&b, &w})) return false;
  const int c = s.ctl;
  // Bits 4 and 5 name the target lane. Bits 6 and 7 name the source lane, but only for a register,
  // since a memory source is a single dword and sits in lane 0. With 0x98, lane 2 of b goes to
  // lane 1.
  out += str("{ ZoVec rr = %s; const ZoVec b = %s; rr.d[%d] = b.d[%d];", vread(x, *s.a).c_str(), b.c_str(), (c >> 4) & 3,
             is_vreg(*s.b) ? (c >> 6) & 3 : 0);
  // Zeroing comes after the insert, so a mask bit can clear even the lane just written. With 0x98
  // the low bits are 8, and lane 3 becomes zero.
  for (int k = 0; k < 4; k++)
    if ((c >> k) & 1) out += str(" rr.d[%d] = 0;", k);
  out += str(" %s }\n", w.c_str());
  return true;
}

// ---- Conversions -------------------------------------------------------------------------------

// cvtdq2ps, cvtps2dq, cvttps2dq: lane for lane over the operand length.
Template convert_same(const char *body) {
  return [body](const Vx &x, std::string &out) {
    const Sources s = ops3(x.i);
    if (s.ctl >= 0 || is_gpr(*s.b)) return false;
    const std::string v = vread(x, *s.b), w = vwrite(x, x.i.ops[0], "rr", x.len);
    if (!all({&v, &w}) || !is_vreg(x.i.ops[0])) return false;
    // The body stands directly behind the for with no braces, so it must be one single statement.
    // Adding a second would run it once, after the loop, where i no longer exists.
    out += str("{ const ZoVec x = %s; ZoVec rr; memset(&rr, 0, sizeof(rr)); for (int i = 0; i < %d; ++i) %s %s }\n", v.c_str(),
               x.len / 4, body, w.c_str());
    return true;
  };
}

// Widening (count = destination size / 8, written at that size) and narrowing conversions
// (count = source size / 8, written at 16 bytes).
Template convert_width(const char *body, bool widening) {
  return [body, widening](const Vx &x, std::string &out) {
    if (x.i.nops != 2 || !is_vreg(x.i.ops[0]) || is_gpr(x.i.ops[1])) return false;
    // The two sides differ in width, so the count comes from the operand with 8-byte elements and
    // not from x.len. Narrowing 16 bytes with cvtpd2dq converts two values, and lanes 2 and 3 are
    // written as zero because rr starts cleared.
    const int count = (widening ? x.i.ops[0].size : x.i.ops[1].size) / 8;
    const int n = widening ? x.i.ops[0].size : 16;
    const std::string v = vread(x, x.i.ops[1]), w = vwrite(x, x.i.ops[0], "rr", n);
    if (!all({&v, &w}) || count < 1 || count > 4) return false;
    out += str("{ const ZoVec x=%s; ZoVec rr={0}; for(int i=0;i<%d;++i) { %s } %s }\n", v.c_str(), count, body, w.c_str());
    return true;
  };
}

// cvtss2si and friends: a 4- or 8-byte general register destination.
Template convert_to_int(bool dbl, int truncate) {
  return [dbl, truncate](const Vx &x, std::string &out) {
    const ZoOperand &d = x.i.ops[0];
    if (x.i.nops != 2 || !is_gpr(d) || (d.size != 4 && d.size != 8) || is_gpr(x.i.ops[1])) return false;
    const std::string v = vread(x, x.i.ops[1]);
    // With truncate 0 the helper gets mxcsr for the rounding to use, and 1 marks the cvtt forms.
    // The destination size picks the 32- or 64-bit helper.
    const std::string value = d.size == 8 ? str("(uint64_t)rc_f2i64(x, %d, c->mxcsr)", truncate)
                                          : str("(uint32_t)rc_f2i32(x, %d, c->mxcsr)", truncate);
    const std::string w = gpr_write(x, d, value, false);
    if (!all({&v, &w})) return false;
    // Widening a float to double is exact, so one pair of helpers serves both source types without
    // an extra rounding.
    out += str("{ const ZoVec sv = %s; const double x = sv.%s[0]; %s }\n", v.c_str(), dbl ? "fd" : "f", w.c_str());
    return true;
  };
}

// cvtss2sd, cvtsd2ss: lane 0 converted, the rest from the first source.
Template convert_scalar(const char *body) {
  return [body](const Vx &x, std::string &out) {
    const Sources s = ops3(x.i);
    if (s.ctl >= 0 || !is_vreg(*s.a) || is_gpr(*s.b)) return false;
    const std::string a = vread(x, *s.a), b = vread(x, *s.b), w = vwrite(x, x.i.ops[0], "rr", 16);
    if (!all({&a, &b, &w})) return false;
    out += str("{ ZoVec rr=%s; const ZoVec value=%s; %s %s }\n", a.c_str(), b.c_str(), body, w.c_str());
    return true;
  };
}

// cvtsi2ss, cvtsi2sd: a signed 4- or 8-byte integer source.
Template convert_from_int(bool dbl) {
  return [dbl](const Vx &x, std::string &out) {
    const Sources s = ops3(x.i);
    if (s.ctl >= 0 || !is_vreg(*s.a) || !(is_gpr(*s.b) || is_mem(*s.b)) || (s.b->size != 4 && s.b->size != 8)) return false;
    const std::string a = vread(x, *s.a), v = read_op(x.e, *s.b, s.b->size), w = vwrite(x, x.i.ops[0], "rr", 16);
    if (!all({&a, &v, &w})) return false;
    // The cast to the operand's own signed type comes before the widening: a 4-byte 0xFFFFFFFF
    // must become -1, not 4294967295. The conversion then goes from the integer straight to the
    // target type, because passing through double on the way to float could round twice.
    out += str("{ ZoVec rr = %s; const int64_t x = (int64_t)(%s)(%s); %s %s }\n", a.c_str(), s.b->size == 4 ? "int32_t" : "int64_t",
               v.c_str(), dbl ? "rr.fd[0] = (double)x;" : "rr.f[0] = (float)x;", w.c_str());
    return true;
  };
}

// ---- Square roots, reciprocals, rounding -------------------------------------------------------

Template root_packed(const char *loop, int lane) {
  // The loop text carries one %d for the number of lanes, and lane is the element size in bytes,
  // so the two must agree: 4 with f, 8 with fd.
  return [loop, lane](const Vx &x, std::string &out) {
    const ZoOperand &in = x.i.ops[x.i.nops - 1];
    if (x.i.nops != 2 || is_imm(in) || is_gpr(in)) return false;
    const std::string v = vread(x, in), w = vwrite(x, x.i.ops[0], "rr", x.len);
    if (!all({&v, &w}) || !is_vreg(x.i.ops[0])) return false;
    out += str("{ const ZoVec x = %s; ZoVec rr; memset(&rr, 0, sizeof(rr)); ", v.c_str());
    out += str(loop, x.len / lane);
    out += str(" %s }\n", w.c_str());
    return true;
  };
}

// One lane is computed from the second source, and the rest of the low 16 bytes comes from the
// first.
Template root_scalar(const char *body) {
  return [body](const Vx &x, std::string &out) {
    const Sources s = ops3(x.i);
    if (s.ctl >= 0 || !is_vreg(*s.a) || is_gpr(*s.b)) return false;
    const std::string a = vread(x, *s.a), b = vread(x, *s.b), w = vwrite(x, x.i.ops[0], "rr", 16);
    if (!all({&a, &b, &w})) return false;
    out += str("{ ZoVec rr = %s; const ZoVec x = %s; %s %s }\n", a.c_str(), b.c_str(), body, w.c_str());
    return true;
  };
}

Template round(bool dbl, bool scalar) {
  return [dbl, scalar](const Vx &x, std::string &out) {
    std::string rr, source;
    int ctl, count, n;
    if (scalar) {
      // The scalar form starts rr from the first source to keep its upper lanes. The packed form
      // starts from zero and overwrites every lane it writes back.
      const Sources s = ops3(x.i);
      if (!is_vreg(*s.a) || is_gpr(*s.b)) return false;
      ctl = s.ctl, rr = vread(x, *s.a), source = vread(x, *s.b), count = 1, n = 16;
    } else {
      if (x.i.nops != 3 || is_gpr(x.i.ops[1])) return false;
      ctl = trailing_ctl(x.i), rr = "{0}", source = vread(x, x.i.ops[1]), count = x.len / (dbl ? 8 : 4), n = x.len;
    }
    const std::string w = vwrite(x, x.i.ops[0], "rr", n);
    if (ctl < 0 || !all({&rr, &source, &w}) || !is_vreg(x.i.ops[0])) return false;
    // Control bit 2 hands the choice to the rounding field of mxcsr, bits 13 and 14, which is read
    // when the generated code runs. Otherwise the mode is fixed at translation time: 0x0B has bit
    // 2 clear and gives mode 3, truncation. Bit 3 is not looked at.
    const std::string mode = (ctl & 4) ? "(c->mxcsr>>13)&3" : str("%u", (unsigned)(ctl & 3));
    const char *lane = dbl ? "fd" : "f";
    out += str("{ ZoVec rr=%s; const ZoVec source=%s; const unsigned mode=%s; ", rr.c_str(), source.c_str(), mode.c_str());
    out += str("for(int i=0;i<%d;++i) { const double x=source.%s[i]; const double value=rc_round_lane(mode, x); rr.%s[i]=value; } %s }\n",
               count, lane, lane, w.c_str());
    return true;
  };
}

// ---- Immediate shuffles, blends, flags -----------------------------------------------------------

// pshufd, and vpermilps with a control byte: dwords of each half picked by bit pairs.
bool pshufd(const Vx &x, std::string &out) {
  // Each half uses the same pattern and never reads the other half. 0x1B decodes to 3, 2, 1, 0 and
  // so reverses the four dwords of each half.
  const int c = trailing_ctl(x.i);
  if (c < 0 || x.i.nops != 3 || is_gpr(x.i.ops[1])) return false;
  const std::string v = vread(x, x.i.ops[1]), w = vwrite(x, x.i.ops[0], "rr", x.len);
  if (!all({&v, &w}) || !is_vreg(x.i.ops[0])) return false;
  out += str("{ const ZoVec a = %s; ZoVec rr = a; for (int h = 0; h < %d; ++h) { rr.d[h * 4] = a.d[h * 4 + %d]; rr.d[h * 4 + 1] = a.d[h * 4 + %d]; "
             "rr.d[h * 4 + 2] = a.d[h * 4 + %d]; rr.d[h * 4 + 3] = a.d[h * 4 + %d]; } %s }\n",
             v.c_str(), x.len / 16, c & 3, (c >> 2) & 3, (c >> 4) & 3, (c >> 6) & 3, w.c_str());
  return true;
}

bool vpermilps(const Vx &x, std::string &out) {
  if (trailing_ctl(x.i) >= 0) return pshufd(x, out);
  // Without a control byte, the second source chooses per lane. The term i & ~3 keeps the pick
  // inside the lane's own half: for lane 5 with control value 2 it reads lane 4 + 2 = 6.
  return vbinary(x, out, x.len / 4, x.len, true, "rr.d[i]=a.d[(i&~3)+(b.d[i]&3)];");
}

bool vpermilpd(const Vx &x, std::string &out) {
  const int c = trailing_ctl(x.i);
  // The selector is bit 1 of each control quadword, not bit 0, so a value of 2 picks the upper
  // quadword of the half and a value of 1 the lower.
  if (c < 0) return vbinary(x, out, x.len / 8, x.len, true, "rr.q[i]=a.q[(i&~1)+((b.q[i]>>1)&1)];");
  if (x.i.nops != 3 || is_gpr(x.i.ops[1])) return false;
  const std::string v = vread(x, x.i.ops[1]), w = vwrite(x, x.i.ops[0], "rr", x.len);
  if (!all({&v, &w}) || !is_vreg(x.i.ops[0])) return false;
  // In the immediate form each quadword has its own control bit. With 8, quadword 3 reads 2 + 1 =
  // 3, and quadword 2 reads 2 + 0 = 2.
  out += str("{ const ZoVec x=%s; ZoVec rr={0}; for(int i=0;i<%d;++i) rr.q[i]=x.q[(i&~1)+((%u>>i)&1)]; %s }\n", v.c_str(), x.len / 8,
             (unsigned)c, w.c_str());
  return true;
}

// Immediate blends: the element of the second source where its control bit is set (word blends
// reuse the byte's bits for every eight words).
Template blend(int size) {
  return [size](const Vx &x, std::string &out) {
    const Sources s = ops3(x.i);
    if (s.ctl < 0 || is_gpr(*s.a) || is_gpr(*s.b)) return false;
    const std::string a = vread(x, *s.a), b = vread(x, *s.b), w = vwrite(x, x.i.ops[0], "rr", x.len);
    if (!all({&a, &b, &w})) return false;
    out += str("{ ZoVec rr = %s; const ZoVec b = %s;", a.c_str(), b.c_str());
    // The control bits are tested during translation, so the generated code holds one memcpy per
    // replaced element and no tests. For words in a 32-byte form, word 9 uses bit 9 & 7 = 1.
    for (int k = 0; k < x.len / size; k++)
      if ((s.ctl >> (size == 2 ? k & 7 : k)) & 1) out += str(" memcpy(rr.b + %d, b.b + %d, %d);", k * size, k * size, size);
    out += str(" %s }\n", w.c_str());
    return true;
  };
}

// Variable blends: the mask is xmm0 in the legacy form, operand 3 in the VEX form.
Template blend_variable(int size) {
  return [size](const Vx &x, std::string &out) {
    std::string a, b, mask;
    if (x.vex) {
      if (x.i.nops != 4 || !is_vreg(x.i.ops[3])) return false;
      a = vread(x, x.i.ops[1]), b = vread(x, x.i.ops[2]), mask = vread(x, x.i.ops[3]);
    } else {
      ZoOperand xmm0 = x.i.ops[0];
      // The legacy mask register is implied and not among the operands, so an operand for it is
      // made up from a copy of operand 0. Going through vread also marks register 0 as used.
      xmm0.kind = ZO_OP_REG, xmm0.reg_class = ZO_RC_VEC, xmm0.reg = 0, xmm0.size = 16;
      a = vread(x, x.i.ops[0]), b = vread(x, x.i.ops[1]), mask = vread(x, xmm0);
    }
    const std::string w = vwrite(x, x.i.ops[0], "rr", x.len);
    if (!all({&a, &b, &mask, &w}) || !is_vreg(x.i.ops[0]) || is_gpr(x.i.ops[1])) return false;
    // The mask is copied to mk before the write, so the destination may be xmm0 itself. The test
    // looks at the top bit of the element's last byte: bytes 3, 7, 11 and 15 for blendvps on 16
    // bytes.
    out += str("{ ZoVec rr = %s; const ZoVec b = %s, mk = %s; for (int i = 0; i < %d; ++i) if (mk.b[i * %d + %d] & 0x80) "
               "memcpy(rr.b + i * %d, b.b + i * %d, %d); %s }\n",
               a.c_str(), b.c_str(), mask.c_str(), x.len / size, size, size - 1, size, size, size, w.c_str());
    return true;
  };
}

Template compare_flags(bool dbl) {
  return [dbl](const Vx &x, std::string &out) {
    if (x.i.nops != 2 || !is_vreg(x.i.ops[0]) || is_gpr(x.i.ops[1])) return false;
    const std::string b = vread(x, x.i.ops[1]);
    if (b.empty()) return false;
    const char *lane = dbl ? "fd" : "f";
    // The result goes to the flags and no vector register is written. The old flags are handed to
    // rc_comis, and the same block sets fk to FK_CPU along with c->flags, so keep the two
    // assignments together.
    out += str("{ const ZoVec a = %s, b = %s; c->flags = rc_comis(c->flags, a.%s[0], b.%s[0]); fk = FK_CPU; }\n",
               vread(x, x.i.ops[0]).c_str(), b.c_str(), lane, lane);
    return true;
  };
}

// ---- 128-bit lanes ------------------------------------------------------------------------------

Template broadcast(int size) {
  return [size](const Vx &x, std::string &out) {
    if (x.i.nops != 2 || !is_vreg(x.i.ops[0]) || is_gpr(x.i.ops[1])) return false;
    const std::string v = vread(x, x.i.ops[1]), w = vwrite(x, x.i.ops[0], "rr", x.len);
    if (!all({&v, &w})) return false;
    // Here i is a byte offset, not a lane number. The first size bytes of the source are repeated
    // up to the operand length: eight copies for a 4-byte element on 32 bytes, two for a 16-byte
    // one.
    out += str("{ const ZoVec x = %s; ZoVec rr; memset(&rr, 0, sizeof(rr)); for (int i = 0; i < %d; i += %d) memcpy(rr.b + i, x.b, %d); %s }\n",
               v.c_str(), x.len, size, size, w.c_str());
    return true;
  };
}

// Only bit 0 of the immediate counts and picks byte offset 0 or 16. The destination may be memory,
// so it is not required to be a register.
bool extract128(const Vx &x, std::string &out) {
  if (x.i.nops != 3 || !is_imm(x.i.ops[2]) || !is_vreg(x.i.ops[1])) return false;
  const std::string w = vwrite(x, x.i.ops[0], "rr", 16);
  if (w.empty()) return false;
  out += str("{ const ZoVec value=%s; ZoVec rr={0}; memcpy(rr.b,value.b+%d,16); %s }\n", vread(x, x.i.ops[1]).c_str(),
             16 * (int)(x.i.ops[2].value & 1), w.c_str());
  return true;
}

// rr starts as the whole first source and one half of it is replaced, so the other half passes
// through. All 32 bytes are written back.
bool insert128(const Vx &x, std::string &out) {
  if (x.i.nops != 4 || !is_imm(x.i.ops[3]) || !is_vreg(x.i.ops[1]) || is_gpr(x.i.ops[2])) return false;
  const std::string v = vread(x, x.i.ops[2]), w = vwrite(x, x.i.ops[0], "rr", 32);
  if (!all({&v, &w}) || !is_vreg(x.i.ops[0])) return false;
  out += str("{ ZoVec rr=%s; const ZoVec value=%s; memcpy(rr.b+%d,value.b,16); %s }\n", vread(x, x.i.ops[1]).c_str(), v.c_str(),
             16 * (int)(x.i.ops[3].value & 1), w.c_str());
  return true;
}

// ---- Vector expressions on the locals ---------------------------------------------------------
// The hot 16-byte members compute on the RcX locals directly (rc.h's rc_x* helpers and constant
// shuffles), which the C compiler keeps in host vector registers; every other form goes through
// the ZoVec templates above.

// A 16-byte source as an RcX value: a local or a guest load; "" otherwise.
std::string xread(const Vx &x, const ZoOperand &op) {
  // The size tests send shorter memory operands, such as an 8-byte load, and 32-byte registers
  // back to the ZoVec templates.
  if (is_vreg(op) && op.size == 16) return xlocal(x, op.reg, false);
  if (!is_mem(op) || op.size != 16) return "";
  const std::string a = address_of(x.e, op);
  return a.empty() ? "" : str("rc_xld(%s, 16)", a.c_str());
}

// The statement that writes an RcX value to a 16-byte destination; a VEX write to a register
// clears its bytes 16-31.
std::string xwrite(const Vx &x, const ZoOperand &op, const std::string &value, int size = 16) {
  // An empty value is accepted and passed on, so callers can nest xread inside xwrite without
  // checking in between.
  if (value.empty()) return "";
  if (is_vreg(op) && op.size == 16) {
    // No temporary is needed when the destination is also a source: the right-hand side is fully
    // computed before the local is assigned. A legacy write leaves c->v alone, which keeps bytes
    // 16-31.
    const std::string l = xlocal(x, op.reg, true);
    return str("%s = %s;%s", l.c_str(), value.c_str(), x.vex ? str(" rc_xclear_upper(&c->v[%d]);", op.reg).c_str() : "");
  }
  if (!is_mem(op) || op.size != size) return "";
  const std::string a = address_of(x.e, op);
  return a.empty() ? "" : str("rc_xst(%s, %d, %s);", a.c_str(), size, value.c_str());
}

// This is where an empty statement becomes a false return. Nothing has been appended by then, so
// the ZoVec template can still use the same out.
bool put(std::string &out, const std::string &statement) {
  if (statement.empty()) return false;
  out += statement + "\n";
  return true;
}

// "__builtin_shufflevector(a, b, i0, ...)" on the lanes named, from a list of indices.
std::string shuffle(const char *lanes, const std::string &a, const std::string &b, const std::vector<int> &index) {
  // The builtin numbers the lanes of both vectors in one run, a first and then b, so lane 0 of b
  // is index 4 when there are four lanes. It needs constant indices, which is why they are written
  // out as digits.
  std::string s = str("(RcX)__builtin_shufflevector((%s)%s, (%s)%s", lanes, a.c_str(), lanes, b.c_str());
  for (int k : index) s += str(", %d", k);
  return s + ")";
}

using Expression = std::function<bool(const Vx &, std::string &)>;

// A two-source member without control byte: rc_x<helper>(a, b).
Expression xbinary(const char *helper) {
  return [helper](const Vx &x, std::string &out) {
    const Sources s = ops3(x.i);
    if (x.i.nops < 2 || s.ctl >= 0) return false;
    const std::string a = xread(x, *s.a), b = xread(x, *s.b);
    return all({&a, &b}) && is_vreg(*s.a) && put(out, xwrite(x, x.i.ops[0], str("rc_x%s(%s, %s)", helper, a.c_str(), b.c_str())));
  };
}

// Element shifts by an immediate (legacy: operand 0 by operand 1; VEX: operand 1 by operand 2).
Expression xshift(const char *helper) {
  return [helper](const Vx &x, std::string &out) {
    const int k = x.vex ? 1 : 0;
    // A count held in a register or in memory is refused here and falls through to the shift
    // template.
    if (x.i.nops != k + 2 || !is_imm(x.i.ops[k + 1]) || !is_vreg(x.i.ops[k])) return false;
    const std::string v = xread(x, x.i.ops[k]);
    return !v.empty() &&
           put(out, xwrite(x, x.i.ops[0], str("rc_x%s(%s, %lluull)", helper, v.c_str(), (ull)(x.i.ops[k + 1].value & 0xFF))));
  };
}

// pslldq and psrldq by an immediate: bytes moved across the register, zeros shifted in.
Expression xbyte_shift(bool left) {
  return [left](const Vx &x, std::string &out) {
    const int k = x.vex ? 1 : 0;
    if (x.i.nops != k + 2 || !is_imm(x.i.ops[k + 1]) || !is_vreg(x.i.ops[k])) return false;
    const std::string v = xread(x, x.i.ops[k]);
    const int n = (int)(x.i.ops[k + 1].value & 0xFF);
    // Counts of 16 or more move every byte out, so the result is written as a constant zero and
    // the helper sees only 0 to 15.
    return !v.empty() &&
           put(out, xwrite(x, x.i.ops[0], n >= 16 ? "((RcX){0, 0})" : str("rc_xs%sdq(%s, %d)", left ? "ll" : "rl", v.c_str(), n)));
  };
}

bool xpshufd(const Vx &x, std::string &out) {
  const int c = trailing_ctl(x.i);
  if (c < 0 || x.i.nops != 3) return false;
  const std::string v = xread(x, x.i.ops[1]);
  return !v.empty() && put(out, xwrite(x, x.i.ops[0], shuffle("RcXd", v, v, {c & 3, (c >> 2) & 3, (c >> 4) & 3, (c >> 6) & 3})));
}

bool xshufps(const Vx &x, std::string &out) {
  const Sources s = ops3(x.i);
  const int c = s.ctl;
  if (c < 0 || !is_vreg(*s.a)) return false;
  const std::string a = xread(x, *s.a), b = xread(x, *s.b);
  // The last two indices get 4 added because they pick from b. With 0x4E the list is 2, 3, 4, 5.
  return all({&a, &b}) &&
         put(out, xwrite(x, x.i.ops[0], shuffle("RcXd", a, b, {c & 3, (c >> 2) & 3, 4 + ((c >> 4) & 3), 4 + ((c >> 6) & 3)})));
}

// palignr: bytes c.. of the 32-byte concatenation (first source high, second low), zeros past it.
bool xpalignr(const Vx &x, std::string &out) {
  const Sources s = ops3(x.i);
  const int c = s.ctl;
  if (c < 0 || !is_vreg(*s.a)) return false;
  const std::string a = xread(x, *s.a), b = xread(x, *s.b);
  if (!all({&a, &b})) return false;
  // From 16 on, no byte of b is left, so the result is a shifted right by the remainder: 20
  // becomes rc_xsrldq(a, 4). From 32 on, a is used up too. The middle case leaves the align helper
  // with constants 0 to 15.
  const std::string v = c >= 32   ? "((RcX){0, 0})"
                        : c >= 16 ? str("rc_xsrldq(%s, %d)", a.c_str(), c - 16)
                                  : str("rc_xalignr(%s, %s, %d)", a.c_str(), b.c_str(), c);
  return put(out, xwrite(x, x.i.ops[0], v));
}

// The full 16-byte moves between registers and memory.
bool xmove(const Vx &x, std::string &out) {
  if (x.i.nops != 2 || (is_mem(x.i.ops[0]) && is_mem(x.i.ops[1]))) return false;
  // A source that xread cannot express comes through as an empty string and ends as false, which
  // leaves the move to full_move.
  return put(out, xwrite(x, x.i.ops[0], xread(x, x.i.ops[1])));
}

// movd (4) and movq (8): zero-extended into a register, the low element out to memory or a
// general register.
Expression xmove_gv(int n) {
  return [n](const Vx &x, std::string &out) {
    if (x.i.nops != 2) return false;
    const ZoOperand &d = x.i.ops[0], &s = x.i.ops[1];
    if (is_vreg(d) && d.size == 16) {
      std::string v;
      // Between vector registers only movq is handled. Its upper quadword is set to zero rather
      // than kept, as in move_gv.
      if (is_vreg(s) && s.size == 16) v = n == 8 ? str("((RcX){%s[0], 0})", xlocal(x, s.reg, false).c_str()) : "";
      else if (is_mem(s) && s.size == n) v = address_of(x.e, s).empty() ? "" : str("rc_xld(%s, %d)", address_of(x.e, s).c_str(), n);
      else if (is_gpr(s) && s.size == n) v = read_op(x.e, s, n).empty() ? "" : str("((RcX){%s, 0})", read_op(x.e, s, n).c_str());
      return put(out, xwrite(x, d, v));
    }
    if (!is_vreg(s) || s.size != 16) return false;
    const std::string l = xlocal(x, s.reg, false);
    // Passing n makes xwrite check the memory operand against 4 or 8 bytes instead of its default
    // of 16.
    if (is_mem(d)) return put(out, xwrite(x, d, l, n));
    if (!is_gpr(d) || d.size != n) return false;
    // RcX elements are 64 bits wide, so movd has to cut the low one down to its lower dword.
    return put(out, write_op(x.e, d, n == 4 ? str("(uint32_t)%s[0]", l.c_str()) : str("%s[0]", l.c_str())));
  };
}

const std::unordered_map<std::string, Expression> &expressions() {
  // The table is built once, on first use. Every name in it also needs an entry in the registry,
  // because translate_vector looks up the template first and gives up without one.
  static const std::unordered_map<std::string, Expression> m = [] {
    std::unordered_map<std::string, Expression> m;
    for (const char *n : {"paddb", "paddw", "paddd", "paddq", "psubb", "psubw", "psubd", "psubq", "pand", "pandn", "por", "pxor",
                          "pcmpeqb", "pcmpeqw", "pcmpeqd", "pcmpeqq", "pcmpgtb", "pcmpgtw", "pcmpgtd", "pcmpgtq", "pmuludq",
                          "punpcklbw", "punpckhbw", "punpcklwd", "punpckhwd", "punpckldq", "punpckhdq", "punpcklqdq",
                          "punpckhqdq", "pshufb"})
      m[n] = xbinary(n);
    // Bitwise logic does not depend on the lane type, so the float names share the integer
    // helpers.
    for (const char *n : {"andps", "andpd"}) m[n] = xbinary("pand");
    for (const char *n : {"andnps", "andnpd"}) m[n] = xbinary("pandn");
    for (const char *n : {"orps", "orpd"}) m[n] = xbinary("por");
    for (const char *n : {"xorps", "xorpd"}) m[n] = xbinary("pxor");
    for (const char *n : {"psllw", "pslld", "psllq", "psrlw", "psrld", "psrlq", "psraw", "psrad"}) m[n] = xshift(n);
    m["pslldq"] = xbyte_shift(true);
    m["psrldq"] = xbyte_shift(false);
    m["pshufd"] = xpshufd;
    m["shufps"] = xshufps;
    m["palignr"] = xpalignr;
    for (const char *n : {"movaps", "movapd", "movups", "movupd", "movdqa", "movdqu", "lddqu", "movntps", "movntpd", "movntdq", "movntdqa"})
      m[n] = xmove;
    m["movd"] = xmove_gv(4);
    m["movq"] = xmove_gv(8);
    return m;
  }();
  return m;
}

// The expression form of a 16-byte instruction, when its member has one (VEX names without the v).
bool vector_expression(const Vx &x, std::string &out) {
  // VEX instructions on 16 bytes pass as well as legacy ones. The difference between them is
  // settled later, by the clearing in xwrite.
  if (x.len != 16) return false;
  const char *name = zocpu_mnemonic_name(x.i.mnemonic);
  if (x.vex) {
    if (name[0] != 'v') return false;
    name++;
  }
  auto it = expressions().find(name);
  // False covers both a name with no expression and a form the expression refuses, such as a shift
  // by a register. In either case the caller goes on to the ZoVec template.
  return it != expressions().end() && it->second(x, out);
}

// ---- The members, by legacy name (the VEX form adds a leading v) --------------------------------

struct IntMember {
  const char *name;
  int divisor;  // count = operand length / divisor
  // Statements that read a and b and write rr, with i running from 0 to count - 1. The text is
  // inserted as an argument and not used as a format, so unlike the shift bodies it has no %d to
  // fill in.
  const char *body;
};

// Saturating rows compute in int and clamp before narrowing: for paddusb 200 + 100 = 300 gives
// 255, and for psubusb 10 - 20 gives 0. The unsigned casts in the multiplies avoid signed
// overflow: 65535 * 65535 does not fit an int, and pmaddwd adding two products of -32768 * -32768
// must wrap to 0x80000000. pmulhrsw adds 16384, half of the last place, before shifting by 15.
const IntMember kIntegerMembers[] = {
    {"haddpd", 16, "rr.fd[i * 2] = rc_add64(a.fd[i * 2], a.fd[i * 2 + 1]); rr.fd[i * 2 + 1] = rc_add64(b.fd[i * 2], b.fd[i * 2 + 1]);"},
    {"packssdw", 16, "for(int j=0;j<8;++j) { const int v=j<4 ? a.sd[i*4+j] : b.sd[i*4+j-4]; rr.sw[i*8+j]=v<-32768 ? -32768 : v>32767 ? 32767 : v; }"},
    {"packsswb", 16, "for(int j=0;j<16;++j) { const int v=j<8 ? a.sw[i*8+j] : b.sw[i*8+j-8]; rr.sb[i*16+j]=v<-128 ? -128 : v>127 ? 127 : v; }"},
    {"packusdw", 16, "for(int j=0;j<8;++j) { const int v=j<4 ? a.sd[i*4+j] : b.sd[i*4+j-4]; rr.w[i*8+j]=v<0 ? 0 : v>65535 ? 65535 : v; }"},
    {"packuswb", 16, "for(int j=0;j<16;++j) { const int v=j<8 ? a.sw[i*8+j] : b.sw[i*8+j-8]; rr.b[i*16+j]=v<0 ? 0 : v>255 ? 255 : v; }"},
    {"paddb", 1, "rr.b[i] = (uint8_t)(a.b[i] + b.b[i]);"},
    {"paddd", 4, "rr.d[i] = a.d[i] + b.d[i];"},
    {"paddq", 8, "rr.q[i] = a.q[i] + b.q[i];"},
    {"paddsb", 1, "const int v=(int)a.sb[i]+(int)b.sb[i]; rr.sb[i]=v<-128 ? -128 : v>127 ? 127 : v;"},
    {"paddsw", 2, "const int v=(int)a.sw[i]+(int)b.sw[i]; rr.sw[i]=v<-32768 ? -32768 : v>32767 ? 32767 : v;"},
    {"paddusb", 1, "const int v=(int)a.b[i]+(int)b.b[i]; rr.b[i]=v<0 ? 0 : v>255 ? 255 : v;"},
    {"paddusw", 2, "const int v=(int)a.w[i]+(int)b.w[i]; rr.w[i]=v<0 ? 0 : v>65535 ? 65535 : v;"},
    {"paddw", 2, "rr.w[i] = (uint16_t)(a.w[i] + b.w[i]);"},
    {"pcmpeqb", 1, "rr.b[i] = a.b[i] == b.b[i] ? 0xff : 0;"},
    {"pcmpeqd", 4, "rr.d[i] = a.d[i] == b.d[i] ? ~0u : 0;"},
    {"pcmpeqq", 8, "rr.q[i] = a.q[i] == b.q[i] ? ~0ull : 0;"},
    {"pcmpeqw", 2, "rr.w[i]=a.w[i]==b.w[i] ? 0xffff : 0;"},
    {"pcmpgtb", 1, "rr.b[i] = a.sb[i] > b.sb[i] ? 0xff : 0;"},
    {"pcmpgtd", 4, "rr.d[i] = a.sd[i] > b.sd[i] ? ~0u : 0;"},
    {"pcmpgtq", 8, "rr.q[i]=a.sq[i]>b.sq[i] ? ~0ull : 0;"},
    {"pcmpgtw", 2, "rr.w[i] = a.sw[i] > b.sw[i] ? 0xffff : 0;"},
    {"phaddd", 16, "rr.d[i*4]=a.d[i*4]+a.d[i*4+1]; rr.d[i*4+1]=a.d[i*4+2]+a.d[i*4+3]; rr.d[i*4+2]=b.d[i*4]+b.d[i*4+1]; rr.d[i*4+3]=b.d[i*4+2]+b.d[i*4+3];"},
    {"phaddw", 16, "for(int j=0;j<4;++j) { rr.w[i*8+j]=(uint16_t)(a.w[i*8+j*2]+a.w[i*8+j*2+1]); rr.w[i*8+4+j]=(uint16_t)(b.w[i*8+j*2]+b.w[i*8+j*2+1]); }"},
    {"pmaddwd", 4, "rr.d[i]=(uint32_t)((int32_t)a.sw[i*2]*b.sw[i*2])+(uint32_t)((int32_t)a.sw[i*2+1]*b.sw[i*2+1]);"},
    {"pmaxsb", 1, "rr.sb[i]=a.sb[i]>b.sb[i] ? a.sb[i] : b.sb[i];"},
    {"pmaxsd", 4, "rr.sd[i]=a.sd[i]>b.sd[i] ? a.sd[i] : b.sd[i];"},
    {"pmaxsw", 2, "rr.sw[i]=a.sw[i]>b.sw[i] ? a.sw[i] : b.sw[i];"},
    {"pmaxub", 1, "rr.b[i]=a.b[i]>b.b[i] ? a.b[i] : b.b[i];"},
    {"pmaxud", 4, "rr.d[i]=a.d[i]>b.d[i] ? a.d[i] : b.d[i];"},
    {"pmaxuw", 2, "rr.w[i]=a.w[i]>b.w[i] ? a.w[i] : b.w[i];"},
    {"pminsb", 1, "rr.sb[i]=a.sb[i]<b.sb[i] ? a.sb[i] : b.sb[i];"},
    {"pminsd", 4, "rr.sd[i]=a.sd[i]<b.sd[i] ? a.sd[i] : b.sd[i];"},
    {"pminsw", 2, "rr.sw[i]=a.sw[i]<b.sw[i] ? a.sw[i] : b.sw[i];"},
    {"pminub", 1, "rr.b[i]=a.b[i]<b.b[i] ? a.b[i] : b.b[i];"},
    {"pminud", 4, "rr.d[i]=a.d[i]<b.d[i] ? a.d[i] : b.d[i];"},
    {"pminuw", 2, "rr.w[i]=a.w[i]<b.w[i] ? a.w[i] : b.w[i];"},
    {"pmuldq", 8, "rr.q[i]=(uint64_t)((int64_t)a.sd[i*2]*b.sd[i*2]);"},
    {"pmulhrsw", 2, "rr.w[i]=(uint16_t)(((int32_t)a.sw[i]*b.sw[i]+16384)>>15);"},
    {"pmulhuw", 2, "rr.w[i]=(uint16_t)(((uint32_t)a.w[i]*b.w[i])>>16);"},
    {"pmulhw", 2, "rr.w[i]=(uint16_t)(((int32_t)a.sw[i]*b.sw[i])>>16);"},
    {"pmulld", 4, "rr.d[i]=a.d[i]*b.d[i];"},
    {"pmullw", 2, "rr.w[i]=(uint16_t)((uint32_t)a.w[i]*b.w[i]);"},
    {"pmuludq", 8, "rr.q[i]=(uint64_t)a.d[i*2]*b.d[i*2];"},
    {"pshufb", 16, "for(int j=0;j<16;++j) { const unsigned mask=b.b[i*16+j]; rr.b[i*16+j]=(mask&128) ? 0 : a.b[i*16+(mask&15)]; }"},
    {"psignb", 1, "rr.b[i]=b.sb[i]<0 ? (uint8_t)(0u-a.b[i]) : b.sb[i]==0 ? 0 : a.b[i];"},
    {"psignd", 4, "rr.d[i]=b.sd[i]<0 ? 0u-a.d[i] : b.sd[i]==0 ? 0 : a.d[i];"},
    {"psignw", 2, "rr.w[i]=b.sw[i]<0 ? (uint16_t)(0u-a.w[i]) : b.sw[i]==0 ? 0 : a.w[i];"},
    {"psubb", 1, "rr.b[i] = (uint8_t)(a.b[i] - b.b[i]);"},
    {"psubd", 4, "rr.d[i] = a.d[i] - b.d[i];"},
    {"psubq", 8, "rr.q[i] = a.q[i] - b.q[i];"},
    {"psubsb", 1, "const int v=(int)a.sb[i]-(int)b.sb[i]; rr.sb[i]=v<-128 ? -128 : v>127 ? 127 : v;"},
    {"psubsw", 2, "const int v=(int)a.sw[i]-(int)b.sw[i]; rr.sw[i]=v<-32768 ? -32768 : v>32767 ? 32767 : v;"},
    {"psubusb", 1, "const int v=(int)a.b[i]-(int)b.b[i]; rr.b[i]=v<0 ? 0 : v>255 ? 255 : v;"},
    {"psubusw", 2, "const int v=(int)a.w[i]-(int)b.w[i]; rr.w[i]=v<0 ? 0 : v>65535 ? 65535 : v;"},
    {"psubw", 2, "rr.w[i] = (uint16_t)(a.w[i] - b.w[i]);"},
    {"unpcklpd", 16, "rr.q[i * 2] = a.q[i * 2]; rr.q[i * 2 + 1] = b.q[i * 2];"},
    {"unpckhpd", 16, "rr.q[i * 2] = a.q[i * 2 + 1]; rr.q[i * 2 + 1] = b.q[i * 2 + 1];"},
    {"unpcklps", 16, "rr.d[i * 4] = a.d[i * 4]; rr.d[i * 4 + 1] = b.d[i * 4]; rr.d[i * 4 + 2] = a.d[i * 4 + 1]; rr.d[i * 4 + 3] = b.d[i * 4 + 1];"},
    {"unpckhps", 16, "rr.d[i * 4] = a.d[i * 4 + 2]; rr.d[i * 4 + 1] = b.d[i * 4 + 2]; rr.d[i * 4 + 2] = a.d[i * 4 + 3]; rr.d[i * 4 + 3] = b.d[i * 4 + 3];"},
};

struct Registry {
  std::unordered_map<std::string, Template> legacy;    // the VEX form is "v" + name
  std::unordered_map<std::string, Template> vex_only;  // VEX-only mnemonics

  // One template serves both encodings and looks at x.vex while translating. A name registered
  // twice keeps the later template.
  void both(const std::string &name, Template t) { legacy[name] = std::move(t); }
};

void add_float(Registry &r) {
  for (const char *op : {"add", "sub", "mul", "div", "min", "max"}) {
    r.both(str("%sps", op), arithmetic(op, false, false));
    r.both(str("%spd", op), arithmetic(op, true, false));
    r.both(str("%sss", op), arithmetic(op, false, true));
    r.both(str("%ssd", op), arithmetic(op, true, true));
  }
  // The float and integer names differ only in the type x86 associates with them. The bits are the
  // same, so they share a body.
  for (const char *n : {"andps", "andpd", "pand"}) r.both(n, bitwise("rr.q[i] = a.q[i] & b.q[i];"));
  for (const char *n : {"andnps", "andnpd", "pandn"}) r.both(n, bitwise("rr.q[i] = ~a.q[i] & b.q[i];"));
  for (const char *n : {"orps", "orpd", "por"}) r.both(n, bitwise("rr.q[i] = a.q[i] | b.q[i];"));
  for (const char *n : {"xorps", "xorpd", "pxor"}) r.both(n, bitwise("rr.q[i] = a.q[i] ^ b.q[i];"));
  r.both("cmpps", compare(false, false));
  r.both("cmppd", compare(true, false));
  r.both("cmpss", compare(false, true));
  r.both("cmpsd", compare(true, true));
  r.both("comiss", compare_flags(false));
  // On x86 the ordered and unordered compares differ only in which NaNs raise the invalid
  // exception. Their flag results are the same, so both names use one template.
  r.both("ucomiss", compare_flags(false));
  r.both("comisd", compare_flags(true));
  r.both("ucomisd", compare_flags(true));
  r.both("haddps", horizontal_ps(false));
  r.both("hsubps", horizontal_ps(true));
  r.both("dpps", dpps());
  r.both("sqrtps", root_packed("for (int i = 0; i < %d; ++i) rr.f[i] = rc_sqrt32(x.f[i]);", 4));
  r.both("sqrtpd", root_packed("for (int i = 0; i < %d; ++i) rr.fd[i] = rc_sqrt64(x.fd[i]);", 8));
  // This is a full division, more precise than the approximation x86 asks for. The scalar rcpss
  // below uses the same expression, so the two agree lane for lane.
  r.both("rcpps", root_packed("for (int i = 0; i < %d; ++i) rr.f[i] = rc_div32(1.0f, x.f[i]);", 4));
  r.both("rsqrtps", root_packed("for (int i = 0; i < %d; ++i) rr.f[i] = rc_rsqrt32(x.f[i]);", 4));
  r.both("sqrtss", root_scalar("rr.f[0] = rc_sqrt32(x.f[0]);"));
  r.both("sqrtsd", root_scalar("rr.fd[0] = rc_sqrt64(x.fd[0]);"));
  r.both("rcpss", root_scalar("rr.f[0] = rc_div32(1.0f, x.f[0]);"));
  r.both("rsqrtss", root_scalar("rr.f[0] = rc_rsqrt32(x.f[0]);"));
  r.both("roundps", round(false, false));
  r.both("roundpd", round(true, false));
  r.both("roundss", round(false, true));
  r.both("roundsd", round(true, true));
}

void add_integer(Registry &r) {
  for (const IntMember &m : kIntegerMembers) r.both(m.name, packed(m.divisor, m.body));
  const struct {
    const char *name;
    int size, start;
  } unpacks[] = {{"punpcklbw", 1, 0}, {"punpcklwd", 2, 0}, {"punpckldq", 4, 0}, {"punpcklqdq", 8, 0},
                 {"punpckhbw", 1, 8}, {"punpckhwd", 2, 8}, {"punpckhdq", 4, 8}, {"punpckhqdq", 8, 8}};
  // The start offset is what separates the low forms from the high ones. The element size is
  // shared by each pair.
  for (const auto &u : unpacks) r.both(u.name, unpack(u.size, u.start));
  r.both("palignr", palignr());
  r.both("shufpd", shufpd());
  r.both("shufps", shufps());
  r.both("pshufd", pshufd);
  // The c_str() pointer is used only during the call. What the template keeps is the body, a
  // string literal from the table, so nothing refers to the loop variable afterwards.
  for (const auto &[name, body] : kShiftBodies) r.both(name, shift(name.c_str()));
  r.both("blendps", blend(4));
  r.both("blendpd", blend(8));
  r.both("pblendw", blend(2));
  // This has the same dword blend as blendps but no legacy encoding, so it is stored under its
  // full name, v included.
  r.vex_only["vpblendd"] = blend(4);
  r.both("blendvps", blend_variable(4));
  r.both("blendvpd", blend_variable(8));
  r.both("pblendvb", blend_variable(1));
  r.vex_only["vpermilps"] = vpermilps;
  r.vex_only["vpermilpd"] = vpermilpd;
}

void add_moves(Registry &r) {
  for (const char *n : {"movaps", "movapd", "movups", "movupd", "movdqa", "movdqu", "lddqu", "movntps", "movntpd", "movntdq", "movntdqa"})
    r.both(n, full_move);
  r.both("movd", move_gv(4));
  r.both("movq", move_gv(8));
  r.both("movss", move_scalar(4));
  // The string instruction movsd arrives under this name too. move_scalar turns it away by its
  // operand count.
  r.both("movsd", move_scalar(8));
  r.both("movddup", duplicate(true, 0));
  r.both("movsldup", duplicate(false, 0));
  r.both("movshdup", duplicate(false, 1));
  r.both("movhlps", move_hl(true));
  r.both("movlhps", move_hl(false));
  r.both("movlps", move_half(0));
  r.both("movlpd", move_half(0));
  r.both("movhps", move_half(1));
  r.both("movhpd", move_half(1));
  r.both("movmskps", move_mask(4));
  r.both("movmskpd", move_mask(8));
  r.both("pmovmskb", move_mask(1));
  // Pairs of source and destination lane letters: bw, bd, bq, wd, wq, dq. At k = 3 the pair is w
  // and d, which registers pmovsxwd and pmovzxwd with 4-byte results.
  const char *widths = "bwbdbqwdwqdq";
  for (int k = 0; k < 6; k++) {
    const char from = widths[2 * k], to = widths[2 * k + 1];
    const int to_size = to == 'w' ? 2 : to == 'd' ? 4 : 8;
    const char tl = to == 'w' ? 'w' : to, fl = from == 'w' ? 'w' : from;
    // The name lists the source letter first, while widen takes the destination letter first.
    r.both(str("pmovsx%c%c", from, to), widen(true, tl, fl, to_size));
    r.both(str("pmovzx%c%c", from, to), widen(false, tl, fl, to_size));
  }
  r.both("pextrb", extract('b', 15));
  r.both("pextrw", extract('w', 7));
  r.both("pextrd", extract('d', 3));
  // extractps moves the raw 32 bits with no conversion, so it is the same operation as pextrd.
  r.both("extractps", extract('d', 3));
  r.both("pextrq", extract('q', 1));
  r.both("pinsrb", insert("rr.b[%d] = (uint8_t)v;", 15));
  r.both("pinsrw", insert("rr.w[%d] = (uint16_t)v;", 7));
  r.both("pinsrd", insert("rr.d[%d] = (uint32_t)v;", 3));
  r.both("pinsrq", insert("rr.q[%d] = v;", 1));
  r.both("insertps", insertps);
}

void add_conversions(Registry &r) {
  r.both("cvtdq2ps", convert_same("rr.f[i] = (float)x.sd[i];"));
  // The second argument of rc_f2i32 is the one difference from cvttps2dq: 0 for the rounding form,
  // 1 for truncation.
  r.both("cvtps2dq", convert_same("rr.sd[i] = rc_f2i32(x.f[i], 0, c->mxcsr);"));
  r.both("cvttps2dq", convert_same("rr.sd[i] = rc_f2i32(x.f[i], 1, c->mxcsr);"));
  r.both("cvtdq2pd", convert_width("rr.fd[i]=(double)x.sd[i];", true));
  r.both("cvtps2pd", convert_width("rr.fd[i]=(double)x.f[i];", true));
  r.both("cvtpd2dq", convert_width("rr.sd[i]=rc_f2i32(x.fd[i],0,c->mxcsr);", false));
  r.both("cvtpd2ps", convert_width("rr.f[i]=(float)x.fd[i];", false));
  r.both("cvttpd2dq", convert_width("rr.sd[i]=rc_f2i32(x.fd[i],1,c->mxcsr);", false));
  r.both("cvtsd2si", convert_to_int(true, 0));
  r.both("cvtss2si", convert_to_int(false, 0));
  r.both("cvttsd2si", convert_to_int(true, 1));
  r.both("cvttss2si", convert_to_int(false, 1));
  r.both("cvtss2sd", convert_scalar("rr.fd[0]=(double)value.f[0];"));
  r.both("cvtsd2ss", convert_scalar("rr.f[0]=(float)value.fd[0];"));
  r.both("cvtsi2sd", convert_from_int(true));
  r.both("cvtsi2ss", convert_from_int(false));
}

void add_lanes(Registry &r) {
  const struct {
    const char *name;
    int size;
  } broadcasts[] = {{"vbroadcastss", 4}, {"vbroadcastsd", 8}, {"vbroadcastf128", 16}, {"vpbroadcastb", 1},
                    {"vpbroadcastw", 2}, {"vpbroadcastd", 4}, {"vpbroadcastq", 8}};
  // The element size alone tells these members apart. The float and integer names of one size do
  // the same copy.
  for (const auto &b : broadcasts) r.vex_only[b.name] = broadcast(b.size);
  r.vex_only["vextractf128"] = extract128;
  r.vex_only["vextracti128"] = extract128;
  r.vex_only["vinsertf128"] = insert128;
  r.vex_only["vinserti128"] = insert128;
}

const Registry &registry() {
  // The registry is built on the first call and is const from then on, so the pointers template_of
  // returns stay valid.
  static const Registry r = [] {
    Registry r;
    add_float(r);
    add_integer(r);
    add_moves(r);
    add_conversions(r);
    add_lanes(r);
    return r;
  }();
  return r;
}

// The template of a mnemonic in the encoding it came in: legacy names without VEX, their v forms
// and the VEX-only members with it; null when there is none.
const Template *template_of(const char *name, bool vex) {
  const Registry &r = registry();
  if (vex) {
    // VEX-only members are searched first, under the full name. The v is then dropped and the
    // shared table is used: vpaddd finds paddd. A VEX mnemonic that does not begin with v gets
    // null.
    if (auto it = r.vex_only.find(name); it != r.vex_only.end()) return &it->second;
    if (name[0] != 'v') return nullptr;
    name++;
  }
  auto it = r.legacy.find(name);
  return it != r.legacy.end() ? &it->second : nullptr;
}

}  // namespace

bool translate_vector(Function &fn, const Entry &e, std::string &out) {
  const ZoInsn &i = e.insn;
  // At least one operand is needed because the templates index operand 0 and operand nops - 1
  // without asking again. Lengths above 32 bytes and instructions with a lock or repeat prefix
  // have no template form.
  if (i.nops == 0 || i.vlen > 32 || i.lock || i.rep || i.repne) return false;
  const Template *t = template_of(zocpu_mnemonic_name(i.mnemonic), i.vex != 0);
  if (!t) return false;
  // Legacy instructions, and VEX ones with a vector length of zero, count as 16 bytes.
  const Vx x{fn, e, i, i.vex && i.vlen ? i.vlen : 16, i.vex ? 1 : 0};
  // The expression form is tried first, and the template runs only when it returned false. This
  // relies on a failed attempt leaving out as it was, otherwise the instruction would be emitted
  // in part and then again.
  return vector_expression(x, out) || (*t)(x, out);
}

}  // namespace recomp
