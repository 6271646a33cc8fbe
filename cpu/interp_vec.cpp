// The vector interpreter's entry: one table lookup by mnemonic, built once per process.
#include <stdlib.h>

#include "interp_vec.h"

extern "C" {
uint64_t *zocpu_vec_mnemonic_counts = nullptr;
}

namespace zo::vec {
namespace {

Handler *build_table() {
  Table t{static_cast<Handler *>(calloc(zocpu_mnemonic_count(), sizeof(Handler))), zocpu_mnemonic_count()};
  if (!t.fn) abort();
  register_integer(t);
  register_shift(t);
  register_shuffle(t);
  register_move(t);
  register_lane128(t);
  register_float(t);
  register_compare(t);
  register_convert(t);
  register_sse4a(t);
  return t.fn;
}

// Built on first use (thread-safe); afterwards the hot path pays one guard load.
inline Handler *handlers() {
  static Handler *const table = build_table();
  return table;
}

}  // namespace

// Fixed sizes copy without a library call.
inline void copy_sized(void *to, const void *from, uint32_t size) {
  switch (size) {
    case 4: memcpy(to, from, 4); break;
    case 8: memcpy(to, from, 8); break;
    case 16: memcpy(to, from, 16); break;
    case 32: memcpy(to, from, 32); break;
    default: memcpy(to, from, size > 32 ? 32 : size); break;
  }
}

ZoVec vread_other(ZoCpu *cpu, const ZoInsn *insn, const ZoOperand *op) {
  ZoVec v;
  memset(&v, 0, sizeof v);
  switch (op->kind) {
    case ZO_OP_MEM:
      copy_sized(v.b, (const void *)effective_address(cpu, insn, op), op->size);
      fence_load_load();
      return v;
    case ZO_OP_IMM:
      v.q[0] = op->value;
      return v;
    case ZO_OP_REG:
      if (op->reg_class == ZO_RC_GPR) {
        v.q[0] = read_operand(cpu, insn, op);
        return v;
      }
      break;
    default:
      break;
  }
  zocpu_fatal(cpu, insn, "vector operand");
}

void vwrite_other(ZoCpu *cpu, const ZoInsn *insn, const ZoOperand *op, const ZoVec &value) {
  if (op->kind == ZO_OP_MEM) {
    uint64_t a = effective_address(cpu, insn, op);
    fence_full();
    copy_sized((void *)a, value.b, op->size);
    return;
  }
  if (op->kind == ZO_OP_REG && op->reg_class == ZO_RC_GPR) {
    write_gpr(cpu, op, value.q[0] & width_mask(op->size));
    return;
  }
  zocpu_fatal(cpu, insn, "vector destination");
}

}  // namespace zo::vec

extern "C" int zocpu_exec_vec(ZoCpu *cpu, const ZoInsn *insn) {
  if (insn->vlen > 32) return 0;  // 512-bit EVEX forms share their mnemonics with VEX members
  zo::vec::Handler h = zo::vec::handlers()[insn->mnemonic];
  if (!h || !h(cpu, insn)) return 0;
  if (zocpu_vec_mnemonic_counts) zocpu_vec_mnemonic_counts[insn->mnemonic]++;
  return 1;
}
