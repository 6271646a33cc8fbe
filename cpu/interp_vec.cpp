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
}  // namespace zo::vec

extern "C" int zocpu_exec_vec(ZoCpu *cpu, const ZoInsn *insn) {
  zo::vec::Handler h = zo::vec::handlers()[insn->mnemonic];
  if (!h || !h(cpu, insn)) return 0;
  if (zocpu_vec_mnemonic_counts) zocpu_vec_mnemonic_counts[insn->mnemonic]++;
  return 1;
}
