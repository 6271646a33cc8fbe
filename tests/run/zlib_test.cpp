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

INSTANTIATE_TEST_SUITE_P(Zlib, ZlibChecksum,
                         testing::Values(tarv::Checksum{"crc32", false}, tarv::Checksum{"crc32_z", false},
                                         tarv::Checksum{"adler32", true}, tarv::Checksum{"adler32_z", true}),
                         [](const testing::TestParamInfo<tarv::Checksum> &i) { return std::string(i.param.name); });

// compress2 and uncompress go through deflate's and inflate's vector code: the output must match
// the native library's byte for byte, and the guest's own inflate must restore the input.
TEST(ZlibRoundTrip, CompressAndUncompressMatchTheNativeLibraryAtEachLevel) {
  if (access(kGuestZlib, R_OK) != 0 || access(tarv::kNativeZlibPath, R_OK) != 0) GTEST_SKIP() << "zlib is not installed";
  ASSERT_NE(guest_zlib(), nullptr);
  const std::vector<uint8_t> text = tarv::sample_text(96 << 10, 7);
  for (int level : {1, 6, 9}) {
    std::string error;
    std::vector<uint8_t> packed(tarv::compressed_capacity(text.size())), native_packed(packed.size());
    tarv::BufferRun g, n;
    ASSERT_TRUE(tarv::run_buffer_call(guest_zlib(), "compress2", packed.data(), packed.size(), text.data(), text.size(),
                                      level, &g, &error)) << error;
    ASSERT_TRUE(tarv::run_buffer_call(nullptr, "compress2", native_packed.data(), native_packed.size(), text.data(),
                                      text.size(), level, &n, &error)) << error;
    ASSERT_EQ(g.status, 0) << "level " << level;
    packed.resize(g.out_size);
    native_packed.resize(n.out_size);
    EXPECT_LT(packed.size(), text.size() / 2) << "level " << level;
    EXPECT_EQ(packed, native_packed) << "level " << level;

    std::vector<uint8_t> restored(text.size() + 16);
    ASSERT_TRUE(tarv::run_buffer_call(guest_zlib(), "uncompress", restored.data(), restored.size(), packed.data(),
                                      packed.size(), -1, &g, &error)) << error;
    ASSERT_EQ(g.status, 0) << "level " << level;
    restored.resize(g.out_size);
    EXPECT_EQ(restored, text) << "level " << level;
  }
}

// A damaged stream is zlib's error to report (Z_DATA_ERROR, -3), not a stop.
TEST(ZlibRoundTrip, UncompressOfADamagedStreamReportsADataError) {
  if (access(kGuestZlib, R_OK) != 0) GTEST_SKIP() << "zlib is not installed";
  ASSERT_NE(guest_zlib(), nullptr);
  const std::vector<uint8_t> text = tarv::sample_text(4096, 8);
  std::vector<uint8_t> packed(tarv::compressed_capacity(text.size())), out(text.size());
  tarv::BufferRun r;
  std::string error;
  ASSERT_TRUE(tarv::run_buffer_call(guest_zlib(), "compress2", packed.data(), packed.size(), text.data(), text.size(), 6,
                                    &r, &error)) << error;
  packed.resize(r.out_size);
  packed[packed.size() / 2] ^= 0x5a;
  packed[packed.size() - 1] ^= 0xff;  // the Adler-32 trailer at least
  ASSERT_TRUE(tarv::run_buffer_call(guest_zlib(), "uncompress", out.data(), out.size(), packed.data(), packed.size(), -1,
                                    &r, &error)) << error;
  EXPECT_EQ(r.status, -3);
}

}  // namespace
