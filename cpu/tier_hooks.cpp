// The hooks through which recompiled functions and the call recorder take over guest execution.
// Until those tiers are built each one says "off"; their own sources replace these weak
// definitions. The JIT's hooks live in cpu/jit/.
#include "zocpu.h"

extern "C" {

__attribute__((weak)) uint32_t zocpu_recomp_count;
__attribute__((weak)) uint64_t zocpu_recomp_calls;
__attribute__((weak)) int zocpu_record_armed;

__attribute__((weak)) RcFn zocpu_recomp_at(uint64_t address) { return nullptr; }
__attribute__((weak)) int zocpu_recomp_thread_ok(void) { return 0; }
__attribute__((weak)) int zocpu_record_target(uint64_t address) { return 0; }
__attribute__((weak)) int zocpu_record_wants(uint64_t address, const ZoInsn *insn) { return 0; }
__attribute__((weak)) uint64_t zocpu_record_call(ZoCpu *cpu) {
  zocpu_fatal(cpu, nullptr, "the call recorder is not built");
}

}  // extern "C"
