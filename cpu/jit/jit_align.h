// Alignment checked once per block: registers that serve as the base of several ordered accesses
// before the block writes them are tested at the block's entry, so those accesses need no test of
// their own. A block whose entry test fails runs a second copy with every access tested.
#pragma once
#include <stdint.h>

#include "zocpu.h"

namespace zo {

struct JitEntryGuard {
  uint8_t mask[16];                      // per guest register: low bits that must be clear (0: not tested)
  uint16_t unwritten[ZO_BLOCK_MAX_INSNS];  // per instruction: registers no earlier one wrote
  bool any() const {
    for (uint8_t m : mask)
      if (m) return true;
    return false;
  }
};

// Plans the entry test of a block whose instructions start at addr[0..n).
void plan_entry_guard(const ZoBlock *block, const uint64_t *addr, uint32_t n, JitEntryGuard *guard);

// Whether the operand's address is a multiple of size: proven by the entry test (aligned holds
// the masks valid at this instruction) or, for rip-relative operands, known at translation.
bool jit_known_aligned(const uint8_t aligned[16], const ZoInsn *insn, uint64_t guest, const ZoOperand *o, int size);

}  // namespace zo
