// zlib run as guest code beside the host's own zlib: the main job, the real-code tests and the
// interpreter benchmark share this.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "loader.h"

namespace tarv {

// The host's native zlib (x86-64 or arm64 by the build), loaded with dlopen.
extern const char *const kNativeZlibPath;

struct Checksum {
  const char *name;  // crc32, crc32_z, adler32, adler32_z
  bool initial_one;  // adler32 starts from 1, crc32 from 0
};

struct ChecksumRun {
  uint64_t guest = 0, native = 0;
  uint64_t guest_insns = 0;
  double guest_seconds = 0, native_seconds = 0;
};

// The native function of that name in the host zlib, or null with an error.
const void *native_zlib_function(const char *name, std::string *error);

// Runs the checksum of n bytes at data (the start value first, as zlib's callers do) through
// the guest export and through the native one, timing both.
bool run_checksum(Module *m, const char *name, uint64_t start, const uint8_t *data, size_t n, ChecksumRun *out,
                  std::string *error);

// One whole-buffer zlib call (compress2 or uncompress): zlib's status, the output size and the
// cost of the call.
struct BufferRun {
  int status = 0;         // Z_OK is 0
  size_t out_size = 0;
  uint64_t guest_insns = 0;  // 0 for the native call
  double seconds = 0;
};

// compress2 (dst, &cap, src, n, level) or, with level < 0, uncompress (dst, &cap, src, n): through
// the guest export when m is set, else through the host's zlib.
bool run_buffer_call(Module *m, const char *name, uint8_t *dst, size_t cap, const uint8_t *src, size_t n, int level,
                     BufferRun *out, std::string *error);

// Compressible sample input: words and numbers in a skewed random order, reproducible by seed.
std::vector<uint8_t> sample_text(size_t size, uint64_t seed);

// Room for the compressed form of n bytes: above zlib's compressBound for any input.
inline size_t compressed_capacity(size_t n) { return n + n / 8 + 1024; }

}  // namespace tarv
