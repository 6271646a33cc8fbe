// The services recompiled code calls to leave C: one instruction, a call, a tail call, and the
// rest of a function handed to the translator.
#include "bridge.h"
#include "memory.h"

namespace zo {
namespace {

// The recompiled function a call or tail call may enter itself, or null. A host function bound
// at the target comes first, as in the run loop.
RcFn direct_target(uint64_t target) {
  if (recomp_nodirect() || !zocpu_recomp_thread_ok()) return nullptr;
  if (zocpu_native_count && zocpu_native_at(target)) return nullptr;
  return zocpu_recomp_at(target);
}

// An import stub (jmp [rip + disp32]) whose slot holds a host function: call that function
// straight away, popping the return address at rsp into rip, and say so.
bool enter_host_import(ZoCpu *cpu, uint64_t target) {
  if (!zocpu_is_guest(target) || !zocpu_is_guest(target + 5)) return false;
  if (zocpu_native_count && zocpu_native_at(target)) return false;  // the run loop calls what is bound there
  const uint8_t *code = (const uint8_t *)target;
  if (code[0] != 0xFF || code[1] != 0x25) return false;
  int32_t disp;
  memcpy(&disp, code + 2, 4);
  uint64_t host = load(target + 6 + (uint64_t)(int64_t)disp, 8);
  if (host == 0 || zocpu_is_guest(host)) return false;
  __atomic_fetch_add(&bridge_counters.host_imports, 1, __ATOMIC_RELAXED);
  cpu->rip = host;
  zocpu_call_host_at_rip(cpu);
  return true;
}

}  // namespace

uint64_t service_step(ZoCpu *cpu) {
  if (!zocpu_is_guest(cpu->rip)) zocpu_fatal(cpu, nullptr, "recompiled code stepped outside guest code");
  return zocpu_step_insn(cpu, &zocpu_block(cpu->rip)->insns[0]);
}

void service_call(ZoCpu *cpu, uint64_t target, uint64_t return_address) {
  if (RcFn fn = direct_target(target)) {
    push(cpu, return_address);
    count_entry();
    cpu->rip = target;
    fn(cpu);
    return;
  }
  push(cpu, return_address);
  if (enter_host_import(cpu, target)) return;
  cpu->rip = target;
  run_translator(cpu, cpu->r[ZO_RSP]);
  cpu->rip = return_address;
}

void service_tail(ZoCpu *cpu) {
  uint64_t target = cpu->rip;
  if (RcFn fn = direct_target(target)) {
    count_entry();
    fn(cpu);
    return;
  }
  if (enter_host_import(cpu, target)) return;
  uint64_t slot = cpu->r[ZO_RSP], return_address = load(slot, 8);
  run_translator(cpu, slot);
  cpu->rip = return_address;
}

void service_bail(ZoCpu *cpu, uint64_t entry_rsp) {
  uint64_t return_address = load(entry_rsp, 8);
  run_translator(cpu, entry_rsp);
  cpu->rip = return_address;
}

}  // namespace zo
