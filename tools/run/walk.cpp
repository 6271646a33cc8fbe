// Reachable-block walk: taken and fall-through edges of direct jumps, conditional branches and
// calls; indirect branches and returns end a path, except (when asked) one through a slot of the
// image whose loaded value is code of the image.
#include "walk.h"

#include <Zydis/Zydis.h>

#include <string.h>

#include <chrono>
#include <unordered_set>

#include "zocpu.h"

namespace tarv {
namespace {

// Whether execution can continue at the address after this block-ending instruction.
bool falls_through(const ZoInsn &insn) {
  switch (insn.mnemonic) {
    case 0:
    case ZYDIS_MNEMONIC_JMP:
    case ZYDIS_MNEMONIC_RET:
    case ZYDIS_MNEMONIC_UD2:
    case ZYDIS_MNEMONIC_HLT:
    case ZYDIS_MNEMONIC_INT3:
      return false;
    default:
      return true;
  }
}

bool is_branch(const ZoInsn &insn) {
  return insn.mnemonic == ZYDIS_MNEMONIC_CALL || insn.mnemonic == ZYDIS_MNEMONIC_JMP;
}

// The value of the slot a `call [rip+disp]` or `jmp [rip+disp]` ending at `next` reads, when the
// slot lies inside the mapped image; 0 otherwise.
uint64_t slot_value(const Image &image, const ZoInsn &insn, uint64_t next) {
  const ZoOperand &op = insn.ops[0];
  if (insn.nops < 1 || !is_branch(insn) || op.kind != ZO_OP_MEM || op.base != ZO_BASE_RIP || op.index != ZO_REG_NONE)
    return 0;
  const uint64_t slot = next + op.value;
  if (slot < image.map_base || slot - image.map_base > image.map_size - 8) return 0;
  uint64_t value;
  memcpy(&value, (const void *)slot, 8);
  return value;
}

}  // namespace

WalkStats walk_reachable_blocks(const Image &image, const std::vector<uint64_t> &entries,
                                std::vector<uint64_t> *starts, bool through_slots) {
  WalkStats stats;
  auto t0 = std::chrono::steady_clock::now();
  std::unordered_set<uint64_t> seen;
  std::vector<uint64_t> todo;
  auto visit = [&](uint64_t a) {
    if (image_code_contains(image, a) && seen.insert(a).second) todo.push_back(a);
  };
  for (uint64_t e : entries)
    if (image_code_contains(image, e)) {
      stats.entries++;
      visit(e);
    }
  while (!todo.empty()) {
    uint64_t a = todo.back();
    todo.pop_back();
    const ZoBlock *b = zocpu_block(a);
    if (starts) starts->push_back(a);
    stats.blocks++;
    stats.insns += b->count;
    uint64_t p = a;
    for (uint32_t i = 0; i < b->count; i++) p += b->insns[i].length;
    const ZoInsn &last = b->insns[b->count - 1];
    if (!last.ends) {
      visit(p);  // a 64-instruction block continues at the next address
      continue;
    }
    if (last.nops >= 1 && last.ops[0].kind == ZO_OP_IMM) visit(p - last.length + last.ops[0].value);
    if (through_slots)
      if (uint64_t target = slot_value(image, last, p)) visit(target);
    if (falls_through(last)) visit(p);
  }
  stats.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return stats;
}

}  // namespace tarv
