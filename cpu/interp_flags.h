// Flag rules shared by every integer family: result flags, addition, subtraction, conditions.
// The interpreter keeps `flags` fully materialised, so each rule returns the six arithmetic
// flags ready to be merged with set_arith.
#pragma once
#include <array>

#include "zocpu.h"

namespace zo {

constexpr std::array<uint8_t, 256> make_parity_table() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; i++) t[i] = (__builtin_popcount(i) & 1) ? 0 : F_PF;
  return t;
}
inline constexpr std::array<uint8_t, 256> parity_flag = make_parity_table();

inline uint64_t sign_bit(int w) { return 1ull << (8 * w - 1); }

// ZF, SF and PF of a result already masked to w bytes.
inline uint64_t result_flags(uint64_t r, int w) {
  return (r == 0 ? F_ZF : 0) | ((r >> (8 * w - 8)) & F_SF) | parity_flag[r & 0xFF];
}

inline uint64_t flags_add(uint64_t a, uint64_t b, uint64_t r, int w, bool carry_in) {
  uint64_t cf = carry_in ? r <= a : r < a;
  uint64_t of = (((a ^ r) & (b ^ r)) >> (8 * w - 1)) & 1;
  return cf | (of << 11) | ((a ^ b ^ r) & F_AF) | result_flags(r, w);
}

inline uint64_t flags_sub(uint64_t a, uint64_t b, uint64_t r, int w, bool carry_in) {
  uint64_t cf = carry_in ? a <= b : a < b;
  uint64_t of = (((a ^ b) & (a ^ r)) >> (8 * w - 1)) & 1;
  return cf | (of << 11) | ((a ^ b ^ r) & F_AF) | result_flags(r, w);
}

inline void set_arith(ZoCpu *cpu, uint64_t f) { cpu->flags = (cpu->flags & ~(uint64_t)F_ARITH) | f; }
// Replaces only the flags in `mask` (instructions that define a subset of the six).
inline void set_flags(ZoCpu *cpu, uint64_t mask, uint64_t f) { cpu->flags = (cpu->flags & ~mask) | (f & mask); }

// Condition code 0-15 in x86 encoding order: the base condition of cc / 2, negated when cc is odd.
constexpr bool condition_slow(bool cf, bool pf, bool zf, bool sf, bool of, unsigned cc) {
  bool base = false;
  switch (cc >> 1) {
    case 0: base = of; break;
    case 1: base = cf; break;
    case 2: base = zf; break;
    case 3: base = cf || zf; break;
    case 4: base = sf; break;
    case 5: base = pf; break;
    case 6: base = sf != of; break;
    default: base = zf || sf != of; break;
  }
  return base != (bool)(cc & 1);
}

// The five flags that conditions test, packed as CF, PF, ZF, SF, OF in bits 0-4.
inline unsigned condition_index(uint64_t f) {
  return (unsigned)((f & 1) | ((f >> 1) & 2) | ((f >> 4) & 12) | ((f >> 7) & 16));
}

// For each of the 32 flag combinations, bit cc is set when condition cc holds: a branchless test.
constexpr std::array<uint16_t, 32> make_condition_table() {
  std::array<uint16_t, 32> t{};
  for (unsigned i = 0; i < 32; i++)
    for (unsigned cc = 0; cc < 16; cc++)
      if (condition_slow(i & 1, i & 2, i & 4, i & 8, i & 16, cc)) t[i] |= (uint16_t)(1u << cc);
  return t;
}
inline constexpr std::array<uint16_t, 32> condition_table = make_condition_table();

inline bool condition(uint64_t f, unsigned cc) { return (condition_table[condition_index(f)] >> cc) & 1; }

}  // namespace zo
