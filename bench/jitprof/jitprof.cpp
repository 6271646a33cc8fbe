// Where time goes in translated code: runs zlib compress2 (or libcrypto SHA-256) through the JIT
// under a profiling timer and records the host pc of every tick, the code buffer and the block map,
// for jitprof_report.py to attribute to translated blocks, stubs and host functions. Under qemu the
// pc is the emulated arm64 one, so the ticks fall on translated code itself.
//
//   qemu-aarch64 -cpu max -L / build/aarch64/bin/jitprof [compress2 [LEVEL] | uncompress | crc32 | sha256] [--out DIR]
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <ucontext.h>

#include <string>
#include <vector>

#include "crypto_kernels.h"
#include "jit/jit_records.h"
#include "loader.h"
#include "zlib_stream.h"
#include "zocpu.h"

namespace {

constexpr size_t kMaxTicks = 1 << 22;
uint64_t ticks[kMaxTicks];
volatile size_t tick_count;

void on_tick(int, siginfo_t *, void *context) {
  size_t n = tick_count;
  if (n < kMaxTicks) {
    ticks[n] = ((ucontext_t *)context)->uc_mcontext.pc;
    tick_count = n + 1;
  }
}

void profile_timer(long microseconds) {
  itimerval t = {{0, microseconds}, {0, microseconds}};
  setitimer(ITIMER_PROF, &t, nullptr);
}

bool write_file(const std::string &path, const void *data, size_t size) {
  FILE *f = fopen(path.c_str(), "wb");
  bool ok = f && fwrite(data, 1, size, f) == size;
  if (f) ok = fclose(f) == 0 && ok;
  if (!ok) fprintf(stderr, "jitprof: cannot write %s\n", path.c_str());
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  std::string workload = "compress2", out = "out/jitprof";
  int level = 6;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--out") && i + 1 < argc) out = argv[++i];
    else if (!strcmp(argv[i], "sha256") || !strcmp(argv[i], "compress2") || !strcmp(argv[i], "crc32") ||
             !strcmp(argv[i], "uncompress"))
      workload = argv[i];
    else if (atoi(argv[i]) >= 1 && atoi(argv[i]) <= 9) level = atoi(argv[i]);
    else return fprintf(stderr, "usage: jitprof [compress2 [LEVEL] | uncompress | crc32 | sha256] [--out DIR]\n"), 2;
  }
  for (size_t i = 1; i <= out.size(); i++)  // the folder and its parents
    if (i == out.size() || out[i] == '/') mkdir(out.substr(0, i).c_str(), 0755);
  setenv("ZO_JIT_MAP", (out + "/map.txt").c_str(), 1);  // read when the JIT starts
  std::string error;
  tarv::Module *zlib = tarv::load_module("/usr/lib/x86_64-linux-gnu/libz.so.1", &error);
  if (!zlib) return fprintf(stderr, "guest zlib: %s\n", error.c_str()), 1;
  std::vector<uint8_t> data = tarv::zlib_sample_data(1u << 20, 1), result(32);
  tarv::ZlibSide guest;
  guest.module = zlib;
  uint64_t crc32_z = tarv::module_symbol(zlib, "crc32_z", &error);
  tarv::ZlibSide native;
  std::vector<uint8_t> packed, unpacked(data.size());
  if (workload == "uncompress" && !tarv::zlib_compress(native, data.data(), data.size(), level, &packed, &error))
    return fprintf(stderr, "native zlib: %s\n", error.c_str()), 1;
  auto run_once = [&] {
    if (workload == "uncompress") return tarv::zlib_uncompress(guest, packed.data(), packed.size(), &unpacked, &error);
    if (workload == "crc32") {
      uint64_t args[3] = {0, (uint64_t)data.data(), data.size()};
      return crc32_z && zocpu_call(crc32_z, 3, args) != 0;
    }
    if (workload == "sha256")
      return tarv::crypto::run_guest(tarv::crypto::Kernel::Sha256, data.data(), data.size(), result.data(), nullptr, &error);
    return tarv::zlib_compress(guest, data.data(), data.size(), level, &result, &error);
  };
  if (!run_once()) return fprintf(stderr, "jitprof: %s\n", error.c_str()), 1;  // translated before the ticks
  struct sigaction sa = {};
  sa.sa_sigaction = on_tick;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigaction(SIGPROF, &sa, nullptr);
  profile_timer(200);
  // Ten runs, and more until three seconds have passed: the timer's ticks are coarse under qemu.
  timespec t0, t;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  for (int i = 0;; i++) {
    run_once();
    clock_gettime(CLOCK_MONOTONIC, &t);
    if (i >= 9 && (t.tv_sec - t0.tv_sec) + 1e-9 * (double)(t.tv_nsec - t0.tv_nsec) >= 3.0) break;
  }
  profile_timer(0);

  std::string text;
  for (size_t i = 0; i < tick_count; i++) text += std::to_string(ticks[i]) + "\n";
  char info[256];
  snprintf(info, sizeof info, "code %llu\nlibrary %llu\nmain %llu\nworkload %s\n",
           (unsigned long long)(uintptr_t)zo::code_base, (unsigned long long)zlib->image.bias,
           (unsigned long long)(uintptr_t)&main, workload.c_str());
  bool ok = write_file(out + "/ticks.txt", text.data(), text.size()) &&
            write_file(out + "/code.bin", zo::code_base, (size_t)(zo::code_next - zo::code_base)) &&
            write_file(out + "/info.txt", info, strlen(info));
  printf("%zu ticks in %s (%s); jitprof_report.py %s\n", (size_t)tick_count, out.c_str(), workload.c_str(), out.c_str());
  return ok ? 0 : 1;
}
