#pragma once
// The zlib checksum benchmarks' common parts: the x86-64 zlib loaded once as guest code, the
// 1 MiB input they all checksum, and the host's own zlib on the same bytes as the native figure.
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "loader.h"
#include "random_bytes.h"
#include "zlib_job.h"

namespace zlib_bench {

inline const char *const kGuestZlib = "/usr/lib/x86_64-linux-gnu/libz.so.1";
constexpr size_t kBytes = 1u << 20;

// Null (and the loader's reason printed once) when the guest library does not load.
inline tarv::Module *guest_zlib() {
  static std::string error;
  static tarv::Module *m = tarv::load_module(kGuestZlib, &error);
  if (!m) fprintf(stderr, "%s\n", error.c_str());
  return m;
}

// The guest function `name` of guest_zlib(), or 0 with the benchmark marked skipped.
inline uint64_t guest_zlib_symbol(benchmark::State &state, const char *name) {
  tarv::Module *m = guest_zlib();
  std::string error;
  uint64_t f = m ? tarv::module_symbol(m, name, &error) : 0;
  if (!f) state.SkipWithError("guest zlib not loadable");
  return f;
}

inline const std::vector<uint8_t> &data() {
  static const std::vector<uint8_t> d = random_bytes(kBytes, 1);
  return d;
}

// The checksum `name` of the host's zlib, seeded with `start`, over data().
inline void native(benchmark::State &state, const char *name, uint64_t start) {
  std::string error;
  using Fn = uint64_t (*)(uint64_t, const uint8_t *, uint64_t);
  auto f = (Fn)tarv::native_zlib_function(name, &error);
  if (!f) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(f(start, data().data(), kBytes));
  state.SetBytesProcessed((int64_t)(state.iterations() * kBytes));
}

}  // namespace zlib_bench
