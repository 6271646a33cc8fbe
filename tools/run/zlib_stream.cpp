#include "zlib_stream.h"

#include <stddef.h>
#include <string.h>

#include <chrono>
#include <random>

#include "zlib_job.h"
#include "zocpu.h"

namespace tarv {
namespace {

constexpr int kZOk = 0, kZStreamEnd = 1, kZBufError = -5;
constexpr int kZNoFlush = 0;

// Every argument of the calls here is an integer or a pointer, so one six-argument integer
// signature calls any of them natively under both hosts' conventions.
using NativeFn = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);

bool resolve(ZlibSide &side, const char *name, uint64_t *fn, std::string *error) {
  auto it = side.functions.find(name);
  if (it != side.functions.end()) {
    *fn = it->second;
    return true;
  }
  *fn = side.module ? module_function(side.module, name, error) : (uint64_t)native_zlib_function(name, error);
  if (!*fn) return false;
  side.functions[name] = *fn;
  return true;
}

// Calls a zlib function that returns int; false when it cannot be found.
bool call(ZlibSide &side, const char *name, std::initializer_list<uint64_t> args, int *result, std::string *error) {
  uint64_t fn;
  if (!resolve(side, name, &fn, error)) return false;
  uint64_t a[6] = {};
  size_t n = 0;
  for (uint64_t x : args) a[n++] = x;
  auto t0 = std::chrono::steady_clock::now();
  uint64_t r;
  if (side.module) {
    ZoCpu *cpu = zocpu_current_cpu();
    uint64_t before = cpu->insn_count;
    r = zocpu_call(fn, (int)n, a);
    side.guest_insns += cpu->insn_count - before;
  } else {
    r = ((NativeFn)fn)(a[0], a[1], a[2], a[3], a[4], a[5]);
  }
  side.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  *result = (int)(int32_t)r;
  return true;
}

bool expect_status(const char *name, int got, int want, std::string *error) {
  if (got == want) return true;
  *error = std::string(name) + " returned " + std::to_string(got);
  return false;
}

}  // namespace

bool zlib_compress(ZlibSide &side, const uint8_t *src, size_t n, int level, std::vector<uint8_t> *out,
                   std::string *error) {
  int bound;
  if (!call(side, "compressBound", {n}, &bound, error)) return false;
  out->assign((size_t)(uint32_t)bound, 0);
  uint64_t out_len = out->size();
  int rc;
  if (!call(side, "compress2", {(uint64_t)out->data(), (uint64_t)&out_len, (uint64_t)src, n, (uint64_t)level}, &rc,
            error))
    return false;
  if (!expect_status("compress2", rc, kZOk, error)) return false;
  out->resize(out_len);
  return true;
}

bool zlib_uncompress(ZlibSide &side, const uint8_t *src, size_t n, std::vector<uint8_t> *out, std::string *error) {
  uint64_t out_len = out->size();
  int rc;
  if (!call(side, "uncompress", {(uint64_t)out->data(), (uint64_t)&out_len, (uint64_t)src, n}, &rc, error))
    return false;
  if (!expect_status("uncompress", rc, kZOk, error)) return false;
  if (out_len != out->size()) {
    *error = "uncompress gave " + std::to_string(out_len) + " bytes, not " + std::to_string(out->size());
    return false;
  }
  return true;
}

bool zlib_inflate(ZlibSide &side, const uint8_t *src, size_t n, size_t in_chunk, size_t out_chunk,
                  std::vector<uint8_t> *out, std::string *error) {
  ZStream s;
  memset(&s, 0, sizeof s);
  int rc;
  if (!call(side, "inflateInit_", {(uint64_t)&s, (uint64_t)kZlibVersion, sizeof s}, &rc, error)) return false;
  if (!expect_status("inflateInit_", rc, kZOk, error)) return false;
  std::vector<uint8_t> chunk(out_chunk);
  out->clear();
  size_t fed = 0;
  rc = kZOk;
  while (rc != kZStreamEnd) {
    if (s.avail_in == 0 && fed < n) {
      s.next_in = src + fed;
      s.avail_in = (uint32_t)(n - fed < in_chunk ? n - fed : in_chunk);
      fed += s.avail_in;
    }
    s.next_out = chunk.data();
    s.avail_out = (uint32_t)chunk.size();
    if (!call(side, "inflate", {(uint64_t)&s, kZNoFlush}, &rc, error)) return false;
    out->insert(out->end(), chunk.data(), chunk.data() + (chunk.size() - s.avail_out));
    bool stuck = rc == kZBufError && s.avail_in == 0 && fed == n;
    if ((rc != kZOk && rc != kZStreamEnd && rc != kZBufError) || stuck) {
      *error = "inflate returned " + std::to_string(rc) + (s.msg ? std::string(" (") + s.msg + ")" : "") + " after " +
               std::to_string(out->size()) + " bytes";
      int ignored;
      call(side, "inflateEnd", {(uint64_t)&s}, &ignored, error);
      return false;
    }
  }
  if (!call(side, "inflateEnd", {(uint64_t)&s}, &rc, error)) return false;
  return expect_status("inflateEnd", rc, kZOk, error);
}

std::vector<uint8_t> zlib_sample_data(size_t n, uint64_t variant) {
  static const char *const words[] = {"the ",   "guest ",   "vector ", "register ", "lane ",  "of ",
                                      "zlib ",  "deflate ", "window ", "match ",    "a ",     "and ",
                                      "block ", "huffman ", "code ",   "\n",        "length ", "distance "};
  std::mt19937_64 rng(variant);
  std::vector<uint8_t> d;
  d.reserve(n + 4096);
  while (d.size() < n) {
    size_t len = 64 + rng() % 4000;
    switch (rng() % 6) {
      case 0:
      case 1:  // text
        while (len--) {
          const char *w = words[rng() % (sizeof words / sizeof *words)];
          d.insert(d.end(), w, w + strlen(w));
        }
        break;
      case 2:  // a copy of earlier data, near or up to the whole 32 KiB window away
        if (d.size() > 300) {
          size_t back = 1 + rng() % (d.size() < 40000 ? d.size() - 1 : 40000);
          size_t from = d.size() - back;
          for (size_t i = 0; i < len; i++) {
            uint8_t b = d[from + i];
            d.push_back(b);
          }
        }
        break;
      case 3:  // one byte repeated
        d.insert(d.end(), len, (uint8_t)rng());
        break;
      case 4:  // random bytes (stored or literal-heavy blocks)
        while (len--) d.push_back((uint8_t)rng());
        break;
      default:  // a small alphabet, short matches everywhere
        while (len--) d.push_back((uint8_t)('a' + rng() % 4));
        break;
    }
  }
  d.resize(n);
  return d;
}

}  // namespace tarv
