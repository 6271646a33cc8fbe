// Invalidation of translated blocks: each block's entry word is patched to branch to the exit
// before it, so chains and cache entries into stale code come back to the run loop, which finds
// the freshly decoded block. Kept apart from the run loop so the block cache needs nothing else.
#include <vector>

#include "jit/jit.h"
#include "platform.h"

namespace zo {

std::mutex jit_lock;

namespace {
std::vector<ZoBlock *> dropped;  // under jit_lock
}

void jit_invalidate_begin() { jit_lock.lock(); }

void jit_block_dropped(ZoBlock *block) { dropped.push_back(block); }

void jit_invalidate_end() {
  for (ZoBlock *b : dropped) {
    void *code = __atomic_load_n(&b->code, __ATOMIC_ACQUIRE);
    if (!code) {
      b->no_jit = 1;
      continue;
    }
    // The entry word branches to the exit before it: chains and cache hits reach the run loop.
    uint32_t word = a64::b_word(-(int64_t)kInvalidationExitWords);
    code_buffer_write(code, &word, 4);
  }
  dropped.clear();
  jit_lock.unlock();
}

}  // namespace zo
