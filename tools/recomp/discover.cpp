// Discovery: follows the function's control flow through the library's block decoder, so that
// the recompiler and every run-time tier see the same instructions.
#include "discover.h"

#include <Zydis/Zydis.h>

#include <algorithm>

namespace recomp {

namespace {

// Finds the instructions of one function by following its control flow from the start, and lists
// each with the registers it may write. follow() empties a worklist of offsets, queueing the
// targets of relative jumps and handing register jumps to jump_table; discover() sorts the list,
// examines the register jumps again and repeats until that yields nothing new. Both share the
// decoded map in Discovery, which marks instruction starts and ends a path that meets an earlier
// one. Positions are offsets from the image base.
ZydisDecoder &decoder() {
  static ZydisDecoder d;
  static bool ready = false;
  if (!ready) {
    ZydisDecoderInit(&d, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    ready = true;
  }
  return d;
}

// General registers the instruction writes or may write; a call and an undecodable instruction
// count as writing every register.
uint16_t written_registers(const Context &ctx, uint64_t off, const ZoInsn &insn, uint64_t *attrs) {
  *attrs = 0;
  if (insn.mnemonic == 0 || insn.mnemonic == ZYDIS_MNEMONIC_CALL) return 0xffff;
  const uint64_t left = ctx.image_size - off;
  ZydisDecodedInstruction d;
  ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
  // The window is at most 15 bytes, the longest x86 instruction, and shrinks at the end of the
  // image.
  if (ZYAN_FAILED(ZydisDecoderDecodeFull(&decoder(), (const void *)(ctx.image_base + off), left < 15 ? left : 15, &d, ops)))
    return 0xffff;
  *attrs = d.attributes;
  uint16_t mask = 0;
  for (int i = 0; i < d.operand_count; i++) {
    const ZydisDecodedOperand &o = ops[i];
    // The loop covers implicit operands too, so mul counts as writing RDX, and the mask includes
    // conditional writes such as those of cmov.
    if (o.type != ZYDIS_OPERAND_TYPE_REGISTER || !(o.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE)) continue;
    // A write to part of a register counts for the whole: AL and EAX both set bit 0, the bit of
    // RAX.
    ZydisRegister big = ZydisRegisterGetLargestEnclosing(ZYDIS_MACHINE_MODE_LONG_64, o.reg.value);
    if (big >= ZYDIS_REGISTER_RAX && big <= ZYDIS_REGISTER_R15) mask |= (uint16_t)(1u << (big - ZYDIS_REGISTER_RAX));
  }
  return mask;
}

}  // namespace

Discovery::Discovery(Function &f) : fn(f), decoded(f.end - f.start + 16, 0), worklist_capacity(f.end - f.start + 4112) {}

bool is_jump_relative(const Entry &e) {
  const uint16_t m = e.insn.mnemonic;
  const bool kind = m == ZYDIS_MNEMONIC_JMP || m == ZYDIS_MNEMONIC_JECXZ || m == ZYDIS_MNEMONIC_JRCXZ ||
                    m == ZYDIS_MNEMONIC_LOOP || m == ZYDIS_MNEMONIC_LOOPE || m == ZYDIS_MNEMONIC_LOOPNE ||
                    (condition_of(m) >= 0 && zocpu_mnemonic_name(m)[0] == 'j');
  return kind && e.insn.nops >= 1 && e.insn.ops[0].kind == ZO_OP_IMM;
}

// The operand is counted from the start of the instruction, not from its end. For a backward jump
// it is a huge unsigned number and the sum wraps to the right offset.
uint64_t relative_target(const Entry &e) { return e.off + e.insn.ops[0].value; }

bool ends_path(const Entry &e) {
  switch (e.insn.mnemonic) {
    case 0: case ZYDIS_MNEMONIC_JMP: case ZYDIS_MNEMONIC_RET: case ZYDIS_MNEMONIC_UD2: case ZYDIS_MNEMONIC_HLT:
      return true;
    default:
      return false;
  }
}

static bool is_register_jmp(const Entry &e) {
  return e.insn.mnemonic == ZYDIS_MNEMONIC_JMP && e.insn.nops >= 1 && e.insn.ops[0].kind == ZO_OP_REG;
}

// One round: pops the worklist until it is empty.
static void follow(Discovery &d) {
  Function &fn = d.fn;
  const Context &ctx = fn.ctx;
  while (!d.worklist.empty()) {
    uint64_t p = d.worklist.back();
    d.worklist.pop_back();
    if (p < fn.start || p >= fn.end) continue;
    bool path = true;
    while (path && !d.decoded[p - fn.start]) {
      ZoBlock *b = zocpu_block(ctx.image_base + p);
      if (!b || b->count == 0) break;
      for (uint32_t k = 0; k < b->count; k++) {
        // The block decoder does not know the function's bounds or what is already listed, so each
        // instruction of a block is checked, not just the first.
        if (p < fn.start || p >= fn.end || d.decoded[p - fn.start]) {
          path = false;
          break;
        }
        const ZoInsn &insn = b->insns[k];
        // Marked before the pushes below, so that a jump to itself is not queued again.
        d.decoded[p - fn.start] = 1;
        Entry e{p, insn, 0, 0};
        e.writes = written_registers(ctx, p, insn, &e.attrs);
        fn.list.push_back(e);
        if (is_jump_relative(e)) {
          uint64_t t = relative_target(e);
          d.push(t);
        }
        if (ends_path(e)) {
          if (is_register_jmp(e)) jump_table(d, fn.list.size() - 1, 1);
          path = false;
          break;
        }
        p += insn.length;
      }
      if (p >= fn.end) break;
    }
  }
}

void discover(Discovery &d) {
  Function &fn = d.fn;
  d.push(fn.start);
  for (;;) {
    follow(d);
    std::sort(fn.list.begin(), fn.list.end(), [](const Entry &a, const Entry &b) { return a.off < b.off; });
    // follow() has emptied the worklist, so a push by jump_table shows as a change in its size.
    const size_t pending = d.worklist.size(), edges = d.edges.size();
    for (size_t k = 0; k < fn.list.size(); k++)
      if (is_register_jmp(fn.list[k])) jump_table(d, k, 2);
    if (d.worklist.size() == pending && d.edges.size() == edges) break;
  }
  std::sort(d.table_targets.begin(), d.table_targets.end());
  d.table_targets.erase(std::unique(d.table_targets.begin(), d.table_targets.end()), d.table_targets.end());
}

}  // namespace recomp
