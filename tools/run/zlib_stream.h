// zlib's deflate and inflate paths (compress2, uncompress, the inflate stream) run either as
// guest code from a loaded module or natively from the host's zlib, through one interface, so
// that tests, benchmarks and the main job compare the two byte for byte.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "loader.h"

namespace tarv {

// zlib's z_stream under the LP64 layout that x86-64 and arm64 share; zlib fills and reads it,
// this code only points it at buffers.
struct ZStream {
  const uint8_t *next_in;
  uint32_t avail_in;
  uint64_t total_in;
  uint8_t *next_out;
  uint32_t avail_out;
  uint64_t total_out;
  const char *msg;
  void *state;
  void *zalloc, *zfree, *opaque;  // null: zlib's own allocator (malloc)
  int32_t data_type;
  uint64_t adler, reserved;
};
static_assert(sizeof(ZStream) == 112 && offsetof(ZStream, msg) == 48 && offsetof(ZStream, adler) == 96,
              "z_stream layout");
inline constexpr char kZlibVersion[] = "1.2.13";  // zlib checks only that the major version matches

// One way of calling zlib: guest code of a module, or (module null) the host's native zlib.
struct ZlibSide {
  Module *module = nullptr;
  uint64_t guest_insns = 0;  // guest instructions executed by this side's calls so far
  double seconds = 0;        // time spent in this side's calls so far
  std::map<std::string, uint64_t> functions;  // resolved addresses by name
};

// compress2 of src at level into out (resized to the compressed length). False with an error
// naming the call when a symbol is missing or zlib does not return Z_OK.
bool zlib_compress(ZlibSide &side, const uint8_t *src, size_t n, int level, std::vector<uint8_t> *out,
                   std::string *error);

// uncompress of src into out, whose size must be the original length.
bool zlib_uncompress(ZlibSide &side, const uint8_t *src, size_t n, std::vector<uint8_t> *out, std::string *error);

// The inflate stream over src, fed in_chunk input bytes and out_chunk output bytes at a time
// (small chunks take inflate's slow paths, large ones its fast loop); out receives everything.
bool zlib_inflate(ZlibSide &side, const uint8_t *src, size_t n, size_t in_chunk, size_t out_chunk,
                  std::vector<uint8_t> *out, std::string *error);

// Compressible sample data that exercises deflate's matcher and all block types: text from a
// small vocabulary, long and short repeats, runs of one byte, and stretches of random bytes.
std::vector<uint8_t> zlib_sample_data(size_t n, uint64_t variant);

}  // namespace tarv
