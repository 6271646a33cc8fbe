// Vector interpreter internals shared by its family files: operand length, source selection,
// vector operand access and the per-mnemonic handler table that each family fills once.
#pragma once
#include <Zydis/Zydis.h>
#include <string.h>

#include "interp.h"
#include "memory.h"
#include "operand.h"
#include "vec_sources.h"
#include "zocpu.h"

namespace zo::vec {

// Points the integer interpreter's handlers of the vector mnemonics (those still at fallback,
// its handler for mnemonics that are not its own) straight at the vector interpreter; what the
// vector interpreter declines still reaches fallback.
void install_step_handlers(StepHandler *table, uint32_t count, StepHandler fallback);

// Executes one instruction; returns 0 only when the mnemonic's form is not a vector one after all
// (the string forms of movsd and cmpsd share their mnemonics with the SSE forms).
using Handler = int (*)(ZoCpu *cpu, const ZoInsn *insn);

// Bytes a packed operation processes: the VEX vector length, else the 16 bytes of an XMM register.
inline int oplen(const ZoInsn *insn) { return insn->vex && insn->vlen ? insn->vlen : 16; }

// Registers 16-31 exist only in EVEX forms, which this interpreter does not model.
inline bool is_vreg(const ZoOperand *op) {
  return op->kind == ZO_OP_REG && op->reg_class == ZO_RC_VEC && op->reg < 16;
}

// MMX registers (mm0-7) keep the decoder's register identifier in reg.
inline bool is_mmx(const ZoOperand *op) {
  return op->kind == ZO_OP_REG && op->reg_class == ZO_RC_OTHER && op->reg >= ZYDIS_REGISTER_MM0 &&
         op->reg <= ZYDIS_REGISTER_MM7;
}
// The 8 bytes of an MMX register into q[0] (the rest 0), and 8 bytes into one; both set the x87
// stack top to 0 as every MMX instruction does.
ZoVec mmx_read(ZoCpu *cpu, const ZoOperand *op);
void mmx_write(ZoCpu *cpu, const ZoOperand *op, uint64_t bits);

// Operands other than vector registers, out of line: immediate -> q[0]; memory -> its size bytes,
// zero-extended, then a load-load barrier; general register -> its zero-extended value in q[0];
// MMX register -> its 8 bytes in q[0].
ZoVec vread_other(ZoCpu *cpu, const ZoInsn *insn, const ZoOperand *op);
// memory -> full barrier, then the operand's size bytes; general register -> q[0] with x86's
// width rules; MMX register -> q[0].
void vwrite_other(ZoCpu *cpu, const ZoInsn *insn, const ZoOperand *op, const ZoVec &value);

// A vector register reads as all 32 bytes; a full-width memory operand is copied in line.
inline ZoVec vread(ZoCpu *cpu, const ZoInsn *insn, const ZoOperand *op) {
  if (__builtin_expect(is_vreg(op), 1)) return cpu->v[op->reg];
  if (op->kind == ZO_OP_MEM && (op->size == 16 || op->size == 32)) {
    ZoVec v;
    const void *p = (const void *)effective_address(cpu, insn, op);
    if (op->size == 32) {
      memcpy(v.b, p, 32);
    } else {
      memcpy(v.b, p, 16);
      memset(v.b + 16, 0, 16);
    }
    fence_load_load();
    return v;
  }
  return vread_other(cpu, insn, op);
}

// A vector register receives the first n bytes, and a VEX instruction clears bytes n-31.
inline void vwrite(ZoCpu *cpu, const ZoInsn *insn, const ZoOperand *op, const ZoVec &value, int n) {
  if (__builtin_expect(!is_vreg(op), 0)) return vwrite_other(cpu, insn, op, value);
  ZoVec &d = cpu->v[op->reg];
  if (n == 32) {
    d = value;
  } else if (n == 16) {
    memcpy(d.b, value.b, 16);
    if (insn->vex) memset(d.b + 16, 0, 16);
  } else {
    memcpy(d.b, value.b, (size_t)n);
    if (insn->vex) memset(d.b + n, 0, (size_t)(32 - n));
  }
}

// The two sources and the control byte come from ops3 (vec_sources.h), shared with the JIT and
// the recompiler; unary operations take their input from b.

// Lane views of a ZoVec by element type, through the union's own members.
template <class T> inline T *lanes(ZoVec &v);
template <> inline uint8_t *lanes(ZoVec &v) { return v.b; }
template <> inline int8_t *lanes(ZoVec &v) { return v.sb; }
template <> inline uint16_t *lanes(ZoVec &v) { return v.w; }
template <> inline int16_t *lanes(ZoVec &v) { return v.sw; }
template <> inline uint32_t *lanes(ZoVec &v) { return v.d; }
template <> inline int32_t *lanes(ZoVec &v) { return v.sd; }
template <> inline uint64_t *lanes(ZoVec &v) { return v.q; }
template <> inline int64_t *lanes(ZoVec &v) { return v.sq; }
template <> inline float *lanes(ZoVec &v) { return v.f; }
template <> inline double *lanes(ZoVec &v) { return v.fd; }
template <class T> inline const T *lanes(const ZoVec &v) { return lanes<T>(const_cast<ZoVec &>(v)); }

inline ZoVec zero_vec() {
  ZoVec v;
  memset(&v, 0, sizeof v);
  return v;
}

// The handler table, indexed by mnemonic; each family file registers its members.
struct Table {
  Handler *fn;
  uint32_t count;
  void set(ZydisMnemonic m, Handler h) {
    if ((uint32_t)m < count) fn[m] = h;
  }
  // A legacy mnemonic and its VEX form with the leading v.
  void pair(ZydisMnemonic legacy, ZydisMnemonic vex, Handler h) {
    set(legacy, h);
    set(vex, h);
  }
};

void register_integer(Table &t);
void register_shift(Table &t);
void register_shuffle(Table &t);
void register_move(Table &t);
void register_lane128(Table &t);
void register_float(Table &t);
void register_compare(Table &t);
void register_convert(Table &t);
void register_sse4a(Table &t);
void register_crc32(Table &t);
void register_string_compare(Table &t);
void register_xsave(Table &t);
// Runs after the other families: it wraps their handlers of the members whose MMX forms differ.
void register_mmx(Table &t);

}  // namespace zo::vec
