// The hash that ties a recompiled function to the guest bytes it was made from. The tool computes
// it over its own copy of the image and the library recomputes it over the loaded one, both with
// the block decoder, so the two agree whenever the decoded instructions agree.
#include <Zydis/Zydis.h>

#include "decode.h"
#include "zocpu.h"

namespace zo {
namespace {

constexpr uint64_t kFnvBasis = 0xcbf29ce484222325ull, kFnvPrime = 0x100000001b3ull;
constexpr uint8_t kThreadPointerTag = 0xF5;

inline uint64_t fnv_byte(uint64_t h, uint8_t b) { return (h ^ b) * kFnvPrime; }

// mov r64, qword gs:[disp] or fs:[0] without base or index: a load of the guest thread pointer,
// which loaders may re-encode (gs to fs, another displacement) to fit their TLS layout.
bool is_thread_pointer_load(const ZoInsn &insn) {
  if (insn.mnemonic != ZYDIS_MNEMONIC_MOV || insn.nops != 2) return false;
  const ZoOperand &dst = insn.ops[0], &src = insn.ops[1];
  if (dst.kind != ZO_OP_REG || dst.reg_class != ZO_RC_GPR || dst.size != 8) return false;
  if (src.kind != ZO_OP_MEM || src.size != 8 || src.base != ZO_REG_NONE || src.index != ZO_REG_NONE) return false;
  return src.segment == ZO_SEG_GS || (src.segment == ZO_SEG_FS && src.value == 0);
}

// The window the block decoder offers at p: 15 bytes, or fewer where guest code ends.
int decode_window(uint64_t p) {
  if (!zocpu_is_guest(p) || zocpu_is_guest(p + 14)) return 15;
  int window = 1;
  while (window < 15 && zocpu_is_guest(p + window)) window++;
  return window;
}

inline uint64_t hash_insn(uint64_t h, const ZoInsn &insn, uint64_t p) {
  if (is_thread_pointer_load(insn)) return fnv_byte(fnv_byte(h, kThreadPointerTag), insn.ops[0].reg);
  for (uint32_t k = 0; k < insn.length; k++) h = fnv_byte(h, ((const uint8_t *)p)[k]);
  return h;
}

// The same through the block cache; for code outside registered guest code, which the decoder
// may not have been set up for.
uint64_t hash_by_blocks(uint64_t p, uint64_t end) {
  uint64_t h = kFnvBasis;
  while (p < end) {
    const ZoBlock *block = zocpu_block(p);
    if (block->count == 0) break;
    for (uint32_t i = 0; i < block->count && p < end; i++) {
      h = hash_insn(h, block->insns[i], p);
      p += block->insns[i].length;
    }
  }
  return h;
}

}  // namespace
}  // namespace zo

// Blocks decode their instructions one after another, so walking the function's blocks and
// decoding it straight through see the same instructions; decoding straight through keeps a
// whole table's worth of functions out of the block cache when a library is checked at start-up.
extern "C" uint64_t zocpu_recomp_hash(const void *code, uint64_t length) {
  const uint64_t start = (uint64_t)code, end = start + length;
  uint64_t h = zo::kFnvBasis;
  if (length && !zocpu_is_guest(start)) return zo::hash_by_blocks(start, end);
  for (uint64_t p = start; p < end;) {
    ZoInsn insn;
    zo::decode_insn(p, zo::decode_window(p), &insn);
    h = zo::hash_insn(h, insn, p);
    p += insn.length;
  }
  return h;
}
