// zlib checksums run as guest code beside the host's own zlib: the main job, the real-code tests
// and the interpreter benchmark share this.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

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

}  // namespace tarv
