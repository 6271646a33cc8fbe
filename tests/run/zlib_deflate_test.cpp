// zlib's deflate and inflate (x86-64 code with SSE2 in its window and hash handling) run through
// the interpreter, byte-exact against the host's zlib called natively in the same process
// (x86-64 zlib on x86-64 hosts, Debian's arm64 zlib of the same version on arm64 hosts).
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "loader.h"
#include "zlib_job.h"
#include "zlib_stream.h"
#include "zocpu.h"

namespace {

const char *const kGuestZlib = "/usr/lib/x86_64-linux-gnu/libz.so.1";
constexpr size_t kMiB = 1u << 20;

tarv::Module *guest_zlib() {
  static std::string error;
  static tarv::Module *m = tarv::load_module(kGuestZlib, &error);
  if (!m) ADD_FAILURE() << error;
  return m;
}

const std::vector<uint8_t> &sample() {
  static std::vector<uint8_t> d = tarv::zlib_sample_data(kMiB, 0x64656631);
  return d;
}

// Counts the vector instructions the guest executes while alive, and names the busiest.
struct VectorCount {
  std::vector<uint64_t> counts = std::vector<uint64_t>(zocpu_mnemonic_count());
  VectorCount() { zocpu_vec_mnemonic_counts = counts.data(); }
  ~VectorCount() { zocpu_vec_mnemonic_counts = nullptr; }
  uint64_t total() const {
    uint64_t t = 0;
    for (uint64_t c : counts) t += c;
    return t;
  }
  std::string busiest(size_t k) const {
    std::vector<std::pair<uint64_t, uint32_t>> v;
    for (uint32_t i = 0; i < counts.size(); i++)
      if (counts[i]) v.push_back({counts[i], i});
    std::sort(v.rbegin(), v.rend());
    std::string s;
    for (size_t i = 0; i < v.size() && i < k; i++)
      s += std::string(i ? ", " : "") + zocpu_mnemonic_name((uint16_t)v[i].second) + " " + std::to_string(v[i].first);
    return s + " (" + std::to_string(v.size()) + " members)";
  }
};

struct ZlibDeflate : testing::Test {
  tarv::ZlibSide guest, native;
  std::string error;
  void SetUp() override {
    if (access(kGuestZlib, R_OK) != 0 || access(tarv::kNativeZlibPath, R_OK) != 0) GTEST_SKIP() << "zlib is not installed";
    guest.module = guest_zlib();
    ASSERT_NE(guest.module, nullptr);
  }
};

struct ZlibLevel : ZlibDeflate, testing::WithParamInterface<int> {};

TEST_P(ZlibLevel, Compress2MatchesNativeAndUncompressRestoresOneMebibyte) {
  const std::vector<uint8_t> &data = sample();
  std::vector<uint8_t> want, got, back(data.size());
  ASSERT_TRUE(tarv::zlib_compress(native, data.data(), data.size(), GetParam(), &want, &error)) << error;
  VectorCount vec;
  ASSERT_TRUE(tarv::zlib_compress(guest, data.data(), data.size(), GetParam(), &got, &error)) << error;
  uint64_t compress_insns = guest.guest_insns;
  ASSERT_TRUE(tarv::zlib_uncompress(guest, got.data(), got.size(), &back, &error)) << error;
  EXPECT_TRUE(got == want) << "level " << GetParam() << ": guest " << got.size() << " bytes, native " << want.size();
  EXPECT_TRUE(back == data);
  EXPECT_GT(vec.total(), 0u) << "no vector instruction executed";
  printf("level %d: %zu -> %zu bytes; compress2 %llu guest instructions, uncompress %llu; vector: %s\n", GetParam(),
         data.size(), got.size(), (unsigned long long)compress_insns,
         (unsigned long long)(guest.guest_insns - compress_insns), vec.busiest(8).c_str());
}

INSTANTIATE_TEST_SUITE_P(Levels, ZlibLevel, testing::Values(1, 6, 9),
                         [](const testing::TestParamInfo<int> &i) { return "level" + std::to_string(i.param); });

// Short, empty and incompressible inputs take the stored-block and single-block paths.
TEST_F(ZlibDeflate, Compress2OfShortAndRandomInputsMatchesNative) {
  std::vector<uint8_t> noise = tarv::zlib_sample_data(70000, 7);
  for (size_t i = 0; i < noise.size(); i++) noise[i] ^= (uint8_t)(i * 2654435761u >> 13);
  for (int level : {0, 1, 6, 9})
    for (size_t n : {(size_t)0, (size_t)1, (size_t)31, (size_t)258, (size_t)4099, noise.size()}) {
      std::vector<uint8_t> want, got, back(n);
      ASSERT_TRUE(tarv::zlib_compress(native, noise.data(), n, level, &want, &error)) << error;
      ASSERT_TRUE(tarv::zlib_compress(guest, noise.data(), n, level, &got, &error)) << error;
      EXPECT_TRUE(got == want) << "level " << level << ", " << n << " bytes";
      ASSERT_TRUE(tarv::zlib_uncompress(guest, got.data(), got.size(), &back, &error)) << error;
      EXPECT_TRUE(std::equal(back.begin(), back.end(), noise.begin())) << "level " << level << ", " << n << " bytes";
    }
}

// Whole buffers reach inflate's fast loop; a few bytes at a time its byte-wise state machine.
TEST_F(ZlibDeflate, InflateOfNativeOutputRestoresTheDataInAnyChunking) {
  const std::vector<uint8_t> &data = sample();
  std::vector<uint8_t> packed;
  ASSERT_TRUE(tarv::zlib_compress(native, data.data(), data.size(), 9, &packed, &error)) << error;
  struct Chunking {
    size_t in, out;
  };
  for (Chunking c : {Chunking{packed.size(), data.size()}, Chunking{4096, 65536}, Chunking{7, 300}}) {
    std::vector<uint8_t> got;
    ASSERT_TRUE(tarv::zlib_inflate(guest, packed.data(), packed.size(), c.in, c.out, &got, &error)) << error;
    EXPECT_TRUE(got == data) << "in " << c.in << ", out " << c.out << ": " << got.size() << " bytes";
  }
}

// A damaged stream is reported by the guest exactly as by the native library.
TEST_F(ZlibDeflate, InflateOfDamagedDataFailsAsNativeDoes) {
  std::vector<uint8_t> packed, got_native, got_guest;
  const std::vector<uint8_t> &data = sample();
  ASSERT_TRUE(tarv::zlib_compress(native, data.data(), 100000, 6, &packed, &error)) << error;
  packed[packed.size() / 2] ^= 0x5A;
  std::string native_error, guest_error;
  bool native_ok = tarv::zlib_inflate(native, packed.data(), packed.size(), 4096, 4096, &got_native, &native_error);
  bool guest_ok = tarv::zlib_inflate(guest, packed.data(), packed.size(), 4096, 4096, &got_guest, &guest_error);
  EXPECT_FALSE(native_ok);
  EXPECT_EQ(guest_ok, native_ok);
  EXPECT_EQ(guest_error, native_error);
  EXPECT_TRUE(got_guest == got_native);
}

}  // namespace
