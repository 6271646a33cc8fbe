// The JIT's run loop on hand-made guest code: invalidation reaches every path into changed code,
// chained loops stay out of the run loop, and jumps to nowhere stop with the report.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>

#include <atomic>
#include <thread>
#include <vector>

#include "jit/jit.h"
#include "zocpu.h"

namespace {

uint8_t *guest_page() {
  static uint8_t *p = [] {
    auto *m = (uint8_t *)mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    zocpu_add_guest_code((uint64_t)m, 4096);
    return m;
  }();
  return p;
}

void put(size_t at, std::initializer_list<uint8_t> bytes) {
  memcpy(guest_page() + at, bytes.begin(), bytes.size());
}
void put_rel32(size_t at, size_t target) {
  int32_t rel = (int32_t)(target - (at + 4));
  memcpy(guest_page() + at, &rel, 4);
}

constexpr size_t kF = 0x000, kDirect = 0x40, kIndirect = 0x80, kLoop = 0x100, kNull = 0x140, kStale = 0x180,
                 kOneBase = 0x1C0, kHooked = 0x200, kWatched = 0x240, kFallThrough = 0x280;

void build() {
  memset(guest_page(), 0xCC, 4096);
  put(kF, {0xB8, 1, 0, 0, 0, 0xC3});                         // f: mov eax, 1; ret
  put(kDirect, {0x48, 0x83, 0xEC, 0x08, 0xE8});              // sub rsp, 8; call f
  put_rel32(kDirect + 5, kF);
  put(kDirect + 9, {0x48, 0x83, 0xC4, 0x08, 0xC3});          // add rsp, 8; ret
  put(kIndirect, {0x48, 0x83, 0xEC, 0x08, 0xFF, 0xD7,        // sub rsp, 8; call rdi
                  0x48, 0x83, 0xC4, 0x08, 0xC3});            // add rsp, 8; ret
  put(kLoop, {0x89, 0xF8, 0xFF, 0xC8, 0x75, 0xFC, 0xC3});    // mov eax, edi; 1: dec eax; jnz 1b; ret
  put(kNull, {0x31, 0xC0, 0xFF, 0xD0, 0xC3});                // xor eax, eax; call rax; ret
  put(kStale, {0x48, 0xB8, 0x20, 0, 0, 0, 0, 0x70, 0, 0,     // movabs rax, the marker of depth 2
               0x50, 0xC3});                                 // push rax; ret
  put(kOneBase, {0x8B, 0x07,               // mov eax, [rdi]
                  0x03, 0x47, 0x04,         // add eax, [rdi + 4]
                  0x89, 0x47, 0x08,         // mov [rdi + 8], eax
                  0x48, 0x83, 0xC7, 0x02,   // add rdi, 2
                  0x03, 0x47, 0x04,         // add eax, [rdi + 4]
                  0x89, 0x47, 0x0C,         // mov [rdi + 12], eax
                  0xC3});                   // ret
  put(kHooked, {0xB8, 7, 0, 0, 0,             // mov eax, 7
                 0x48, 0x83, 0xC0, 0x01,       // add rax, 1 (bound to a host function below)
                 0xC3});                       // ret
  put(kWatched, {0x48, 0x89, 0x37,              // mov [rdi], rsi
                  0x48, 0x8B, 0x07,              // mov rax, [rdi]
                  0x48, 0x89, 0x77, 0x08,        // mov [rdi + 8], rsi
                  0xC3});                        // ret
  put(kFallThrough, {0x31, 0xC9,             // xor ecx, ecx
                      0x89, 0xF8,             // mov eax, edi
                      0xFF, 0xC8,             // 1: dec eax
                      0x74, 0x05,             // jz 2f
                      0x83, 0xC1, 0x01,       // add ecx, 1 (the jump's fall-through block)
                      0xEB, 0xF7,             // jmp 1b
                      0x89, 0xC8,             // 2: mov eax, ecx
                      0xC3});                 // ret
  zocpu_invalidate((uint64_t)guest_page(), 4096);
}

uint64_t g(size_t at) { return (uint64_t)guest_page() + at; }

uint64_t call(size_t at, uint64_t arg = 0) { return zocpu_call(g(at), 1, &arg); }

TEST(JitRun, ChangedCodeRunsOnEveryPathAfterInvalidation) {
  build();
  // Translated, chained and cached first.
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(call(kF), 1u);
    EXPECT_EQ(call(kDirect), 1u);
    EXPECT_EQ(call(kIndirect, g(kF)), 1u);
  }
  put(kF + 1, {2});
  zocpu_invalidate(g(kF), 6);
  EXPECT_EQ(call(kF), 2u);
  EXPECT_EQ(call(kDirect), 2u);
  EXPECT_EQ(call(kIndirect, g(kF)), 2u);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; i++)
        if (call(kDirect) != 2 || call(kIndirect, g(kF)) != 2) wrong++;
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(JitRun, AChainedLoopStaysInTranslatedCode) {
  build();
  EXPECT_EQ(call(kLoop, 10), 0u);
  uint64_t passes = zo::jit_run_passes, patches = zo::jit_chain_patches;
  EXPECT_EQ(call(kLoop, 100000), 0u);
  // The loop's back edge is chained: the run loop is passed once per entry, not per iteration.
  EXPECT_LT(zo::jit_run_passes - passes, 5u);
  EXPECT_LE(zo::jit_chain_patches - patches, 3u);
}

// The path that does not take a conditional jump is chained too (the conditional branch itself is
// retargeted), and still reaches changed code after an invalidation.
TEST(JitRun, AFallThroughPathIsChainedAndReachesChangedCode) {
  build();
  EXPECT_EQ(call(kFallThrough, 10), 9u);
  uint64_t passes = zo::jit_run_passes;
  EXPECT_EQ(call(kFallThrough, 100000), 99999u);
  EXPECT_LT(zo::jit_run_passes - passes, 5u);
  put(kFallThrough + 10, {2});  // add ecx, 2
  zocpu_invalidate(g(kFallThrough + 8), 3);
  EXPECT_EQ(call(kFallThrough, 1000), 2 * 999u);
  EXPECT_EQ(call(kFallThrough, 10), 18u);
}

// A block's direct successors are translated with it, before they run, and lie next to it in the
// buffer: the loop's blocks share one 4 KiB page.
TEST(JitRun, ALoopsBlocksAreTranslatedTogether) {
  build();
  EXPECT_EQ(call(kFallThrough, 1), 0u);  // the loop body never runs
  const ZoBlock *entry = zocpu_block(g(kFallThrough)), *body = zocpu_block(g(kFallThrough + 8));
  const ZoBlock *head = zocpu_block(g(kFallThrough + 4)), *end = zocpu_block(g(kFallThrough + 13));
  ASSERT_TRUE(entry->code && body->code && head->code && end->code);
  auto page = [](const ZoBlock *b) { return (uint64_t)b->code >> 12; };
  EXPECT_EQ(page(body), page(entry));
  EXPECT_EQ(page(head), page(entry));
}

// The block tests rdi once at its entry for the accesses before rdi changes; misaligned, it runs
// the copy whose accesses test themselves.
TEST(JitRun, AccessesThroughOneBaseAgreeAtEveryAlignment) {
  build();
  auto fill = [](uint8_t *p) {
    for (int i = 0; i < 40; i++) p[i] = (uint8_t)(i * 37 + 11);
  };
  auto word = [](const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
  };
  for (size_t offset = 0; offset < 8; offset++) {
    alignas(16) uint8_t want[40];
    fill(want);
    uint8_t *w = want + offset;
    uint32_t eax = word(w) + word(w + 4);
    memcpy(w + 8, &eax, 4);
    eax += word(w + 6);
    memcpy(w + 14, &eax, 4);
    for (int pass = 0; pass < 2; pass++) {  // translated, then entered again
      alignas(16) uint8_t got[40];
      fill(got);
      EXPECT_EQ(call(kOneBase, (uint64_t)(got + offset)), eax) << "offset " << offset;
      EXPECT_EQ(memcmp(got, want, 40), 0) << "offset " << offset;
    }
  }
}

uint64_t host_answer() { return 42; }

// A host function bound to an instruction inside a translated block takes over there: the
// block is translated again and ends before it, so the run loop's step makes the host call.
TEST(JitRun, AHostBindingInsideATranslatedBlockTakesOver) {
  build();
  EXPECT_EQ(call(kHooked), 8u);
  zocpu_set_native(g(kHooked + 5), (const void *)host_answer);
  EXPECT_EQ(call(kHooked), 42u);
  EXPECT_EQ(call(kHooked), 42u);
}

// With ZO_JIT_WATCH naming a word, translated moves of it land in the thread's watch ring:
// the store flagged, the load not, other words not at all.
TEST(JitWatch, MovesOfTheWatchedWordAreRecorded) {
  const char *watch = getenv("ZO_JIT_WATCH");
  if (!watch) GTEST_SKIP() << "runs with ZO_JIT_WATCH set (its own CTest entry)";
  uint64_t target = strtoull(watch, nullptr, 0);
  void *page = mmap((void *)(target & ~4095ull), 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_EQ((uint64_t)page, target & ~4095ull);
  build();
  ZoCpu *cpu = zocpu_current_cpu();
  ASSERT_NE(cpu->watch, nullptr);
  uint64_t head = cpu->watch->head;
  uint64_t args[2] = {target, 0x1122334455667788};
  EXPECT_EQ(zocpu_call(g(kWatched), 2, args), args[1]);
  ASSERT_EQ(cpu->watch->head, head + 2);
  const ZoWatchEntry &st = cpu->watch->entries[head % 64], &ld = cpu->watch->entries[(head + 1) % 64];
  EXPECT_EQ(st.seq, (head + 1) | 1ull << 63);
  EXPECT_EQ(st.site, g(kWatched));
  EXPECT_EQ(st.address, target);
  EXPECT_EQ(st.value, args[1]);
  EXPECT_EQ(ld.seq, head + 2);
  EXPECT_EQ(ld.site, g(kWatched) + 3);
  EXPECT_EQ(ld.value, args[1]);
}

TEST(JitRunDeathTest, ACallThroughANullRegisterStops) {
  GTEST_FLAG_SET(death_test_style, "fast");
  build();
  EXPECT_EXIT(call(kNull), testing::ExitedWithCode(30), "^STOP: zocpu: host call of 0, a null or low address");
}

TEST(JitRunDeathTest, AReturnToAMarkerOfNoActiveCallStops) {
  GTEST_FLAG_SET(death_test_style, "fast");
  build();
  EXPECT_EXIT(call(kStale), testing::ExitedWithCode(30), "^STOP: zocpu: host call of 0x700000000020, a return marker of no active call");
}

}  // namespace
