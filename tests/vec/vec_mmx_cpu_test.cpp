// Every MMX case (load mm1, mm2, xmm1, xmm2 and rcx, one instruction, store them, emms) runs on
// the real CPU and as guest code through the interpreter from the same random inputs; all the
// stored registers and the case's own stores must agree.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>

#include <random>
#include <set>
#include <string>

#include "guest_arena.h"
#include "guest_image.h"
#include "vec_inputs.h"
#include "zocpu.h"

TARV_GUEST_DECLARE(mmx_cases)

namespace {

using CaseFn = void (*)(const uint8_t *in, uint8_t *out);

// The image again in an executable mapping, for the native calls (guest code is host code here).
const uint8_t *native_image() {
  static uint8_t *p = [] {
    auto *m = (uint8_t *)mmap(nullptr, mmx_cases_mem_size, PROT_READ | PROT_WRITE | PROT_EXEC,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    memcpy(m, mmx_cases_image, mmx_cases_image_size);
    return m;
  }();
  return p;
}

std::string hex(const uint8_t *p, int n) {
  std::string s;
  char b[4];
  for (int i = 0; i < n; i++) {
    snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
    if (i % 8 == 7) s += ' ';
  }
  return s;
}

TEST(MmxCpuDiff, EveryCaseAgreesWithTheCpu) {
  uint64_t base = place_guest(mmx_cases_image, mmx_cases_image_size, mmx_cases_mem_size);
  std::mt19937_64 rng(0x6d6d78);
  int cases = 0, failed = 0;
  for (unsigned long i = 0; i < mmx_cases_sym_count; i++) {
    const TarvGuestSym &s = mmx_cases_syms[i];
    if (strncmp(s.name, "mc_", 3) != 0) continue;
    cases++;
    auto native = (CaseFn)(native_image() + s.offset);
    for (int k = 0; k < 64; k++) {
      alignas(16) uint8_t in[64] = {}, want[80], got[80];
      fill_mmx_input(rng, in);
      memset(want, 0xA5, sizeof want);
      memset(got, 0xA5, sizeof got);
      native(in, want);
      uint64_t args[2] = {(uint64_t)in, (uint64_t)got};
      zocpu_call(base + s.offset, 2, args);
      if (memcmp(want, got, sizeof want) == 0) continue;
      if (++failed <= 30)
        ADD_FAILURE() << s.name << " (round " << k << ")\n  in   " << hex(in, 56) << "\n  cpu  " << hex(want, 80)
                      << "\n  interpreter " << hex(got, 80);
      break;
    }
  }
  printf("%d MMX cases, 64 runs each, %d failing\n", cases, failed);
  EXPECT_GT(cases, 250);
  EXPECT_EQ(failed, 0);
}

// After emms the x87 stack is empty again on the CPU, so x87 code that fills all eight registers
// runs as it would without the MMX code before it; the interpreter leaves the same results and
// status word. (Without emms the CPU reports a stack overflow on the first push, which the
// interpreter does not model: it keeps no tags.)
TEST(MmxCpuDiff, X87CodeAfterEmmsAgreesWithTheCpu) {
  uint64_t base = place_guest(mmx_cases_image, mmx_cases_image_size, mmx_cases_mem_size);
  uint64_t f = guest_symbol(base, mmx_cases_syms, mmx_cases_sym_count, "mx_x87_after_emms");
  auto native = (CaseFn)(native_image() + guest_symbol(0, mmx_cases_syms, mmx_cases_sym_count, "mx_x87_after_emms"));
  std::mt19937_64 rng(0x87);
  for (int k = 0; k < 16; k++) {
    alignas(16) uint8_t in[64], want[24] = {}, got[24] = {};
    for (auto &b : in) b = (uint8_t)rng();
    native(in, want);
    uint64_t args[2] = {(uint64_t)in, (uint64_t)got};
    zocpu_call(f, 2, args);
    EXPECT_EQ(memcmp(want, got, sizeof want), 0) << "round " << k << "\n  cpu  " << hex(want, 24)
                                                  << "\n  interpreter " << hex(got, 24);
  }
}

// After an MMX write the register's slot holds its 64 bits and the x87 stack top is 0, as on
// the CPU; emms leaves both (tags are not modelled).
TEST(MmxCpuDiff, MmxRegistersAliasTheX87Slots) {
  uint64_t base = place_guest(mmx_cases_image, mmx_cases_image_size, mmx_cases_mem_size);
  uint64_t f = guest_symbol(base, mmx_cases_syms, mmx_cases_sym_count, "mc_movq_rr");
  ZoCpu *cpu = zocpu_current_cpu();
  cpu->top = 5;
  alignas(16) uint8_t in[64] = {}, out[80];
  uint64_t v = 0x0123456789ABCDEFull;
  memcpy(in + 8, &v, 8);
  uint64_t args[2] = {(uint64_t)in, (uint64_t)out};
  zocpu_call(f, 2, args);
  uint64_t slot1;
  memcpy(&slot1, &cpu->st[1], 8);
  EXPECT_EQ(slot1, v);
  EXPECT_EQ(cpu->top, 0);
}

}  // namespace
