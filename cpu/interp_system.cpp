// The guest's view of the processor: cpuid, the time-stamp counter, and int3 through the
// host's trap handler.
#include <string.h>

#include "interp.h"
#include "interp_families.h"

namespace {

ZoTrapHandler trap_handler;

struct CpuidLeaf {
  uint32_t leaf, eax, ebx, ecx, edx;
};

// An AMD family/model 0x700F01 part with SSE up to 4.2, AVX, F16C, MOVBE, POPCNT, BMI1, LZCNT.
constexpr CpuidLeaf kCpuidLeaves[] = {
    {0x00000000, 0x0000000D, 0x68747541, 0x444D4163, 0x69746E65},
    {0x00000001, 0x00700F01, 0, 0x3CD82203, 0x07888111},
    {0x00000007, 0, 0x00000008, 0, 0},
    {0x80000000, 0x80000008, 0, 0, 0},
    {0x80000001, 0, 0, 0x00000061, 0x20000800},
};

}  // namespace

namespace zo {

void cpuid(ZoCpu *cpu) {
  uint32_t leaf = (uint32_t)cpu->r[ZO_RAX];
  CpuidLeaf out{leaf, 0, 0, 0, 0};
  for (const CpuidLeaf &l : kCpuidLeaves)
    if (l.leaf == leaf) out = l;
  cpu->r[ZO_RAX] = out.eax;
  cpu->r[ZO_RBX] = out.ebx;
  cpu->r[ZO_RCX] = out.ecx;
  cpu->r[ZO_RDX] = out.edx;
}

uint64_t rdtsc() { return zocpu_tsc(); }

uint64_t trap(ZoCpu *cpu, const ZoInsn *insn) {
  ZoTrapHandler handler = __atomic_load_n(&trap_handler, __ATOMIC_ACQUIRE);
  if (!handler) zocpu_fatal(cpu, insn, "int3 without a trap handler");
  uint64_t regs[17];
  memcpy(regs, cpu->r, sizeof cpu->r);
  regs[16] = cpu->rip + insn->length;
  if (!handler(regs)) zocpu_fatal(cpu, insn, "unhandled int3");
  memcpy(cpu->r, regs, sizeof cpu->r);
  return regs[16];
}

}  // namespace zo

extern "C" void zocpu_set_trap_handler(ZoTrapHandler handler) {
  __atomic_store_n(&trap_handler, handler, __ATOMIC_RELEASE);
}
