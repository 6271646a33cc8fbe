#include "zlib_job.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <random>

#include "zocpu.h"

namespace tarv {

#if defined(__aarch64__)
const char *const kNativeZlibPath = "/usr/lib/aarch64-linux-gnu/libz.so.1";
#else
const char *const kNativeZlibPath = "/usr/lib/x86_64-linux-gnu/libz.so.1";
#endif

const void *native_zlib_function(const char *name, std::string *error) {
  static void *handle = dlopen(kNativeZlibPath, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    *error = std::string(kNativeZlibPath) + ": " + dlerror();
    return nullptr;
  }
  const void *f = dlsym(handle, name);
  if (!f) *error = std::string(kNativeZlibPath) + ": no symbol " + name;
  return f;
}

bool run_checksum(Module *m, const char *name, uint64_t start, const uint8_t *data, size_t n, ChecksumRun *out,
                  std::string *error) {
  using Native = uint64_t (*)(uint64_t, const uint8_t *, uint64_t);
  auto native = (Native)native_zlib_function(name, error);
  uint64_t guest = module_symbol(m, name, error);
  if (!native || !guest) return false;
  using clock = std::chrono::steady_clock;
  auto t0 = clock::now();
  out->native = native(start, data, n);
  auto t1 = clock::now();
  ZoCpu *cpu = zocpu_current_cpu();
  uint64_t before = cpu->insn_count;
  uint64_t args[3] = {start, (uint64_t)data, (uint64_t)n};
  out->guest = zocpu_call(guest, 3, args);
  auto t2 = clock::now();
  out->guest_insns = cpu->insn_count - before;
  out->native_seconds = std::chrono::duration<double>(t1 - t0).count();
  out->guest_seconds = std::chrono::duration<double>(t2 - t1).count();
  return true;
}

bool run_buffer_call(Module *m, const char *name, uint8_t *dst, size_t cap, const uint8_t *src, size_t n, int level,
                     BufferRun *out, std::string *error) {
  uint64_t dst_len = cap;  // uLongf, written back by zlib
  using clock = std::chrono::steady_clock;
  auto t0 = clock::now();
  if (m) {
    uint64_t f = module_symbol(m, name, error);
    if (!f) return false;
    ZoCpu *cpu = zocpu_current_cpu();
    uint64_t before = cpu->insn_count;
    uint64_t args[5] = {(uint64_t)dst, (uint64_t)&dst_len, (uint64_t)src, (uint64_t)n, (uint64_t)(int64_t)level};
    out->status = (int)(int32_t)zocpu_call(f, level < 0 ? 4 : 5, args);
    out->guest_insns = cpu->insn_count - before;
  } else if (level < 0) {
    using Uncompress = int (*)(uint8_t *, uint64_t *, const uint8_t *, uint64_t);
    auto f = (Uncompress)native_zlib_function(name, error);
    if (!f) return false;
    out->status = f(dst, &dst_len, src, n);
  } else {
    using Compress = int (*)(uint8_t *, uint64_t *, const uint8_t *, uint64_t, int);
    auto f = (Compress)native_zlib_function(name, error);
    if (!f) return false;
    out->status = f(dst, &dst_len, src, n, level);
  }
  out->seconds = std::chrono::duration<double>(clock::now() - t0).count();
  out->out_size = (size_t)dst_len;
  return true;
}

std::vector<uint8_t> sample_text(size_t size, uint64_t seed) {
  static const char *const words[] = {"the ", "guest ", "code ", "runs ", "through ", "an ", "interpreter ",
                                      "and ", "every ", "block ", "is ", "decoded ", "once ", "\n", ", ", ". "};
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> out;
  out.reserve(size + 32);
  while (out.size() < size) {
    uint64_t r = rng();
    if (r % 7 == 0) {
      char number[24];
      int k = snprintf(number, sizeof number, "%llu ", (unsigned long long)(r >> 40));
      out.insert(out.end(), number, number + k);
    } else {
      const char *w = words[(r >> 8) % 16 & (r >> 12) % 16];  // skewed towards the first words
      out.insert(out.end(), w, w + strlen(w));
    }
  }
  out.resize(size);
  return out;
}

}  // namespace tarv
