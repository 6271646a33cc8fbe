// Guest instructions per second of the interpreter on libcrypto's SHA-256, SHA-512, AES-128-CBC
// and ChaCha20 kernels (the x86-64 library run as guest code, kernels chosen from the guest's
// cpuid), beside the host's libcrypto on the same bytes: x86-64 natively, or the arm64 build
// under the same emulator.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "crypto_kernels.h"
#include "../random_bytes.h"

namespace {

using tarv::crypto::Kernel;
constexpr size_t kBytes = 1u << 20;

const std::vector<uint8_t> &data() {
  static const std::vector<uint8_t> d = random_bytes(kBytes, 1);
  return d;
}

void guest(benchmark::State &state, Kernel k) {
  std::vector<uint8_t> out(kBytes);
  std::string error;
  uint64_t insns = 0;
  tarv::crypto::VectorCounter counts;
  if (!tarv::crypto::run_guest(k, data().data(), kBytes, out.data(), &insns, &error)) {  // also loads the library
    state.SkipWithError(error.c_str());
    return;
  }
  std::string path = tarv::crypto::kernel_path(counts, insns);
  insns = 0;
  for (auto _ : state) {
    tarv::crypto::run_guest(k, data().data(), kBytes, out.data(), &insns, &error);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * kBytes));
  state.counters["guest_insns_per_s"] = benchmark::Counter((double)insns, benchmark::Counter::kIsRate);
  state.SetLabel(path + " kernel");
}

// OPENSSL_ia32cap as the program was started with it: the host's libcrypto reads it when it is
// loaded (on the first native run), so a mask picks its kernels without touching the guest's.
std::string &native_ia32cap() {
  static std::string cap;
  return cap;
}

bool first_native_run(Kernel k, uint8_t *out, std::string *error) {
  if (!native_ia32cap().empty()) setenv("OPENSSL_ia32cap", native_ia32cap().c_str(), 1);
  const bool ok = tarv::crypto::run_native(k, data().data(), kBytes, out, error);
  unsetenv("OPENSSL_ia32cap");
  return ok;
}

void native(benchmark::State &state, Kernel k) {
  std::vector<uint8_t> out(kBytes);
  std::string error;
  if (!first_native_run(k, out.data(), &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) {
    tarv::crypto::run_native(k, data().data(), kBytes, out.data(), &error);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * kBytes));
}

BENCHMARK_CAPTURE(guest, sha256, Kernel::Sha256)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(native, sha256, Kernel::Sha256)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(guest, chacha20, Kernel::ChaCha20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(native, chacha20, Kernel::ChaCha20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(guest, aes128_cbc_encrypt, Kernel::Aes128CbcEncrypt)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(native, aes128_cbc_encrypt, Kernel::Aes128CbcEncrypt)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(guest, sha512, Kernel::Sha512)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(native, sha512, Kernel::Sha512)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  if (const char *cap = getenv("OPENSSL_ia32cap")) native_ia32cap() = cap;  // for the host's library only
  unsetenv("OPENSSL_ia32cap");  // the guest's kernels come from its cpuid alone
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
