// A block run through the run loop (handlers chosen per block, flags computed only where they are
// read later) must leave exactly the state of stepping the same instructions one at a time with
// the generic handlers, flags included, on every host.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>

#include "guest_image.h"
#include "guest_step.h"

TARV_GUEST_DECLARE(interp_blocks)

namespace {

struct Snippet {
  std::string name;
  uint64_t start, end;  // in the guest page
};

Snippet place_block(const TarvGuestSym &s) {
  uint8_t *page = guest_page();
  memset(page, 0xCC, kGuestPageSize);
  memcpy(page + 256, interp_blocks_image + s.offset, s.size);
  zocpu_invalidate((uint64_t)page, kGuestPageSize);
  return {std::string(s.name).substr(6), (uint64_t)page + 256, (uint64_t)page + 256 + s.size};
}

// The reference: one generic step at a time, each from a block that starts at rip.
void step_until(ZoCpu *cpu, uint64_t stop) {
  static std::vector<ZoBlock *> seen;  // unlinked blocks are never freed: keep them reachable
  for (int n = 0; cpu->rip != stop && n < 1000; n++) {
    ZoBlock *b = zocpu_block(cpu->rip);
    seen.push_back(b);
    cpu->rip = zo::step(cpu, &b->insns[0]);
  }
}

ZoCpu random_cpu(std::mt19937_64 &rng, uint64_t rip) {
  ZoCpu c = fresh_cpu();
  for (uint64_t &r : c.r) r = rng() >> (rng() % 64);
  c.r[ZO_RCX] = rng() % 9;
  c.flags = 2 | (rng() & F_ARITH);
  c.rip = rip;
  return c;
}

std::string differences(const ZoCpu &want, const ZoCpu &got) {
  std::string d;
  for (int i = 0; i < 16; i++)
    if (want.r[i] != got.r[i]) d += " r" + std::to_string(i);
  if (want.flags != got.flags) d += " flags " + std::to_string(want.flags) + " vs " + std::to_string(got.flags);
  if (want.rip != got.rip) d += " rip";
  return d;
}

TEST(InterpBlockRun, LeavesTheStateOfSteppingEachInstruction) {
  std::mt19937_64 rng(77);
  int blocks = 0;
  for (unsigned long i = 0; i < interp_blocks_sym_count; i++) {
    const TarvGuestSym &s = interp_blocks_syms[i];
    if (strncmp(s.name, "block_", 6) != 0 || s.size == 0) continue;
    blocks++;
    Snippet b = place_block(s);
    for (int n = 0; n < 300; n++) {
      ZoCpu stepped = random_cpu(rng, b.start), run = stepped;
      step_until(&stepped, b.end);
      zocpu_run(&run, b.end);
      std::string d = differences(stepped, run);
      ASSERT_TRUE(d.empty()) << b.name << ":" << d;
    }
  }
  EXPECT_EQ(blocks, 8);
}

// A run that stops inside a block sees the flags of the last instruction it executed, even
// though the rest of the block would have overwritten them.
TEST(InterpBlockRun, StopInsideABlockKeepsTheFlagsOfTheLastInstructionRun) {
  for (unsigned long i = 0; i < interp_blocks_sym_count; i++) {
    if (strcmp(interp_blocks_syms[i].name, "block_last_writer_wins") != 0) continue;
    Snippet b = place_block(interp_blocks_syms[i]);
    uint64_t after_sub = b.start + zocpu_block(b.start)->insns[0].length;
    ZoCpu c = fresh_cpu();
    c.r[ZO_RAX] = 0;
    c.rip = b.start;
    zocpu_run(&c, after_sub);
    EXPECT_EQ(c.r[ZO_RAX], ~0ull);
    EXPECT_EQ(c.flags & F_ARITH, (uint64_t)(F_CF | F_SF | F_PF | F_AF));  // 0 - 1
    EXPECT_EQ(c.rip, after_sub);
    EXPECT_EQ(c.insn_count, 1u);
    return;
  }
  FAIL() << "block_last_writer_wins is missing";
}

// FS and GS overrides add the segment base in the planned loads.
TEST(InterpBlockRun, SegmentRelativeOperandsAddTheBase) {
  for (unsigned long i = 0; i < interp_blocks_sym_count; i++) {
    if (strcmp(interp_blocks_syms[i].name, "segment_loads") != 0) continue;
    Snippet b = place_block(interp_blocks_syms[i]);
    static uint64_t fs_area[4] = {11, 22, 33, 44};
    static uint32_t gs_area[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    ZoCpu c = fresh_cpu();
    c.fs_base = (uint64_t)fs_area;
    c.gs_base = (uint64_t)gs_area;
    c.r[ZO_RDX] = 2;
    c.r[ZO_RSI] = 24;
    c.rip = b.start;
    zocpu_run(&c, b.end);
    EXPECT_EQ(c.r[ZO_RAX], 22u + 44u);
    EXPECT_EQ(c.r[ZO_RCX], 3u);
    return;
  }
  FAIL() << "segment_loads is missing";
}

}  // namespace
