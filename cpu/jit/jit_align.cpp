// Which base registers a block tests for alignment at its entry (see jit_align.h).
#include "jit/jit_align.h"

#include <Zydis/Zydis.h>
#include <string.h>

#include "jit/jit.h"

namespace zo {

namespace {

// Guest registers an instruction writes, hidden operands included; all of them if undecodable.
// Only the instruction's own bytes are read (the decoder read them before).
uint16_t registers_written(const ZoInsn *insn, uint64_t address) {
  if (insn->mnemonic == 0) return 0xFFFF;
  static const ZydisDecoder decoder = [] {  // translation runs under jit_lock
    ZydisDecoder d;
    ZydisDecoderInit(&d, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    return d;
  }();
  ZydisDecodedInstruction di;
  ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
  if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, (const void *)address, insn->length, &di, ops))) return 0xFFFF;
  uint16_t written = 0;
  for (int i = 0; i < di.operand_count; i++) {
    const ZydisDecodedOperand &o = ops[i];
    if (o.type != ZYDIS_OPERAND_TYPE_REGISTER || !(o.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE)) continue;
    ZydisRegister r = ZydisRegisterGetLargestEnclosing(ZYDIS_MACHINE_MODE_LONG_64, o.reg.value);
    if (ZydisRegisterGetClass(r) == ZYDIS_REGCLASS_GPR64) written |= (uint16_t)(1u << ZydisRegisterGetId(r));
  }
  return written;
}

// The alignment an ordered access through base register b needs of b, or 0 if it needs none or
// its address has other unknown parts.
uint8_t base_mask_needed(const ZoOperand *o, int size) {
  if (o->kind != ZO_OP_MEM || o->base >= 16 || o->segment != ZO_SEG_NONE) return 0;
  if (size != 2 && size != 4 && size != 8) return 0;
  uint64_t m = (uint64_t)size - 1;
  if (o->value & m) return 0;
  if (o->index != ZO_REG_NONE && (o->scale & m)) return 0;
  return (uint8_t)m;
}

bool ordered_operand(const ZoOperand *o) {
  if (jit_switches.unordered || !jit_switches.align_check) return false;
  return !(jit_switches.stack_plain && o->base == ZO_RSP);
}

}  // namespace

void plan_entry_guard(const ZoBlock *block, const uint64_t *addr, uint32_t n, JitEntryGuard *guard) {
  memset(guard, 0, sizeof *guard);
  uint8_t need[16] = {};
  int uses[16] = {};
  uint16_t written = 0;
  for (uint32_t i = 0; i < n; i++) {
    const ZoInsn *insn = &block->insns[i];
    guard->unwritten[i] = (uint16_t)~written;
    // Locked forms keep their own test: an LSE atomic only ever sees an address tested in place.
    bool atomic = insn->lock || insn->mnemonic == ZYDIS_MNEMONIC_XCHG;
    for (int k = 0; k < insn->nops && !atomic && !insn->vex && !insn->vlen; k++) {
      const ZoOperand *o = &insn->ops[k];
      uint8_t m = base_mask_needed(o, o->size);
      if (!m || !ordered_operand(o) || (written >> o->base & 1)) continue;
      need[o->base] |= m;
      uses[o->base]++;
    }
    written |= registers_written(insn, addr[i]);
  }
  // One test at the entry replaces one per access: worth it from two accesses on.
  for (int r = 0; r < 16; r++)
    if (uses[r] >= 2) guard->mask[r] = need[r];
}

bool jit_known_aligned(const uint8_t aligned[16], const ZoInsn *insn, uint64_t guest, const ZoOperand *o, int size) {
  uint64_t m = (uint64_t)size - 1;
  if (o->kind != ZO_OP_MEM || o->segment != ZO_SEG_NONE) return false;
  if (o->base == ZO_BASE_RIP) return o->index == ZO_REG_NONE && ((guest + insn->length + o->value) & m) == 0;
  if (o->base >= 16 || (aligned[o->base] & m) != m || (o->value & m)) return false;
  return o->index == ZO_REG_NONE || (o->scale & m) == 0;
}

}  // namespace zo
