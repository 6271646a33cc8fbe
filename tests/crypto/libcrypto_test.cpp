// The system's x86-64 libcrypto run through the interpreter, its initialiser choosing kernels from
// the guest's cpuid, byte-exact against the host's libcrypto called natively (the same x86-64
// library on x86-64 hosts, Debian's arm64 build on arm64).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <ostream>
#include <random>
#include <vector>

#include "crypto_kernels.h"
#include "zocpu.h"

namespace tarv::crypto {
void PrintTo(const KernelInfo &k, std::ostream *os) { *os << k.name; }
}  // namespace tarv::crypto

namespace {

using tarv::crypto::Kernel;
using tarv::crypto::KernelInfo;

const std::vector<uint8_t> &random_bytes() {
  static std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d((1u << 20) + 64);
    std::mt19937_64 rng(0x63727970);
    for (auto &b : d) b = (uint8_t)rng();
    return d;
  }();
  return data;
}

// The guest's cpuid is an AMD part with SSSE3 and AVX but without AVX2, SHA, XOP or AES-NI, so
// OpenSSL takes its SSSE3 kernels for SHA-256 and ChaCha20 (its AVX SHA-256 wants an Intel CPU),
// its integer SHA-512 (whose vector forms all need AVX2, XOP or an Intel CPU with AVX), and the
// table-driven AES that the low-level AES_cbc_encrypt always uses.
const std::map<Kernel, std::string> kExpectedPath = {
    {Kernel::Sha256, "SSSE3"},
    {Kernel::Sha512, "integer"},
    {Kernel::Aes128CbcEncrypt, "integer"},
    {Kernel::Aes128CbcDecrypt, "integer"},
    {Kernel::ChaCha20, "SSSE3"},
};

struct Libcrypto : testing::TestWithParam<KernelInfo> {
  static void SetUpTestSuite() {
    unsetenv("OPENSSL_ia32cap");  // a capability override would bypass the guest's cpuid
  }
  void SetUp() override {
    if (!tarv::crypto::guest_available() || !tarv::crypto::native_available())
      GTEST_SKIP() << "libcrypto is not installed for both architectures";
    std::string error;
    ASSERT_NE(tarv::crypto::guest_libcrypto(&error), nullptr) << error;
  }

  // Guest and native output for n bytes at offset into the random data.
  void expect_same(size_t offset, size_t n, uint64_t *insns = nullptr) {
    Kernel k = GetParam().kernel;
    const uint8_t *in = random_bytes().data() + offset;
    size_t size = tarv::crypto::output_size(k, n);
    std::vector<uint8_t> guest(size + 1, 0xee), native(size + 1, 0xee);
    std::string error;
    ASSERT_TRUE(tarv::crypto::run_guest(k, in, n, guest.data(), insns, &error)) << error;
    ASSERT_TRUE(tarv::crypto::run_native(k, in, n, native.data(), &error)) << error;
    EXPECT_EQ(guest.back(), 0xee) << "the guest wrote past the output";
    EXPECT_TRUE(guest == native) << GetParam().name << " of " << n << " bytes at offset " << offset;
  }
};

TEST_P(Libcrypto, OneMebibyteMatchesTheNativeLibraryOnTheKernelTheGuestCpuidSelects) {
  uint64_t insns = 0;
  tarv::crypto::VectorCounter counts;
  expect_same(0, 1u << 20, &insns);
  std::string path = tarv::crypto::kernel_path(counts, insns);
  std::string mix = tarv::crypto::mnemonic_summary(counts, 8);
  printf("%s: %llu guest instructions, %llu vector (%s kernel): %s\n", GetParam().name, (unsigned long long)insns,
         (unsigned long long)counts.total(), path.c_str(), mix.c_str());
  RecordProperty("kernel_path", path);
  RecordProperty("vector_instructions", std::to_string(counts.total()));
  // The interpreter's counts show the path; translated code runs past them.
  uint64_t translated = 0;
  zocpu_jit_stats(&translated, nullptr);
  if (translated == 0) {
    EXPECT_EQ(path, kExpectedPath.at(GetParam().kernel)) << mix;
  }
}

TEST_P(Libcrypto, ShortAndUnalignedInputsMatch) {
  // Around the 64- and 128-byte blocks and the one- versus four-block cipher paths.
  for (size_t offset : {0, 1, 3, 8})
    for (size_t n : {0, 1, 15, 16, 17, 55, 56, 63, 64, 65, 111, 112, 127, 128, 129, 191, 255, 256, 257, 320, 1000, 4099})
      expect_same(offset, n);
}

INSTANTIATE_TEST_SUITE_P(Kernels, Libcrypto, testing::ValuesIn(tarv::crypto::kernels()),
                         [](const testing::TestParamInfo<KernelInfo> &i) { return std::string(i.param.name); });

}  // namespace
