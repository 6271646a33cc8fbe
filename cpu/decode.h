// Internal interface of the block cache.
#pragma once
#include <stddef.h>

#include "zocpu.h"

namespace zo {

// Interpreter-owned words stored after a block's records (zero until the interpreter's first
// plain run of the block builds them): a handler per instruction, then the block's end address.
inline size_t block_plan_bytes(uint32_t count) { return (count + 1) * sizeof(uintptr_t); }
inline uintptr_t *block_plan(const ZoBlock *b) { return (uintptr_t *)(uintptr_t)&b->insns[b->count]; }

// Counts invalidations (release-stored after the blocks are unlinked): a copy of a block pointer
// taken while this held e stays current as long as it still holds e.
extern uint64_t code_epoch;

// The cached block at a, decoded and inserted on a miss.
ZoBlock *lookup_block(uint64_t a);

// Decodes one instruction at p from at most `window` bytes; false (and an undecodable record of
// length 1 that ends its block) when the bytes are not an instruction.
bool decode_insn(uint64_t p, int window, ZoInsn *out);

}  // namespace zo
