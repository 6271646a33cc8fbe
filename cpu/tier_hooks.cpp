// The hooks through which the JIT and the call recorder take over guest execution. Until those
// tiers are built each one says "off"; their own sources replace these weak definitions. On
// x86-64 hosts the JIT stays off for good (guest code is interpreted). Recompiled functions have
// their bridge in recomp/.
#include "zocpu.h"

extern "C" {

__attribute__((weak)) int zocpu_record_armed;

__attribute__((weak)) int zocpu_jit_run(ZoCpu *cpu, uint64_t stop) { return 0; }

__attribute__((weak)) void zocpu_jit_stats(uint64_t *blocks, uint64_t *fallbacks) {
  if (blocks) *blocks = 0;
  if (fallbacks) *fallbacks = 0;
}

__attribute__((weak)) int zocpu_record_target(uint64_t address) { return 0; }
__attribute__((weak)) int zocpu_record_wants(uint64_t address, const ZoInsn *insn) { return 0; }
__attribute__((weak)) uint64_t zocpu_record_call(ZoCpu *cpu) {
  zocpu_fatal(cpu, nullptr, "the call recorder is not built");
}

}  // extern "C"
