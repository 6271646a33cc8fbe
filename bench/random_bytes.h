#pragma once
// Reproducible input for the benchmarks: n bytes from a 64-bit Mersenne twister
// started from `stream`, so each benchmark can pick its own fixed sequence.
#include <stddef.h>
#include <stdint.h>

#include <random>
#include <vector>

inline std::vector<uint8_t> random_bytes(size_t n, uint64_t stream) {
  std::vector<uint8_t> v(n);
  std::mt19937_64 rng(stream);
  for (auto &b : v) b = (uint8_t)rng();
  return v;
}
