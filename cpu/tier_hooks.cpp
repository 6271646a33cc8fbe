// The hooks through which the JIT and recompiled functions take over guest execution. Until those
// tiers are built each one says "off"; their own sources replace these weak definitions (the call
// recorder lives in record/). On x86-64 hosts the JIT stays off for good (guest code is interpreted).
#include "zocpu.h"

extern "C" {

__attribute__((weak)) uint32_t zocpu_recomp_count;
__attribute__((weak)) uint64_t zocpu_recomp_calls;

__attribute__((weak)) int zocpu_jit_run(ZoCpu *cpu, uint64_t stop) { return 0; }

__attribute__((weak)) void zocpu_jit_stats(uint64_t *blocks, uint64_t *fallbacks) {
  if (blocks) *blocks = 0;
  if (fallbacks) *fallbacks = 0;
}

__attribute__((weak)) RcFn zocpu_recomp_at(uint64_t address) { return nullptr; }
__attribute__((weak)) int zocpu_recomp_thread_ok(void) { return 0; }

}  // extern "C"
