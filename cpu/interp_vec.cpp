// The vector interpreter's entry: one table lookup by mnemonic, built once per process.
#include <stdlib.h>

#include <atomic>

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

// Built by the first call (thread-safe); afterwards the hot path pays one acquire load.
std::atomic<Handler *> table;

__attribute__((noinline)) Handler *build_table_once() {
  static Handler *const built = build_table();
  table.store(built, std::memory_order_release);
  return built;
}

inline Handler *handlers() {
  Handler *t = table.load(std::memory_order_acquire);
  return t ? t : build_table_once();
}

__attribute__((noinline)) int run_counted(ZoCpu *cpu, const ZoInsn *insn, Handler h) {
  if (!h(cpu, insn)) return 0;
  if (uint64_t *counts = zocpu_vec_mnemonic_counts) counts[insn->mnemonic]++;
  return 1;
}

}  // namespace

ZoVec vread_other(ZoCpu *cpu, const ZoInsn *insn, const ZoOperand *op) {
  ZoVec v;
  memset(&v, 0, sizeof v);
  switch (op->kind) {
    case ZO_OP_MEM: {
      const void *p = (const void *)effective_address(cpu, insn, op);
      if (op->size == 16) memcpy(v.b, p, 16);
      else memcpy(v.b, p, op->size > 32 ? 32 : op->size);
      fence_load_load();
      return v;
    }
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
    if (op->size == 16) memcpy((void *)a, value.b, 16);
    else memcpy((void *)a, value.b, op->size > 32 ? 32 : op->size);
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
  if (!h) return 0;
  if (zocpu_vec_mnemonic_counts) [[unlikely]]
    return zo::vec::run_counted(cpu, insn, h);
  return h(cpu, insn);  // a tail call: the common path keeps no frame of its own
}
