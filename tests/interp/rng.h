// The generator behind the form harnesses' random states.
#pragma once
#include <stdint.h>

#include <random>

struct Rng {
  std::mt19937_64 g;
  explicit Rng(uint64_t rng_start) : g(rng_start) {}
  uint64_t next() { return g(); }
  uint64_t below(uint64_t n) { return g() % n; }
  int64_t between(int64_t lo, int64_t hi) { return lo + (int64_t)below((uint64_t)(hi - lo + 1)); }
};
