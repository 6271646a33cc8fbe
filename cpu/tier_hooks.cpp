// The hooks through which the JIT takes over guest execution. Until it is built it says "off"; its
// own sources replace these weak definitions. On x86-64 hosts the JIT stays off for good (guest code
// is interpreted). Recompiled functions have their bridge in recomp/, the call recorder lives in
// record/.
#include "zocpu.h"

extern "C" {

__attribute__((weak)) int zocpu_jit_run(ZoCpu *cpu, uint64_t stop) { return 0; }

__attribute__((weak)) void zocpu_jit_stats(uint64_t *blocks, uint64_t *fallbacks) {
  if (blocks) *blocks = 0;
  if (fallbacks) *fallbacks = 0;
}

}  // extern "C"
