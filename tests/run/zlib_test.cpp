// zlib's own x86-64 code run through the interpreter, byte-exact against the host's zlib called
// natively in the same process (x86-64 zlib on x86-64 hosts, Debian's arm64 zlib on arm64).
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "loader.h"
#include "zlib_job.h"

namespace {

const char *const kGuestZlib = "/usr/lib/x86_64-linux-gnu/libz.so.1";

tarv::Module *guest_zlib() {
  static std::string error;
  static tarv::Module *m = access(kGuestZlib, R_OK) == 0 ? tarv::load_module(kGuestZlib, &error) : nullptr;
  return m;
}

const std::vector<uint8_t> &random_bytes() {
  static std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d((1u << 20) + 64);
    std::mt19937_64 rng(0x7a6c6962);
    for (auto &b : d) b = (uint8_t)rng();
    return d;
  }();
  return data;
}

struct ZlibChecksum : testing::TestWithParam<tarv::Checksum> {
  void SetUp() override {
    if (access(kGuestZlib, R_OK) != 0 || access(tarv::kNativeZlibPath, R_OK) != 0) GTEST_SKIP() << "zlib is not installed";
    ASSERT_NE(guest_zlib(), nullptr);
  }
  void expect_same(uint64_t start, const uint8_t *p, size_t n) {
    tarv::ChecksumRun r;
    std::string error;
    ASSERT_TRUE(tarv::run_checksum(guest_zlib(), GetParam().name, start, p, n, &r, &error)) << error;
    EXPECT_EQ(r.guest, r.native) << GetParam().name << " of " << n << " bytes at offset " << (p - random_bytes().data());
  }
};

TEST_P(ZlibChecksum, OneMebibyteOfRandomBytes) {
  expect_same(GetParam().initial_one ? 1 : 0, random_bytes().data(), 1u << 20);
}

TEST_P(ZlibChecksum, ShortAndUnalignedBuffersAndChainedStarts) {
  const uint8_t *base = random_bytes().data();
  for (size_t offset = 0; offset < 16; offset++)
    for (size_t n : {0, 1, 2, 3, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 255, 5553, 5552 * 2 + 1})
      expect_same(GetParam().initial_one ? 1 : 0, base + offset, n);
  // A running checksum continued from a previous value, as zlib's stream code does.
  expect_same(0x12345678, base + 3, 1000);
}

}  // namespace

namespace tarv {
// CTest shows each case's parameter: its name, not a dump of its bytes.
void PrintTo(const Checksum &c, std::ostream *os) { *os << c.name; }
}  // namespace tarv

namespace {

INSTANTIATE_TEST_SUITE_P(Zlib, ZlibChecksum,
                         testing::Values(tarv::Checksum{"crc32", false}, tarv::Checksum{"crc32_z", false},
                                         tarv::Checksum{"adler32", true}, tarv::Checksum{"adler32_z", true}),
                         [](const testing::TestParamInfo<tarv::Checksum> &i) { return std::string(i.param.name); });

}  // namespace
