// x86-64 zlib and libcrypto as guest code through the JIT, each workload of 1 MiB checked byte for
// byte against the host's own arm64 library, with the vector instructions counted twice: those the
// interpreter ran behind the fallback stub during the JIT run, and all of them during an
// interpreted run. Times are beside the native library (libcrypto with OPENSSL_armcap=0, so the
// native side uses no ARMv8 crypto instructions) and the interpreter.
//
// Run it again with ZO_JIT_VEC_PLAIN=1 for the cost of vector ordering, and with
// ZO_JIT_FAULT_MAP=1 for the cost of the span records (first-call time per translated block).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "crypto_kernels.h"
#include "jit/jit.h"
#include "loader.h"
#include "zlib_stream.h"
#include "zocpu.h"

namespace {

using tarv::crypto::VectorCounter;
constexpr size_t kBytes = 1u << 20;

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

struct Outcome {
  bool ok = false;
  std::vector<uint8_t> bytes;
  double seconds = 0;
};

// One workload run three ways.
struct Workload {
  std::string name;
  std::function<Outcome()> native, guest;
};

std::string top(const std::vector<std::pair<std::string, uint64_t>> &counts, size_t n) {
  std::string s;
  for (size_t i = 0; i < counts.size() && i < n; i++)
    s += (i ? ", " : "") + counts[i].first + " " + std::to_string(counts[i].second);
  return s.empty() ? "none" : s;
}

// Translated = executed in the interpreted run minus fallen back in the JIT run, by mnemonic.
std::vector<std::pair<std::string, uint64_t>> translated(const std::vector<std::pair<std::string, uint64_t>> &all,
                                                         const std::vector<std::pair<std::string, uint64_t>> &fell) {
  std::vector<std::pair<std::string, uint64_t>> out;
  for (auto &[name, n] : all) {
    uint64_t f = 0;
    for (auto &[fname, fn] : fell)
      if (fname == name) f = fn;
    if (n > f) out.push_back({name, n - f});
  }
  return out;
}

void run(const Workload &w, bool with_interpreter) {
  Outcome want = w.native();
  uint64_t fallbacks_before;
  zocpu_jit_stats(nullptr, &fallbacks_before);
  Outcome jit, interp;
  std::vector<std::pair<std::string, uint64_t>> fell, all;
  uint64_t fell_total = 0, all_total = 0;
  uint64_t fallbacks_after;
  zo::JitLoopCounts loop_before = zo::jit_loop_counts;
  uint64_t passes_before = zo::jit_run_passes;
  {
    VectorCounter c;
    jit = w.guest();
    fell = c.by_mnemonic();
    fell_total = c.total();
  }
  zocpu_jit_stats(nullptr, &fallbacks_after);
  zo::JitLoopCounts loop = zo::jit_loop_counts;
  uint64_t passes = zo::jit_run_passes - passes_before;
  if (with_interpreter) {
    zo::jit_paused = true;
    VectorCounter c;
    interp = w.guest();
    all = c.by_mnemonic();
    all_total = c.total();
    zo::jit_paused = false;
  }
  bool exact = want.ok && jit.ok && jit.bytes == want.bytes && (!with_interpreter || interp.bytes == want.bytes);
  printf("%s: %s; JIT %.3f s, native %.3f s (%.0f%% of native)", w.name.c_str(),
         exact ? "byte-exact with the native arm64 library" : "MISMATCH", jit.seconds, want.seconds,
         100.0 * want.seconds / jit.seconds);
  if (with_interpreter) printf(", interpreter %.3f s (JIT %.1fx faster)", interp.seconds, interp.seconds / jit.seconds);
  printf("\n  instructions through the fallback stub, of every kind: %llu\n",
         (unsigned long long)(fallbacks_after - fallbacks_before));
  printf("  run loop: %llu entries into translated code; returns to it from direct exits %llu, other exits %llu;"
         " blocks stepped %llu, host calls %llu\n",
         (unsigned long long)passes, (unsigned long long)(loop.direct - loop_before.direct),
         (unsigned long long)(loop.other - loop_before.other), (unsigned long long)(loop.stepped - loop_before.stepped),
         (unsigned long long)(loop.host - loop_before.host));
  if (with_interpreter) {
    printf("  vector instructions: %llu executed, %llu through the fallback (%.2f%%)\n",
           (unsigned long long)all_total, (unsigned long long)fell_total,
           all_total ? 100.0 * (double)fell_total / (double)all_total : 0.0);
    printf("  translated: %s\n  fallback: %s\n", top(translated(all, fell), 8).c_str(), top(fell, 8).c_str());
  }
}

Outcome timed(const std::function<bool(std::vector<uint8_t> *)> &f) {
  Outcome o;
  double t = now();
  o.ok = f(&o.bytes);
  o.seconds = now() - t;
  return o;
}

}  // namespace

int main(int argc, char **argv) {
  setenv("OPENSSL_armcap", "0", 1);  // before the native libcrypto initialises
  bool interpreter = !(argc > 1 && !strcmp(argv[1], "--no-interpreter"));
  std::string error;
  tarv::Module *zlib = tarv::load_module("/usr/lib/x86_64-linux-gnu/libz.so.1", &error);
  if (!zlib) {
    fprintf(stderr, "guest zlib: %s\n", error.c_str());
    return 1;
  }
  std::vector<uint8_t> data = tarv::zlib_sample_data(kBytes, 1);
  tarv::ZlibSide native_side, guest_side;
  guest_side.module = zlib;
  std::vector<uint8_t> packed;
  tarv::zlib_compress(native_side, data.data(), data.size(), 6, &packed, &error);

  // A call after an invalidation translates every block again: its extra time over a warm call,
  // per block translated, is the translation cost (best of five, qemu's timing is noisy).
  double best_cold = 1e9, best_warm = 1e9;
  uint64_t per_round = 0;
  std::vector<uint8_t> scratch;
  for (int round = 0; round < 5; round++) {
    zocpu_invalidate(0, ~0ull);
    uint64_t b0, b1;
    zocpu_jit_stats(&b0, nullptr);
    double t = now();
    tarv::zlib_compress(guest_side, data.data(), data.size(), 6, &scratch, &error);
    best_cold = std::min(best_cold, now() - t);
    zocpu_jit_stats(&b1, nullptr);
    per_round = b1 - b0;
    t = now();
    tarv::zlib_compress(guest_side, data.data(), data.size(), 6, &scratch, &error);
    best_warm = std::min(best_warm, now() - t);
  }
  const char *fm = getenv("ZO_JIT_FAULT_MAP");
  printf("translation: %llu blocks per compress2, cold %.3f s, warm %.3f s: %.1f us per block (ZO_JIT_FAULT_MAP=%s)\n",
         (unsigned long long)per_round, best_cold, best_warm,
         per_round ? 1e6 * (best_cold - best_warm) / (double)per_round : 0.0, fm ? fm : "unset");

  std::vector<Workload> work;
  for (int level : {1, 6, 9}) {
    work.push_back({"compress2 level " + std::to_string(level),
                    [&, level] { return timed([&](std::vector<uint8_t> *o) { return tarv::zlib_compress(native_side, data.data(), data.size(), level, o, &error); }); },
                    [&, level] { return timed([&](std::vector<uint8_t> *o) { return tarv::zlib_compress(guest_side, data.data(), data.size(), level, o, &error); }); }});
  }
  work.push_back({"uncompress",
                  [&] { return timed([&](std::vector<uint8_t> *o) { o->resize(kBytes); return tarv::zlib_uncompress(native_side, packed.data(), packed.size(), o, &error); }); },
                  [&] { return timed([&](std::vector<uint8_t> *o) { o->resize(kBytes); return tarv::zlib_uncompress(guest_side, packed.data(), packed.size(), o, &error); }); }});
  work.push_back({"inflate (64 KiB chunks) of natively compressed data",
                  [&] { return timed([&](std::vector<uint8_t> *o) { return tarv::zlib_inflate(native_side, packed.data(), packed.size(), 65536, 65536, o, &error); }); },
                  [&] { return timed([&](std::vector<uint8_t> *o) { return tarv::zlib_inflate(guest_side, packed.data(), packed.size(), 65536, 65536, o, &error); }); }});
  using tarv::crypto::Kernel;
  std::vector<uint8_t> random(kBytes);
  for (size_t i = 0; i < kBytes; i++) random[i] = (uint8_t)(i * 2654435761u >> 13);
  for (Kernel k : {Kernel::Sha256, Kernel::Sha512, Kernel::Aes128CbcEncrypt}) {
    const char *name = k == Kernel::Sha256 ? "SHA-256" : k == Kernel::Sha512 ? "SHA-512" : "AES-128-CBC encrypt";
    size_t out = tarv::crypto::output_size(k, kBytes);
    work.push_back({name,
                    [&, k, out] { return timed([&](std::vector<uint8_t> *o) { o->resize(out); return tarv::crypto::run_native(k, random.data(), kBytes, o->data(), &error); }); },
                    [&, k, out] { return timed([&](std::vector<uint8_t> *o) { o->resize(out); return tarv::crypto::run_guest(k, random.data(), kBytes, o->data(), nullptr, &error); }); }});
  }
  if (!tarv::crypto::guest_available() || !tarv::crypto::native_available()) work.resize(5);
  // Warm: every path translated once before it is timed.
  for (const Workload &w : work) w.guest();
  for (const Workload &w : work) run(w, interpreter);
  // OpenSSL's choice from the guest's cpuid, named from the vector code it ran (interpreted).
  for (Kernel k : {Kernel::Sha256, Kernel::Sha512, Kernel::Aes128CbcEncrypt}) {
    zo::jit_paused = true;
    VectorCounter c;
    uint64_t insns = 0;
    std::vector<uint8_t> o(tarv::crypto::output_size(k, 65536));
    tarv::crypto::run_guest(k, random.data(), 65536, o.data(), &insns, &error);
    zo::jit_paused = false;
    printf("OpenSSL path for %s: %s\n", k == Kernel::Sha256 ? "SHA-256" : k == Kernel::Sha512 ? "SHA-512" : "AES-128-CBC",
           tarv::crypto::kernel_path(c, insns).c_str());
  }
  return 0;
}
