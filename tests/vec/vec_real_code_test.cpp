// Real code on the SSE4.2, SSSE3 and XSAVE members, built with the compiler's intrinsics as guest
// code: the CRC-32C of a mebibyte, strlen and strchr on pcmpistri, an audio mix on pmulhrsw and
// an image filter on pmaddubsw, and an xsave / xrstor round trip of all sixteen ymm registers.
// Each result equals a plain C reference on every host and, on x86-64, the native call of the
// same code.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "guest_arena.h"
#include "guest_image.h"
#include "zocpu.h"

TARV_GUEST_DECLARE(isa_kernels)
TARV_GUEST_DECLARE(isa_ssse3_kernels)
TARV_GUEST_DECLARE(isa_state)

#if defined(__x86_64__)
extern "C" {
uint32_t ik_crc32c(uint32_t crc, const uint8_t *p, long n);
long ik_strlen(const char *s);
const char *ik_strchr(const char *s, int ch);
void ik_mix(int16_t *out, const int16_t *a, const int16_t *b, int16_t ga, int16_t gb, long n);
void ik_filter(int16_t *out, const uint8_t *pix, const int8_t *w, long n);
void is_xsave_roundtrip(void *area, const void *in, void *out);
void is_xsaveopt_roundtrip(void *area, const void *in, void *out);
void is_xrstor_from(const void *area, void *out, const void *in);
void is_xsave_mask(void *area, uint32_t mask, const void *in);
void is_mmx_xsave_roundtrip(void *area, const void *in, void *out, uint32_t restore_mask);
}
#endif

namespace {

uint64_t kernel(const char *name) {
  static uint64_t base = place_guest(isa_kernels_image, isa_kernels_image_size, isa_kernels_mem_size);
  return guest_symbol(base, isa_kernels_syms, isa_kernels_sym_count, name);
}

uint64_t ssse3_kernel(const char *name) {
  static uint64_t base = place_guest(isa_ssse3_kernels_image, isa_ssse3_kernels_image_size, isa_ssse3_kernels_mem_size);
  return guest_symbol(base, isa_ssse3_kernels_syms, isa_ssse3_kernels_sym_count, name);
}

uint64_t state_fn(const char *name) {
  static uint64_t base = place_guest(isa_state_image, isa_state_image_size, isa_state_mem_size);
  return guest_symbol(base, isa_state_syms, isa_state_sym_count, name);
}

template <class... A> uint64_t guest(uint64_t f, A... a) {
  uint64_t args[] = {(uint64_t)a...};
  return zocpu_call(f, (int)sizeof...(A), args);
}

uint32_t crc32c_reference(uint32_t crc, const uint8_t *p, size_t n) {
  crc = ~crc;
  for (size_t i = 0; i < n; i++) {
    crc ^= p[i];
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (crc & 1 ? 0x82F63B78u : 0);
  }
  return ~crc;
}

TEST(IsaRealCode, Crc32cOfAMebibyteAndTheCheckValue) {
  const char *check = "123456789";
  EXPECT_EQ((uint32_t)guest(kernel("ik_crc32c"), 0, check, 9), 0xe3069283u);
  std::vector<uint8_t> data(1 << 20);
  std::mt19937_64 rng(21);
  for (auto &b : data) b = (uint8_t)rng();
  uint32_t want = crc32c_reference(0, data.data(), data.size());
  EXPECT_EQ((uint32_t)guest(kernel("ik_crc32c"), 0, data.data(), data.size()), want);
  for (long n = 0; n < 24; n++)  // every tail length, from unaligned starts
    EXPECT_EQ((uint32_t)guest(kernel("ik_crc32c"), 0x1234, data.data() + n, n), crc32c_reference(0x1234, data.data() + n, (size_t)n))
        << n;
#if defined(__x86_64__)
  EXPECT_EQ(ik_crc32c(0, data.data(), (long)data.size()), want);
#endif
}

TEST(IsaRealCode, StrlenAndStrchrOnPcmpistri) {
  alignas(16) char buf[256];
  std::mt19937_64 rng(7);
  int checked = 0;
  for (int start = 0; start < 16; start++)
    for (int len = 0; len < 70; len += 1 + len / 8) {
      memset(buf, 0x55, sizeof buf);
      char *s = buf + start;
      for (int i = 0; i < len; i++) s[i] = (char)('a' + rng() % 26);
      s[len] = 0;
      EXPECT_EQ((long)guest(kernel("ik_strlen"), s), (long)strlen(s)) << start << " " << len;
      for (int ch : {(int)'a', (int)'q', (int)'z', 0, (int)'#'}) {
        const char *want = strchr(s, ch);
        EXPECT_EQ((const char *)guest(kernel("ik_strchr"), s, ch), want) << start << " " << len << " " << ch;
#if defined(__x86_64__)
        EXPECT_EQ(ik_strchr(s, ch), want);
#endif
        checked++;
      }
#if defined(__x86_64__)
      EXPECT_EQ(ik_strlen(s), (long)strlen(s));
#endif
    }
  EXPECT_GT(checked, 500);
}

int16_t sat16(int32_t v) { return (int16_t)(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

TEST(IsaRealCode, AudioMixAndImageFilterOnSsse3) {
  constexpr long n = 4096;
  std::vector<int16_t> a(n), b(n), out(n), want(n);
  std::vector<uint8_t> pix(n);
  std::mt19937_64 rng(3);
  for (long i = 0; i < n; i++) {
    a[i] = (int16_t)rng();
    b[i] = (int16_t)(i % 7 == 0 ? -32768 : (int16_t)rng());
    pix[i] = (uint8_t)rng();
  }
  const int16_t ga = 23170, gb = -16384;  // 0.707 and -0.5 in Q15
  guest(ssse3_kernel("ik_mix"), out.data(), a.data(), b.data(), (uint16_t)ga, (uint16_t)gb, n);
  auto mulhrs = [](int16_t x, int16_t y) { return (int16_t)((((int32_t)x * y >> 14) + 1) >> 1); };
  for (long i = 0; i < n; i++) want[i] = sat16((int32_t)mulhrs(a[i], ga) + mulhrs(b[i], gb));
  EXPECT_EQ(out, want);

  const int8_t w[16] = {1, -2, 3, 4, -128, 127, 0, 5, 9, -9, 2, 2, -1, -1, 64, 63};
  std::vector<int16_t> filtered(n / 4), filtered_want(n / 4);
  guest(ssse3_kernel("ik_filter"), filtered.data(), pix.data(), w, n);
  for (long i = 0; i < n; i += 16) {
    int16_t s[8];
    for (int k = 0; k < 8; k++) s[k] = sat16(pix[i + 2 * k] * w[2 * k] + pix[i + 2 * k + 1] * w[2 * k + 1]);
    for (int k = 0; k < 4; k++) filtered_want[i / 4 + k] = sat16(s[2 * k] + s[2 * k + 1]);
  }
  EXPECT_EQ(filtered, filtered_want);
#if defined(__x86_64__)
  std::vector<int16_t> native(n), native_filtered(n / 4);
  ik_mix(native.data(), a.data(), b.data(), ga, gb, n);
  ik_filter(native_filtered.data(), pix.data(), w, n);
  EXPECT_EQ(native, want);
  EXPECT_EQ(native_filtered, filtered_want);
#endif
}

// The area: the XMM registers at 160, MXCSR at 24, XSTATE_BV at 512, the upper halves at 576.
void expect_layout(const uint8_t *area, const uint8_t *ymm) {
  for (int i = 0; i < 16; i++) {
    EXPECT_EQ(memcmp(area + 160 + 16 * i, ymm + 32 * i, 16), 0) << "xmm" << i;
    EXPECT_EQ(memcmp(area + 576 + 16 * i, ymm + 32 * i + 16, 16), 0) << "upper half of ymm" << i;
  }
  uint64_t bv;
  memcpy(&bv, area + 512, 8);
  EXPECT_EQ(bv & 6, 6u);
}

TEST(IsaRealCode, XsaveAndXrstorRoundTripEveryYmmRegister) {
  for (const char *fn : {"is_xsave_roundtrip", "is_xsaveopt_roundtrip"}) {
    alignas(64) static uint8_t area[1024];
    alignas(32) uint8_t in[512], out[512];
    std::mt19937_64 rng(11);
    for (auto &b : in) b = (uint8_t)rng();
    memset(area, 0, sizeof area);
    memset(out, 0, sizeof out);
    ZoCpu *cpu = zocpu_current_cpu();
    uint32_t mxcsr = cpu->mxcsr;
    guest(state_fn(fn), area, in, out);
    EXPECT_EQ(memcmp(in, out, sizeof in), 0) << fn;
    expect_layout(area, in);
    uint32_t saved_mxcsr;
    memcpy(&saved_mxcsr, area + 24, 4);
    EXPECT_EQ(saved_mxcsr, mxcsr) << fn;
#if defined(__x86_64__)
    alignas(64) static uint8_t native_area[1024];
    memset(native_area, 0, sizeof native_area);
    memset(out, 0, sizeof out);
    (strcmp(fn, "is_xsave_roundtrip") == 0 ? is_xsave_roundtrip : is_xsaveopt_roundtrip)(native_area, in, out);
    EXPECT_EQ(memcmp(in, out, sizeof in), 0) << fn << " natively";
    expect_layout(native_area, in);
    EXPECT_EQ(memcmp(area + 160, native_area + 160, 256), 0);
    EXPECT_EQ(memcmp(area + 576, native_area + 576, 256), 0);
#endif
  }
}

// xsave writes exactly the requested components: the SSE registers, MXCSR (with SSE or AVX) and
// the upper halves where asked, the other bytes of the area and header bits as they were.
TEST(IsaRealCode, XsaveWritesOnlyTheRequestedComponents) {
  alignas(32) uint8_t in[512];
  std::mt19937_64 rng(9);
  for (auto &b : in) b = (uint8_t)rng();
  for (uint32_t mask : {1u, 2u, 4u, 6u, 7u, 0x80000007u}) {
    alignas(64) static uint8_t area[1024];
    for (size_t i = 0; i < sizeof area; i++) area[i] = (uint8_t)(i * 13 + 5);
    memset(area + 520, 0, 56);  // the rest of the header
    uint8_t before[1024];
    memcpy(before, area, sizeof area);
    guest(state_fn("is_xsave_mask"), area, mask, in);
    uint64_t rfbm = mask & 7, bv, bv_before;
    memcpy(&bv, area + 512, 8);
    memcpy(&bv_before, before + 512, 8);
    EXPECT_EQ(bv & ~rfbm, bv_before & ~rfbm) << mask;
    EXPECT_EQ(bv & rfbm & 6, rfbm & 6) << mask;
    auto same = [&](int from, int to) { return memcmp(area + from, before + from, (size_t)(to - from)) == 0; };
    EXPECT_EQ(same(160, 416), !(rfbm & 2)) << mask;
    EXPECT_EQ(same(576, 832), !(rfbm & 4)) << mask;
    EXPECT_EQ(same(24, 32), !(rfbm & 6)) << mask;
    EXPECT_TRUE(same(416, 512)) << mask;
    EXPECT_TRUE(same(520, 576)) << mask;
    EXPECT_TRUE(same(832, 1024)) << mask;
#if defined(__x86_64__)
    alignas(64) static uint8_t native[1024];
    memcpy(native, before, sizeof native);
    is_xsave_mask(native, mask, in);
    EXPECT_EQ(memcmp(area + 24, native + 24, 4), 0) << mask;  // MXCSR_MASK at 28 is the CPU's own
    EXPECT_EQ(memcmp(area + 160, native + 160, 352), 0) << mask;
    EXPECT_EQ(memcmp(area + 520, native + 520, 504), 0) << mask;
#endif
  }
}

// MMX registers live in the x87 slots: whatever 64 bits they hold (the bit patterns of NaNs and
// infinities included) come back from xrstor, whether it restores x87 from the area or leaves it.
TEST(IsaRealCode, XsaveAndXrstorKeepEveryMmxRegister) {
  const uint64_t values[8] = {~0ull, 0x7FF0000000000001ull, 0xFFF8000000000000ull, 0x7FF8000000012345ull,
                              0x7FF0000000000000ull, 0x8000000000000000ull, 1, 0xFFF0000000000400ull};
  for (uint32_t restore_mask : {7u, 6u}) {
    alignas(64) static uint8_t area[1024];
    uint64_t out[8] = {};
    memset(area, 0, sizeof area);
    guest(state_fn("is_mmx_xsave_roundtrip"), area, values, out, restore_mask);
    for (int i = 0; i < 8; i++) EXPECT_EQ(out[i], values[i]) << "mm" << i << ", restoring " << restore_mask;
#if defined(__x86_64__)
    uint64_t native[8] = {};
    memset(area, 0, sizeof area);
    is_mmx_xsave_roundtrip(area, values, native, restore_mask);
    EXPECT_EQ(memcmp(native, values, sizeof values), 0) << "natively, restoring " << restore_mask;
#endif
  }
}

// A component whose XSTATE_BV bit is clear is restored to its initial state (zero registers,
// control word 0x037F), while MXCSR comes from memory whenever SSE or AVX is requested.
TEST(IsaRealCode, XrstorInitialisesComponentsNotInUse) {
  alignas(64) static uint8_t area[1024];
  alignas(32) uint8_t in[512], out[520];
  std::mt19937_64 rng(5);
  for (auto &b : in) b = (uint8_t)rng();
  for (uint64_t bv : {0ull, 2ull, 4ull, 7ull}) {
    for (size_t i = 0; i < sizeof area; i++) area[i] = (uint8_t)(i * 7 + 1);
    memset(area + 512, 0, 64);
    memcpy(area + 512, &bv, 8);
    uint32_t mx = 0x3F80;  // round down: a value no default state has
    memcpy(area + 24, &mx, 4);
    uint16_t fcw = 0x027F;
    memcpy(area, &fcw, 2);
    alignas(32) uint8_t want[520];
    memset(out, 0, sizeof out);
    guest(state_fn("is_xrstor_from"), area, out, in);
    for (int r = 0; r < 16; r++) {
      for (int h = 0; h < 2; h++) {
        bool loaded = (bv >> (h ? 2 : 1)) & 1;
        const uint8_t *src = area + (h ? 576 : 160) + 16 * r;
        memset(want + 32 * r + 16 * h, 0, 16);
        if (loaded) memcpy(want + 32 * r + 16 * h, src, 16);
      }
    }
    memcpy(want + 512, &mx, 4);
    uint16_t want_fcw = bv & 1 ? fcw : 0x037F;
    memcpy(want + 516, &want_fcw, 2);
    EXPECT_EQ(memcmp(out, want, 518), 0) << "XSTATE_BV " << bv;
#if defined(__x86_64__)
    alignas(32) uint8_t native[520];
    memset(native, 0, sizeof native);
    is_xrstor_from(area, native, in);
    EXPECT_EQ(memcmp(native, want, 518), 0) << "XSTATE_BV " << bv << " natively";
#endif
  }
}

}  // namespace
