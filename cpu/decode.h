// Internal interface of the block cache.
#pragma once
#include "zocpu.h"

namespace zo {

// The cached block at a, decoded and inserted on a miss.
ZoBlock *lookup_block(uint64_t a);

// Decodes one instruction at p from at most `window` bytes; false (and an undecodable record of
// length 1 that ends its block) when the bytes are not an instruction.
bool decode_insn(uint64_t p, int window, ZoInsn *out);

}  // namespace zo
