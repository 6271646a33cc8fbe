// libcrypto kernels run two ways: the system's x86-64 libcrypto loaded as guest code (its own
// initialiser picks the kernels from the guest's cpuid), and the host's libcrypto called natively
// (x86-64 or Debian's arm64 build). The real-code tests and the benchmark share this.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "loader.h"

namespace tarv::crypto {

extern const char *const kGuestLibcrypto;   // always the x86-64 library
extern const char *const kNativeLibcrypto;  // the host's own architecture

enum class Kernel { Sha256, Sha512, Aes128CbcEncrypt, Aes128CbcDecrypt, ChaCha20 };

struct KernelInfo {
  Kernel kernel;
  const char *name;
  size_t digest_size;  // 0 for ciphers: the output is as long as the input
};
const std::vector<KernelInfo> &kernels();

// Bytes the kernel writes for n input bytes: the digest, or the ciphertext (CBC works on whole
// 16-byte blocks, so a trailing partial block is left out).
size_t output_size(Kernel k, size_t n);

// Both true when the libraries are installed.
bool guest_available();
bool native_available();

// The guest copy of libcrypto, loaded (and initialised) once per process; null with an error.
Module *guest_libcrypto(std::string *error);

// Runs the kernel over n bytes at in with a fixed key and IV, writing output_size bytes to out.
// The guest form adds the guest instructions it executed to *insns when that is non-null.
bool run_guest(Kernel k, const uint8_t *in, size_t n, uint8_t *out, uint64_t *insns, std::string *error);
bool run_native(Kernel k, const uint8_t *in, size_t n, uint8_t *out, std::string *error);

// The vector instructions the interpreter executed while an instance lives, by mnemonic.
class VectorCounter {
 public:
  VectorCounter();
  ~VectorCounter();
  VectorCounter(const VectorCounter &) = delete;
  VectorCounter &operator=(const VectorCounter &) = delete;
  uint64_t total() const;
  std::vector<std::pair<std::string, uint64_t>> by_mnemonic() const;  // most frequent first

 private:
  std::vector<uint64_t> counts_;
  uint64_t *previous_;
};

// Which kind of kernel a run used, named from its vector mnemonics: "SHA extensions", "AES-NI",
// "AVX" (VEX forms), "SSSE3" (pshufb or palignr), "SSE2", or "integer" when vector instructions
// are under 1% of the guest instructions (the few moves of copying and clearing code).
std::string kernel_path(const VectorCounter &counts, uint64_t guest_insns);

// "pxor 1572961, movdqa 1720427, ..." for the first few mnemonics.
std::string mnemonic_summary(const VectorCounter &counts, size_t first);

}  // namespace tarv::crypto
