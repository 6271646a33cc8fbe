// The vector interpreter's entry: one table lookup by mnemonic. The table starts with every entry
// pointing at a builder, so the hot path needs no first-use check.
#include <array>
#include <mutex>

#include "interp_vec.h"

extern "C" {
uint64_t *zocpu_vec_mnemonic_counts = nullptr;
}

namespace zo::vec {
namespace {

constexpr uint32_t kMnemonics = ZYDIS_MNEMONIC_MAX_VALUE + 1;

int build_then_execute(ZoCpu *cpu, const ZoInsn *insn);

constexpr std::array<Handler, kMnemonics> unbuilt() {
  std::array<Handler, kMnemonics> t{};
  for (Handler &h : t) h = build_then_execute;
  return t;
}

// Entries change once, from the builder to their final value (null for other mnemonics); a
// thread that still sees the builder goes through it and waits for the build.
constinit std::array<Handler, kMnemonics> handler_table = unbuilt();

void build_table() {
  static std::array<Handler, kMnemonics> built{};
  Table t{built.data(), kMnemonics};
  register_integer(t);
  register_shift(t);
  register_shuffle(t);
  register_move(t);
  register_lane128(t);
  register_float(t);
  register_compare(t);
  register_convert(t);
  register_sse4a(t);
  register_crc32(t);
  register_string_compare(t);
  register_xsave(t);
  register_mmx(t);
  for (uint32_t m = 0; m < kMnemonics; m++) __atomic_store_n(&handler_table[m], built[m], __ATOMIC_RELEASE);
}

int build_then_execute(ZoCpu *cpu, const ZoInsn *insn) {
  static std::once_flag once;
  std::call_once(once, build_table);
  Handler h = __atomic_load_n(&handler_table[insn->mnemonic], __ATOMIC_ACQUIRE);
  return h ? h(cpu, insn) : 0;
}

inline Handler handler_of(uint16_t mnemonic) { return __atomic_load_n(&handler_table[mnemonic], __ATOMIC_RELAXED); }

// 512-bit EVEX forms share their mnemonics with VEX members and are not executed.
inline int execute(ZoCpu *cpu, const ZoInsn *insn) {
  Handler h = handler_of(insn->mnemonic);
  if (__builtin_expect(insn->vlen > 32 || !h || !h(cpu, insn), 0)) return 0;
  if (__builtin_expect(zocpu_vec_mnemonic_counts != nullptr, 0)) zocpu_vec_mnemonic_counts[insn->mnemonic]++;
  return 1;
}

StepHandler step_fallback;

// The integer interpreter's step for a vector mnemonic: what the vector interpreter declines
// goes on to the integer interpreter's own handler for mnemonics that are not its own.
uint64_t step_vector(ZoCpu *cpu, const ZoInsn *insn) {
  if (__builtin_expect(execute(cpu, insn), 1)) return cpu->rip + insn->length;
  return step_fallback(cpu, insn);
}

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

}  // namespace

void install_step_handlers(StepHandler *table, uint32_t count, StepHandler fallback) {
  static std::once_flag once;
  std::call_once(once, build_table);
  step_fallback = fallback;
  for (uint32_t m = 0; m < count && m < kMnemonics; m++)
    if (table[m] == fallback && handler_of((uint16_t)m)) table[m] = step_vector;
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
      if (is_mmx(op)) return mmx_read(cpu, op);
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
  if (is_mmx(op)) return mmx_write(cpu, op, value.q[0]);
  zocpu_fatal(cpu, insn, "vector destination");
}

}  // namespace zo::vec

extern "C" int zocpu_exec_vec(ZoCpu *cpu, const ZoInsn *insn) { return zo::vec::execute(cpu, insn); }
