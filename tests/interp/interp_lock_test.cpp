// Eight threads run a guest loop of locked read-modify-writes on shared words through the
// block cache and zo::step: no increment may be lost, aligned or in a misaligned unit.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <thread>
#include <vector>

#include "guest_image.h"
#include "interp.h"
#include "zocpu.h"

TARV_GUEST_DECLARE(interp_lock)

namespace {

constexpr uint64_t kStop = 0x700000000010;  // any address that is not guest code

uint64_t symbol(const char *name) {
  for (unsigned long i = 0; i < interp_lock_sym_count; i++)
    if (strcmp(interp_lock_syms[i].name, name) == 0) return interp_lock_syms[i].offset;
  return ~0ull;
}

// A minimal run loop: walk each block's records, fence around locked instructions.
void run_until(ZoCpu *cpu, uint64_t stop) {
  while (cpu->rip != stop) {
    const ZoBlock *b = zocpu_block(cpu->rip);
    for (uint32_t i = 0; i < b->count; i++) {
      const ZoInsn *insn = &b->insns[i];
      if (insn->lock) zocpu_fence();
      uint64_t next = zo::step(cpu, insn);
      if (insn->lock) zocpu_fence();
      bool fell_through = next == cpu->rip + insn->length;
      cpu->rip = next;
      if (insn->ends || !fell_through) break;
    }
  }
}

}  // namespace

TEST(InterpLocked, EightThreadsLoseNoIncrement) {
  constexpr uint64_t kIterations = 100000;
  constexpr int kThreads = 8;
  static uint8_t *image = [] {
    auto *p = static_cast<uint8_t *>(aligned_alloc(4096, (interp_lock_mem_size + 4095) & ~4095ul));
    memcpy(p, interp_lock_image, interp_lock_image_size);
    zocpu_add_guest_code((uint64_t)p, interp_lock_image_size);
    zo::init_condition_tables();
    return p;
  }();
  uint64_t entry = (uint64_t)image + symbol("lock_loop");
  alignas(64) static uint64_t words[6];
  memset(words, 0, sizeof words);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&] {
      static thread_local uint64_t stack[512];
      ZoCpu *cpu = static_cast<ZoCpu *>(calloc(1, sizeof(ZoCpu)));
      cpu->flags = 2;
      cpu->r[ZO_RDI] = (uint64_t)words;
      cpu->r[ZO_RSI] = kIterations;
      cpu->r[ZO_RSP] = (uint64_t)&stack[511];
      stack[511] = kStop;
      cpu->rip = entry;
      run_until(cpu, kStop);
      free(cpu);
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(words[0], kThreads * kIterations);
  EXPECT_EQ(words[1], kThreads * kIterations);
  EXPECT_EQ(words[2], kThreads * kIterations);
  EXPECT_EQ(words[3], kThreads * kIterations);
  uint64_t misaligned;
  memcpy(&misaligned, (const uint8_t *)words + 36, 8);
  EXPECT_EQ(misaligned, kThreads * kIterations);
}
