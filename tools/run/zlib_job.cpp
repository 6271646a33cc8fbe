#include "zlib_job.h"

#include <dlfcn.h>

#include <chrono>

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
  uint64_t guest = module_function(m, name, error);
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

}  // namespace tarv
