// When div and idiv fault: the hardware raises #DE and the interpreter stops, so the form
// harnesses keep such states out of their trials.
#pragma once
#include <stdint.h>

inline uint64_t masked(uint64_t v, int w) { return w >= 8 ? v : v & ((1ull << (8 * w)) - 1); }
inline int64_t sext(uint64_t v, int w) { return w >= 8 ? (int64_t)v : (int64_t)(v << (64 - 8 * w)) >> (64 - 8 * w); }

// Whether a w-byte div (idiv when is_signed) of rdx:rax (ax alone for one byte) by divisor
// faults: a zero divisor or a quotient that does not fit.
inline bool divide_overflows(bool is_signed, int w, uint64_t divisor, uint64_t rax, uint64_t rdx) {
  const int bits = 8 * w;
  if (divisor == 0) return true;
  if (!is_signed) {
    unsigned __int128 n = w == 1 ? rax & 0xFFFF : ((unsigned __int128)masked(rdx, w) << bits) | masked(rax, w);
    return n / divisor > (w >= 8 ? ~0ull : (1ull << bits) - 1);
  }
  __int128 n = w == 1 ? (__int128)(int16_t)rax
                      : (w == 8 ? (__int128)(((unsigned __int128)rdx << 64) | rax)
                                : (__int128)sext(rdx, w) * ((__int128)1 << bits) + (__int128)masked(rax, w));
  __int128 d = sext(divisor, w), limit = (__int128)1 << (bits - 1);
  if (d == -1) return n < -(limit - 1) || n > limit;  // the quotient -n must fit
  __int128 q = n / d;
  return q < -limit || q >= limit;
}
