// The header's guest-memory helpers against the library's: loads, stores, compare-and-swap and
// exchange of every size at every offset of a 16-byte unit leave the same memory and results;
// a locked unit that crosses 16 bytes cannot be made atomic on arm64 and stops the process.
#include <gtest/gtest.h>
#include <string.h>

#include "zocpu.h"

extern "C" {
uint64_t probe_ld(uint64_t a, int n);
void probe_st(uint64_t a, int n, uint64_t v);
int probe_cas(uint64_t a, int n, uint64_t expected, uint64_t desired, uint64_t *seen);
uint64_t probe_xchg(uint64_t a, int n, uint64_t v);
}

namespace {

alignas(64) uint8_t lib_mem[64], rc_mem[64];

void fill(uint64_t seed) {
  for (int i = 0; i < 64; i++) lib_mem[i] = rc_mem[i] = (uint8_t)(seed * 0x9E3779B97F4A7C15ull >> (i % 56));
}

uint64_t mask(int n) { return n == 8 ? ~0ull : (1ull << (8 * n)) - 1; }

// Offsets inside the second 16-byte unit whose n bytes stay inside it (arm64 can make those atomic).
bool inside_unit(int off, int n) { return (off & 15) + n <= 16; }

}  // namespace

TEST(RecompMemory, LoadsStoresAndAtomicsMatchTheLibraryAtEveryOffset) {
  for (int n : {1, 2, 4, 8})
    for (int off = 16; off < 32; off++) {
      SCOPED_TRACE(testing::Message() << n << " bytes at +" << off);
      fill(n * 100 + off);
      const uint64_t la = (uint64_t)lib_mem + off, ra = (uint64_t)rc_mem + off;
      EXPECT_EQ(probe_ld(ra, n), zo_load(la, n));
      zo_store(la, n, 0x0123456789abcdefull);
      probe_st(ra, n, 0x0123456789abcdefull);
      EXPECT_EQ(memcmp(lib_mem, rc_mem, 64), 0);
      if (!inside_unit(off, n)) continue;
      for (bool match : {true, false}) {
        const uint64_t expected = match ? zo_load(la, n) : zo_load(la, n) ^ 1;
        uint64_t lib_seen = 0, rc_seen = 0;
        const int lib_ok = zocpu_cas(nullptr, nullptr, la, n, expected, 0xfedcba9876543210ull, &lib_seen);
        const int rc_ok = probe_cas(ra, n, expected, 0xfedcba9876543210ull, &rc_seen);
        EXPECT_EQ(rc_ok, lib_ok);
        EXPECT_EQ(rc_seen, lib_seen & mask(n));
        EXPECT_EQ(memcmp(lib_mem, rc_mem, 64), 0);
      }
      EXPECT_EQ(probe_xchg(ra, n, 0x1122334455667788ull), zocpu_swap(nullptr, nullptr, la, n, 0x1122334455667788ull) & mask(n));
      EXPECT_EQ(memcmp(lib_mem, rc_mem, 64), 0);
    }
}

#if defined(__aarch64__)
TEST(RecompMemoryDeathTest, ExchangeAcrossSixteenBytesStops) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(probe_xchg((uint64_t)rc_mem + 14, 4, 1), testing::ExitedWithCode(30), "STOP: ");
  uint64_t seen;
  EXPECT_EXIT(probe_cas((uint64_t)rc_mem + 13, 8, 0, 1, &seen), testing::ExitedWithCode(30), "STOP: ");
}
#endif
