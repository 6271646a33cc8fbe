// The condition-code, kind and operation tables, built once per process from the decoder's
// mnemonic names and published with a release store.
#include <mutex>
#include <string.h>

#include "interp.h"
#include "interp_ops.h"

namespace zo {

uint8_t cc_table[kMnemonicCount];
uint8_t kind_table[kMnemonicCount];
uint8_t op_table[kMnemonicCount];

namespace {

bool tables_ready;
std::mutex tables_lock;

// Condition suffixes in encoding order (the decoder's spelling).
const char *const kConditionNames[16] = {"o", "no", "b", "nb", "z", "nz", "be", "nbe",
                                         "s", "ns", "p", "np", "l", "nl", "le", "nle"};

int condition_of(const char *suffix) {
  for (int cc = 0; cc < 16; cc++)
    if (strcmp(suffix, kConditionNames[cc]) == 0) return cc;
  return -1;
}

// Kind 1 for "j<cc>", 2 for "set<cc>", 3 for "cmov<cc>"; the condition in *cc.
int conditional_kind(const char *name, int *cc) {
  static const struct {
    const char *prefix;
    int kind;
  } forms[] = {{"j", 1}, {"set", 2}, {"cmov", 3}};
  for (const auto &f : forms) {
    size_t n = strlen(f.prefix);
    if (strncmp(name, f.prefix, n) == 0 && (*cc = condition_of(name + n)) >= 0) return f.kind;
  }
  return 0;
}

void build_tables() {
  memset(cc_table, 0xFF, sizeof cc_table);
  for (uint32_t m = 1; m < kMnemonicCount; m++) {
    const char *name = ZydisMnemonicGetString((ZydisMnemonic)m);
    int cc;
    int kind = name ? conditional_kind(name, &cc) : 0;
    if (!kind) continue;
    cc_table[m] = (uint8_t)cc;
    kind_table[m] = (uint8_t)kind;
    op_table[m] = kind == 1 ? OP_JCC : kind == 2 ? OP_SETCC : OP_CMOVCC;
  }
#define ZO_OP_ROW(mnemonic) op_table[ZYDIS_MNEMONIC_##mnemonic] = OP_##mnemonic;
  ZO_INTERP_MNEMONICS(ZO_OP_ROW)
#undef ZO_OP_ROW
}

}  // namespace

bool condition_tables_ready() { return __atomic_load_n(&tables_ready, __ATOMIC_ACQUIRE); }

void init_condition_tables() {
  if (condition_tables_ready()) return;
  std::lock_guard<std::mutex> hold(tables_lock);
  if (tables_ready) return;
  build_tables();
  __atomic_store_n(&tables_ready, true, __ATOMIC_RELEASE);
}

}  // namespace zo
