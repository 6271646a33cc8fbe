// Real libraries through the JIT (arm64 hosts): the system's x86-64 zlib and libcrypto byte-exact
// against Debian's arm64 builds called natively, the instructions each leaves to the interpreter
// (by mnemonic), chaining on a hot loop, and eight threads on shared locked words.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "crypto_kernels.h"
#include "guest_image.h"
#include "jit/jit.h"
#include "loader.h"
#include "zlib_job.h"
#include "zocpu.h"

// Each test runs x86-64 guest code through the translator and compares the result with the same
// library function called natively, or with a total worked out beforehand. The translator's
// counters and its translated blocks belong to the whole process, so the tests mostly read a
// counter, do the work and judge the difference. Order matters for that reason: a warm-up run
// comes before a measured one, and the threaded test discards all translations before each count.
// Inputs come from fixed seeds, so a mismatch can be repeated with the same bytes.
TARV_GUEST_DECLARE(jit_lock)

namespace {

// Before the first guest call: count interpreted instructions per mnemonic, and keep the guest
// libcrypto off its SSSE3 and AVX kernels (SSSE3 is bit 41, AVX bit 60 of the first word).
const bool kSwitches = setenv("ZO_JIT_PROFILE", "1", 1) == 0 && setenv("OPENSSL_ia32cap", "~0x1000020000000000", 1) == 0;

const char *const kGuestZlib = "/usr/lib/x86_64-linux-gnu/libz.so.1";

// The module is loaded once, on first use, and shared by the tests and their threads. The result
// is null when the file is unreadable or loading fails, and require_jit() turns that into a skip.
tarv::Module *guest_zlib() {
  static std::string error;
  static tarv::Module *m = access(kGuestZlib, R_OK) == 0 ? tarv::load_module(kGuestZlib, &error) : nullptr;
  return m;
}

// The buffer is built once and then only read, so threads can share it without a lock. The lengths
// and offsets used by the tests must stay within 1 MiB plus 64 bytes.
const std::vector<uint8_t> &random_bytes() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d((1u << 20) + 64);
    std::mt19937_64 rng(0x6a6974);
    for (auto &b : d) b = (uint8_t)rng();
    return d;
  }();
  return data;
}

// This is a running total, so callers that want the cost of one piece of work subtract an earlier
// reading.
uint64_t translated_blocks() {
  uint64_t blocks = 0;
  zocpu_jit_stats(&blocks, nullptr);
  return blocks;
}

// Instructions interpreted between construction and table(), by mnemonic.
class Interpreted {
 public:
  // The snapshot covers counters shared by all threads, so guest work on another thread before
  // table() is counted too.
  Interpreted() : before_(zo::jit_interpreted, zo::jit_interpreted + zo::kMnemonics) {}
  std::vector<std::pair<std::string, uint64_t>> table() const {
    std::vector<std::pair<std::string, uint64_t>> t;
    // The index is the mnemonic number. Unchanged counters are left out, so an empty table means
    // that nothing was interpreted since construction.
    for (int m = 0; m < zo::kMnemonics; m++)
      if (uint64_t n = __atomic_load_n(&zo::jit_interpreted[m], __ATOMIC_RELAXED) - before_[m])
        t.emplace_back(zocpu_mnemonic_name((uint16_t)m), n);
    // Equal counts keep their mnemonic order, which makes the printed text repeatable.
    std::stable_sort(t.begin(), t.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    return t;
  }
  std::string text() const {
    std::string s;
    for (const auto &[name, n] : table()) s += (s.empty() ? "" : ", ") + name + " " + std::to_string(n);
    return s.empty() ? "none" : s;
  }
  // Zero stands both for a mnemonic that was not interpreted and for a name that matches none, so
  // a misspelt name goes unnoticed.
  uint64_t of(const char *name) const {
    for (const auto &[n, count] : table())
      if (n == name) return count;
    return 0;
  }

 private:
  std::vector<uint64_t> before_;
};

void require_jit() {
  if (!guest_zlib() || access(tarv::kNativeZlibPath, R_OK) != 0) GTEST_SKIP() << "zlib is not installed";
  // Without the profile switch an empty table would prove nothing, so a failed setenv has to stop
  // the test.
  ASSERT_TRUE(kSwitches);
}

// ---- zlib ---------------------------------------------------------------------------------------

struct JitZlib : testing::TestWithParam<tarv::Checksum> {
  // A skip or fatal failure raised in SetUp keeps gtest from running the test body.
  void SetUp() override { require_jit(); }
  // p must point into random_bytes(), because the failure message works out the offset by
  // subtracting pointers. A failed ASSERT leaves only this helper, so the caller's loops go on to
  // the next length.
  void expect_same(uint64_t start, const uint8_t *p, size_t n) {
    tarv::ChecksumRun r;
    std::string error;
    ASSERT_TRUE(tarv::run_checksum(guest_zlib(), GetParam().name, start, p, n, &r, &error)) << error;
    EXPECT_EQ(r.guest, r.native) << GetParam().name << " of " << n << " bytes at offset " << (p - random_bytes().data());
  }
};

TEST_P(JitZlib, MatchesNativeZlibWithNoInstructionInterpreted) {
  uint64_t start = GetParam().initial_one ? 1 : 0;
  Interpreted interpreted;
  uint64_t blocks = translated_blocks();
  expect_same(start, random_bytes().data(), 1u << 20);
  // Offsets 0 to 7 cover every alignment within an 8-byte word, and the lengths fall on both sides
  // of 8, 16 and 32 bytes. Length 0 still passes a valid pointer.
  for (size_t offset = 0; offset < 8; offset++)
    for (size_t n : {0, 1, 3, 7, 8, 15, 16, 17, 31, 33, 64, 255, 5553})
      expect_same(start, random_bytes().data() + offset, n);
  // A start value other than the initial one checks that a running checksum is carried on
  // correctly.
  expect_same(0x12345678, random_bytes().data() + 3, 1000);
  printf("%s: %llu blocks translated, interpreted: %s\n", GetParam().name,
         (unsigned long long)(translated_blocks() - blocks), interpreted.text().c_str());
  // This tests the total and not the difference, since an earlier test in the same process may
  // already have translated these blocks.
  EXPECT_GT(translated_blocks(), 0u) << "the JIT is off";
  EXPECT_TRUE(interpreted.table().empty()) << interpreted.text();
}

}  // namespace

namespace tarv {
// gtest finds PrintTo by argument-dependent lookup, so it has to live in Checksum's own namespace
// and not in the unnamed one.
void PrintTo(const Checksum &c, std::ostream *os) { *os << c.name; }
}  // namespace tarv

namespace {

INSTANTIATE_TEST_SUITE_P(Zlib, JitZlib,
                         testing::Values(tarv::Checksum{"crc32", false}, tarv::Checksum{"crc32_z", false},
                                         tarv::Checksum{"adler32", true}, tarv::Checksum{"adler32_z", true}),
                         [](const testing::TestParamInfo<tarv::Checksum> &i) { return std::string(i.param.name); });

// Both words must appear in the variable. With only one of them the result is false and the
// chaining test applies its strict limits.
bool chaining_denied() {
  const char *deny = getenv("ZO_JIT_DENY");
  return deny && strstr(deny, "chain") && strstr(deny, "icache");
}

TEST(JitChaining, ASecondPassOverOneMebibyteBarelyTouchesTheRunLoop) {
  require_jit();
  tarv::ChecksumRun r;
  std::string error;
  ASSERT_TRUE(tarv::run_checksum(guest_zlib(), "crc32_z", 0, random_bytes().data(), 1u << 20, &r, &error)) << error;
  // The first run has translated and linked the blocks by now, so what is counted from here
  // belongs to the second run alone.
  uint64_t passes = zo::jit_run_passes, patches = zo::jit_chain_patches;
  ASSERT_TRUE(tarv::run_checksum(guest_zlib(), "crc32_z", 0, random_bytes().data(), 1u << 20, &r, &error)) << error;
  EXPECT_EQ(r.guest, r.native);
  uint64_t p = zo::jit_run_passes - passes, c = zo::jit_chain_patches - patches;
  printf("second crc32_z of 1 MiB: %llu run-loop passes, %llu chain patches\n", (unsigned long long)p,
         (unsigned long long)c);
  if (chaining_denied()) {
    EXPECT_GT(p, 1000u);  // every block exit returns to the run loop
    EXPECT_EQ(c, 0u);
  } else {
    // The limit is far below the number of loop iterations that 1,048,576 bytes need, so a loop
    // that returned to the run loop each time round would break it.
    EXPECT_LE(p, 8u);
    EXPECT_EQ(c, 0u);  // all chains were patched by the first pass
  }
}

// ---- libcrypto ----------------------------------------------------------------------------------

// BN_mod_exp of 256-byte numbers, through the guest and the native library.
struct ModExp {
  // These are guest addresses kept as integers: they are called through zocpu_call, not as host
  // function pointers.
  uint64_t bn_new, ctx_new, bin2bn, mod_exp, bn2binpad;
};

bool guest_mod_exp(const std::vector<uint8_t> &base, const std::vector<uint8_t> &exp,
                   const std::vector<uint8_t> &mod, std::vector<uint8_t> *out, std::string *error) {
  tarv::Module *m = tarv::crypto::guest_libcrypto(error);
  if (!m) return false;
  ModExp f{};
  // Each slot points at a field of f, so the loop fills the struct and stops at the first name
  // that is not found.
  for (auto [name, slot] : {std::pair{"BN_new", &f.bn_new}, {"BN_CTX_new", &f.ctx_new}, {"BN_bin2bn", &f.bin2bn},
                            {"BN_mod_exp", &f.mod_exp}, {"BN_bn2binpad", &f.bn2binpad}})
    if (!(*slot = tarv::module_function(m, name, error))) return false;
  auto call = [](uint64_t fn, std::initializer_list<uint64_t> args) {
    return zocpu_call(fn, (int)args.size(), args.begin());
  };
  // The guest gets the host pointer unchanged. A null third argument makes BN_bin2bn allocate a
  // new number from the big-endian bytes.
  auto number = [&](const std::vector<uint8_t> &v) {
    return call(f.bin2bn, {(uint64_t)v.data(), v.size(), 0});
  };
  uint64_t ctx = call(f.ctx_new, {}), r = call(f.bn_new, {});
  uint64_t a = number(base), p = number(exp), n = number(mod);
  // Guest pointers come back as integers, so 0 is a failed allocation. BN_mod_exp returns 1 on
  // success.
  if (!ctx || !r || !a || !p || !n || call(f.mod_exp, {r, a, p, n, ctx}) != 1) {
    *error = "guest BN_mod_exp failed";
    return false;
  }
  // BN_bn2binpad fills the whole length with leading zeros, so a 255-byte result still gives 256
  // bytes and both sides compare byte for byte.
  out->assign(mod.size(), 0);
  call(f.bn2binpad, {r, (uint64_t)out->data(), out->size()});
  return true;
}

bool native_mod_exp(const std::vector<uint8_t> &base, const std::vector<uint8_t> &exp,
                    const std::vector<uint8_t> &mod, std::vector<uint8_t> *out, std::string *error) {
  void *h = dlopen(tarv::crypto::kNativeLibcrypto, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    *error = dlerror();
    return false;
  }
  // Plain void pointers stand in for the BIGNUM and BN_CTX types, so the signatures here must
  // match the library's by hand.
  auto bn_new = (void *(*)())dlsym(h, "BN_new");
  auto ctx_new = (void *(*)())dlsym(h, "BN_CTX_new");
  auto bin2bn = (void *(*)(const uint8_t *, int, void *))dlsym(h, "BN_bin2bn");
  auto mod_exp = (int (*)(void *, const void *, const void *, const void *, void *))dlsym(h, "BN_mod_exp");
  auto bn2binpad = (int (*)(const void *, uint8_t *, int))dlsym(h, "BN_bn2binpad");
  if (!bn_new || !ctx_new || !bin2bn || !mod_exp || !bn2binpad) {
    *error = "native libcrypto lacks a BN function";
    return false;
  }
  void *r = bn_new(), *ctx = ctx_new();
  void *a = bin2bn(base.data(), (int)base.size(), nullptr), *p = bin2bn(exp.data(), (int)exp.size(), nullptr);
  void *n = bin2bn(mod.data(), (int)mod.size(), nullptr);
  if (mod_exp(r, a, p, n, ctx) != 1) {
    *error = "native BN_mod_exp failed";
    return false;
  }
  out->assign(mod.size(), 0);
  bn2binpad(r, out->data(), (int)out->size());
  return true;
}

void require_libcrypto() {
  ASSERT_TRUE(kSwitches);
  if (!tarv::crypto::guest_available() || !tarv::crypto::native_available())
    GTEST_SKIP() << "libcrypto is not installed for both architectures";
}

TEST(JitLibcrypto, ModExpOf2048BitNumbersMatchesNative) {
  require_libcrypto();
  std::mt19937_64 rng(0x626e);
  auto bytes = [&](size_t n) {
    std::vector<uint8_t> v(n);
    for (auto &b : v) b = (uint8_t)rng();
    return v;
  };
  std::vector<uint8_t> mod = bytes(256), base = bytes(256), exp = bytes(256);
  // Byte 0 is the most significant, so this makes the modulus exactly 2048 bits long. Clearing the
  // same bit in base below keeps base smaller than the modulus.
  mod[0] |= 0x80;
  mod[255] |= 1;  // odd: Montgomery multiplication
  base[0] &= 0x7f;
  Interpreted interpreted;
  std::vector<uint8_t> guest, native;
  std::string error;
  ASSERT_TRUE(guest_mod_exp(base, exp, mod, &guest, &error)) << error;
  ASSERT_TRUE(native_mod_exp(base, exp, mod, &native, &error)) << error;
  EXPECT_TRUE(guest == native);
  // The interpreted instructions are only reported here; unlike the zlib test, this one sets no
  // limit on them.
  printf("BN_mod_exp 2048-bit: interpreted: %s\n", interpreted.text().c_str());
  RecordProperty("interpreted", interpreted.text());
}

TEST(JitLibcrypto, Sha256AndSha512OnTheirIntegerPathsMatchNative) {
  require_libcrypto();
  std::string error;
  // Loading comes first, so any guest code it runs is not counted against the first kernel.
  ASSERT_NE(tarv::crypto::guest_libcrypto(&error), nullptr) << error;
  for (auto [kernel, name, digest] : {std::tuple{tarv::crypto::Kernel::Sha256, "SHA-256", 32},
                                      std::tuple{tarv::crypto::Kernel::Sha512, "SHA-512", 64}}) {
    Interpreted interpreted;
    // The lengths straddle the padding limits. SHA-256 needs at least 9 bytes of padding in a
    // 64-byte block, so 55 fits and 56 spills into another; SHA-512 needs 17 in 128, so 111 fits
    // and 112 spills.
    for (size_t offset : {0, 3})
      for (size_t n : {0, 1, 55, 56, 64, 111, 112, 128, 129, 1000, 65536}) {
        std::vector<uint8_t> guest(digest), native(digest);
        const uint8_t *in = random_bytes().data() + offset;
        ASSERT_TRUE(tarv::crypto::run_guest(kernel, in, n, guest.data(), nullptr, &error)) << error;
        ASSERT_TRUE(tarv::crypto::run_native(kernel, in, n, native.data(), &error)) << error;
        EXPECT_TRUE(guest == native) << name << " of " << n << " bytes at offset " << offset;
      }
    printf("%s: interpreted: %s\n", name, interpreted.text().c_str());
    RecordProperty(name, interpreted.text());
    EXPECT_EQ(interpreted.of("pshufb") + interpreted.of("palignr"), 0u) << "not the integer kernel";
  }
}

// ---- eight threads ------------------------------------------------------------------------------

uint64_t lock_loop() {
  // Initialisation of a local static runs once even when several threads arrive together, so all
  // of them run the same copy of the loop. The result is 0 if the symbol is not in the table.
  static const uint64_t entry = [] {
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up to
    // whole pages: 5000 becomes 8192.
    auto *p = static_cast<uint8_t *>(aligned_alloc(4096, (jit_lock_mem_size + 4095) & ~4095ul));
    memcpy(p, jit_lock_image, jit_lock_image_size);
    zocpu_add_guest_code((uint64_t)p, jit_lock_image_size);
    for (unsigned long i = 0; i < jit_lock_sym_count; i++)
      if (!strcmp(jit_lock_syms[i].name, "jit_lock_loop")) return (uint64_t)p + jit_lock_syms[i].offset;
    return 0ul;
  }();
  return entry;
}

// crc32_z of 1 MiB, then iterations of the locked loop on words; false if the checksum differs.
bool thread_work(uint8_t *words, uint64_t iterations, uint64_t want_crc) {
  tarv::prepare_guest_thread();
  tarv::ChecksumRun r;
  std::string error;
  // A wrong checksum does not skip the locked loop below, so the totals in words stay meaningful
  // whatever the checksum did.
  bool same = tarv::run_checksum(guest_zlib(), "crc32_z", 0, random_bytes().data(), 1u << 20, &r, &error) &&
              r.guest == want_crc;
  uint64_t args[2] = {(uint64_t)words, iterations};
  zocpu_call(lock_loop(), 2, args);
  return same;
}

uint64_t qword(const uint8_t *p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}
// The callers read at offsets 26, 33 and 42, none of them a multiple of 4, so the value is copied
// out and not read through a cast pointer.
uint32_t dword(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

TEST(JitThreads, EightThreadsLoseNoUpdateAndTranslateEachBlockOnce) {
  require_jit();
  constexpr int kThreads = 8;
  constexpr uint64_t kIterations = 100000;
  // The alignment fixes where each counter lies: three aligned 8-byte words at 0, 8 and 16, and
  // three misaligned 4-byte words at 26, 33 and 42.
  alignas(64) static uint8_t words[64];
  tarv::ChecksumRun r;
  std::string error;
  ASSERT_TRUE(tarv::run_checksum(guest_zlib(), "crc32_z", 0, random_bytes().data(), 1u << 20, &r, &error)) << error;
  // The same work on one thread from nothing translated, then on eight.
  zocpu_invalidate(0, ~0ull);
  uint64_t before = translated_blocks();
  // One iteration is enough, because this run measures how many blocks the work needs and not how
  // often they run.
  ASSERT_TRUE(thread_work(words, 1, r.native));
  uint64_t single = translated_blocks() - before;
  // The single-thread run has already added to the counters, so they are cleared before the totals
  // are checked.
  memset(words, 0, sizeof words);
  zocpu_invalidate(0, ~0ull);
  before = translated_blocks();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&] {
      if (!thread_work(words, kIterations, r.native)) wrong++;
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0) << "crc32_z differed from native zlib on a thread";
  printf("blocks translated: %llu on one thread, %llu on eight\n", (unsigned long long)single,
         (unsigned long long)(translated_blocks() - before));
  // If two threads each translated the same block, the count would exceed that of the single
  // thread.
  EXPECT_EQ(translated_blocks() - before, single);
  // The total is 8 times 100000, or 800000, which also fits the 32-bit counters without wrapping.
  const uint64_t total = kThreads * kIterations;
  EXPECT_EQ(qword(words), total);
  EXPECT_EQ(qword(words + 8), total);
  EXPECT_EQ(qword(words + 16), total);
  EXPECT_EQ(dword(words + 26), total);
  EXPECT_EQ(dword(words + 33), total);
  EXPECT_EQ(dword(words + 42), total);
}

}  // namespace
