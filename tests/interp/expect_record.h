// The recording of the CPU's outcomes of the integer forms, written by interp_expect_gen on
// x86-64 and read by the cross-host check: a header, then per form its name and per trial
// whether it ran, a digest of its input state, and the CPU's registers, flags, next address,
// vector-state digest and the memory bytes that changed (as runs).
#pragma once
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "trials.h"

constexpr char kExpectMagic[8] = {'T', 'A', 'R', 'V', 'I', 'X', '0', '1'};
constexpr uint64_t kExpectRngStart = 0x63726f7373ull;

struct ExpectTrial {
  bool ran;
  uint64_t input_digest;
  uint64_t r[16], flags, next, vector_digest;
  std::vector<uint8_t> runs;  // (u16 offset, u16 length, bytes) repeated
};

inline void put_bytes(std::vector<uint8_t> &out, const void *p, size_t n) {
  out.insert(out.end(), (const uint8_t *)p, (const uint8_t *)p + n);
}

// The runs of bytes where after differs from before.
inline std::vector<uint8_t> changed_runs(const uint8_t *before, const uint8_t *after, size_t n) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < n;) {
    if (before[i] == after[i]) {
      i++;
      continue;
    }
    size_t j = i;
    while (j < n && before[j] != after[j]) j++;
    uint16_t off = (uint16_t)i, len = (uint16_t)(j - i);
    put_bytes(out, &off, 2);
    put_bytes(out, &len, 2);
    put_bytes(out, after + i, len);
    i = j;
  }
  return out;
}

// Applies runs to mem; false when they are malformed.
inline bool apply_runs(const std::vector<uint8_t> &runs, uint8_t *mem, size_t n) {
  for (size_t i = 0; i + 4 <= runs.size();) {
    uint16_t off, len;
    memcpy(&off, &runs[i], 2);
    memcpy(&len, &runs[i + 2], 2);
    if ((size_t)off + len > n || i + 4 + len > runs.size()) return false;
    memcpy(mem + off, &runs[i + 4], len);
    i += 4 + len;
  }
  return true;
}

struct ExpectReader {
  FILE *f;
  template <typename T>
  bool get(T *v) { return fread(v, sizeof *v, 1, f) == 1; }
  bool trial(ExpectTrial *t) {
    uint8_t ran;
    if (!get(&ran)) return false;
    t->ran = ran;
    if (!ran) return true;
    uint16_t bytes;
    if (!get(&t->input_digest) || fread(t->r, 8, 16, f) != 16 || !get(&t->flags) || !get(&t->next) ||
        !get(&t->vector_digest) || !get(&bytes))
      return false;
    t->runs.resize(bytes);
    return bytes == 0 || fread(t->runs.data(), 1, bytes, f) == bytes;
  }
  bool form(std::string *name, uint32_t *trials) {
    uint16_t n;
    if (!get(&n)) return false;
    name->resize(n);
    return fread(name->data(), 1, n, f) == n && get(trials);
  }
};
