// Real libraries recompiled and run through tarv-run's loader. Each library is loaded twice: a
// copy without the recompiled library (the interpreter alone) and a copy that registers it. Every
// result must equal the native call (on arm64 Debian's arm64 libraries), every row must register,
// entries into C must be counted, and the recompiled copy may interpret under 1 % of the
// instructions the interpreter-only copy needs for the same calls.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../../bench/random_bytes.h"
#include "loader.h"
#include "zlib_job.h"
#include "zocpu.h"

namespace {

struct Copies {
  tarv::Module *interp = nullptr, *rc = nullptr;
};

// The interpreter-only copy first (no library named), then the copy that loads the library.
Copies load_copies(const char *guest, const char *library, const tarv::LoadOptions &options = {}) {
  Copies c;
  std::string error;
  unsetenv("ZO_RECOMP_LIB");
  c.interp = tarv::load_module(guest, &error, options);
  EXPECT_NE(c.interp, nullptr) << error;
  setenv("ZO_RECOMP_LIB", library, 1);
  c.rc = tarv::load_module(guest, &error, options);
  EXPECT_NE(c.rc, nullptr) << error;
  unsetenv("ZO_RECOMP_LIB");
  return c;
}

uint64_t insns() { return zocpu_current_cpu()->insn_count; }

uint64_t call(uint64_t f, std::initializer_list<uint64_t> args) {
  return zocpu_call(f, (int)args.size(), args.begin());
}

uint64_t fn(tarv::Module *m, const char *name) {
  std::string error;
  const uint64_t a = tarv::module_function(m, name, &error);
  EXPECT_NE(a, 0u) << error;
  return a;
}

// Interpreted instructions of both copies over the same calls.
struct Tally {
  uint64_t interp = 0, rc = 0;
  void print(const char *what) const {
    printf("%s: %llu instructions interpreted without C, %llu with it (%.4f %%)\n", what, (unsigned long long)interp,
           (unsigned long long)rc, interp ? 100.0 * (double)rc / (double)interp : 0.0);
  }
};

// Runs f on the interpreter-only copy and on the recompiled one, adding each side's count.
template <typename F>
void both(const Copies &c, Tally *t, F f) {
  uint64_t a = insns();
  f(c.interp);
  uint64_t b = insns();
  f(c.rc);
  t->interp += b - a;
  t->rc += insns() - b;
}

void *native_symbol(const char *lib, const char *name) {
  void *h = dlopen(lib, RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(h, nullptr) << lib << ": " << dlerror();
  void *f = h ? dlsym(h, name) : nullptr;
  EXPECT_NE(f, nullptr) << lib << ": no " << name;
  return f;
}

bool exists(const char *path) { return access(path, R_OK) == 0; }

}  // namespace

// crc32, crc32_z, adler32 and adler32_z over 1 MiB, at every short length and misalignment.
TEST(RecompiledLibraries, ZlibChecksumsEqualTheNativeCallsWithCDoingTheWork) {
  const uint64_t entries_before = zocpu_recomp_calls;
  const Copies c = load_copies(TARV_ZLIB_GUEST, RC_ZLIB_LIB);
  ASSERT_TRUE(c.interp && c.rc);
  ASSERT_GE(zocpu_recomp_count, 100u);
  const std::vector<uint8_t> big = random_bytes((1u << 20) + 64, 0x7a6c6962);
  Tally large, small;
  for (const char *name : {"crc32", "crc32_z", "adler32", "adler32_z"}) {
    std::string error;
    using Native = uint64_t (*)(uint64_t, const uint8_t *, uint64_t);
    const auto native = (Native)tarv::native_zlib_function(name, &error);
    ASSERT_NE(native, nullptr) << error;
    const uint64_t start = name[0] == 'a' ? 1 : 0;
    auto check = [&](Tally *t, const uint8_t *p, size_t n) {
      const uint64_t want = native(start, p, n);
      uint64_t got[2];
      both(c, t, [&](tarv::Module *m) { got[m == c.rc] = call(fn(m, name), {start, (uint64_t)p, n}); });
      ASSERT_EQ(got[0], want) << name << " interpreted, " << n << " bytes at +" << (p - big.data());
      ASSERT_EQ(got[1], want) << name << " in C, " << n << " bytes at +" << (p - big.data());
    };
    check(&large, big.data(), 1u << 20);
    check(&large, big.data() + 3, 1u << 20);  // unaligned
    for (size_t n = 0; n < 64; n++)
      for (size_t at = 0; at < 16; at++) check(&small, big.data() + at, n);
  }
  large.print("zlib, 1 MiB");
  small.print("zlib, short");
  EXPECT_LT(large.rc * 100, large.interp);
  // 4 × 64 × 16 short calls: the entries are counted in batches of 4096.
  EXPECT_GE(zocpu_recomp_calls - entries_before, 4096u);
}

namespace {

struct Bignums {
  uint64_t ctx_new, bin2bn, mod_exp, bn2binpad;
};

Bignums guest_bignums(tarv::Module *m) {
  return {fn(m, "BN_CTX_new"), fn(m, "BN_bin2bn"), fn(m, "BN_mod_exp"), fn(m, "BN_bn2binpad")};
}

}  // namespace

// BN_mod_exp of 2048-bit numbers: the guest's Montgomery code, recompiled, against the host's.
TEST(RecompiledLibraries, LibcryptoModExpEqualsTheNativeCallWithCDoingTheWork) {
  if (!exists(RC_CRYPTO_GUEST) || !exists(RC_CRYPTO_NATIVE)) GTEST_SKIP() << "libcrypto is not installed for both";
  const uint64_t entries_before = zocpu_recomp_calls;
  const Copies c = load_copies(RC_CRYPTO_GUEST, RC_CRYPTO_LIB);
  ASSERT_TRUE(c.interp && c.rc);
  ASSERT_GE(zocpu_recomp_count, 20u);
  using Ctx = void *(*)();
  using Bin2bn = void *(*)(const uint8_t *, int, void *);
  using ModExp = int (*)(void *, const void *, const void *, const void *, void *);
  using Bn2bin = int (*)(const void *, uint8_t *, int);
  auto *n_ctx = (Ctx)native_symbol(RC_CRYPTO_NATIVE, "BN_CTX_new");
  auto *n_bin = (Bin2bn)native_symbol(RC_CRYPTO_NATIVE, "BN_bin2bn");
  auto *n_exp = (ModExp)native_symbol(RC_CRYPTO_NATIVE, "BN_mod_exp");
  auto *n_out = (Bn2bin)native_symbol(RC_CRYPTO_NATIVE, "BN_bn2binpad");
  ASSERT_TRUE(n_ctx && n_bin && n_exp && n_out);
  Tally t;
  for (uint64_t seed : {1u, 2u}) {
    // Guest memory for the inputs: a modulus with its top and bottom bits set, base, exponent.
    auto *in = (uint8_t *)tarv::guest_alloc(3 * 256);
    const std::vector<uint8_t> r = random_bytes(3 * 256, seed);
    memcpy(in, r.data(), r.size());
    in[0] |= 0x80;
    in[255] |= 1;
    uint8_t want[256];
    void *nctx = n_ctx();
    void *nm = n_bin(in, 256, nullptr), *na = n_bin(in + 256, 256, nullptr), *np = n_bin(in + 512, 256, nullptr);
    void *nr = n_bin(in, 1, nullptr);
    ASSERT_EQ(n_exp(nr, na, np, nm, nctx), 1);
    ASSERT_EQ(n_out(nr, want, 256), 256);
    for (tarv::Module *m : {c.interp, c.rc}) {
      const Bignums b = guest_bignums(m);
      const uint64_t ctx = call(b.ctx_new, {});
      const uint64_t gm = call(b.bin2bn, {(uint64_t)in, 256, 0}), ga = call(b.bin2bn, {(uint64_t)in + 256, 256, 0});
      const uint64_t gp = call(b.bin2bn, {(uint64_t)in + 512, 256, 0}), gr = call(b.bin2bn, {(uint64_t)in, 1, 0});
      ASSERT_TRUE(ctx && gm && ga && gp && gr);
      const uint64_t before = insns();
      ASSERT_EQ(call(b.mod_exp, {gr, ga, gp, gm, ctx}), 1u);
      (m == c.rc ? t.rc : t.interp) += insns() - before;
      auto *got = (uint8_t *)tarv::guest_alloc(256);
      ASSERT_EQ(call(b.bn2binpad, {gr, (uint64_t)got, 256}), 256u);
      EXPECT_EQ(memcmp(got, want, 256), 0) << (m == c.rc ? "in C" : "interpreted") << ", seed " << seed;
    }
  }
  t.print("BN_mod_exp, 2048 bits");
  printf("BN_mod_exp: %llu entries into C counted\n", (unsigned long long)(zocpu_recomp_calls - entries_before));
  EXPECT_LT(t.rc * 100, t.interp);
  // Each exponentiation multiplies thousands of times, each multiplication an entry.
  EXPECT_GE(zocpu_recomp_calls - entries_before, 4096u);
}

namespace {

// Every data symbol libLLVM imports (libstdc++'s type information, streams): the two hash
// functions read none of them.
tarv::LoadOptions llvm_options() {
  tarv::LoadOptions o;
  o.run_initialisers = false;
  tarv::ElfFile elf;
  std::string error;
  EXPECT_TRUE(tarv::read_elf(RC_LLVM_GUEST, &elf, &error)) << error;
  for (const tarv::ElfSymbol &s : elf.symbols)
    if (!s.defined() && s.type != tarv::STT_FUNC && !s.name.empty()) o.unread_data_imports.insert(s.name);
  return o;
}

struct Digest {
  uint64_t lo, hi;
  bool operator==(const Digest &o) const { return lo == o.lo && hi == o.hi; }
};

const char *const kXxHash = "_ZN4llvm8xxHash64ENS_9StringRefE";
const char *const kMd5 = "_ZN4llvm3MD54hashENS_8ArrayRefIhEE";

}  // namespace

// llvm::xxHash64 and llvm::MD5::hash (a 16-byte result in rax:rdx) with their direct callees in C.
// The native oracle is the host's libLLVM where it has one, else libcrypto's MD5 and, for
// xxHash64, the interpreter-only copy.
TEST(RecompiledLibraries, LlvmHashesEqualTheNativeCallsWithCDoingTheWork) {
  if (!exists(RC_LLVM_GUEST)) GTEST_SKIP() << RC_LLVM_GUEST << " is not installed";
  const Copies c = load_copies(RC_LLVM_GUEST, RC_LLVM_LIB, llvm_options());
  ASSERT_TRUE(c.interp && c.rc);
  ASSERT_GE(zocpu_recomp_count, 4u);
#if defined(__x86_64__)
  using Xx = uint64_t (*)(const uint8_t *, size_t);
  using Md5 = Digest (*)(const uint8_t *, size_t);
  auto *n_xx = (Xx)native_symbol(RC_LLVM_GUEST, kXxHash);
  auto *n_md5 = (Md5)native_symbol(RC_LLVM_GUEST, kMd5);
#else
  using Xx = uint64_t (*)(const uint8_t *, size_t);
  Xx n_xx = nullptr;
  using Md5Fn = uint8_t *(*)(const uint8_t *, size_t, uint8_t *);
  auto *md5 = exists(RC_CRYPTO_NATIVE) ? (Md5Fn)native_symbol(RC_CRYPTO_NATIVE, "MD5") : nullptr;
  auto n_md5 = [md5](const uint8_t *p, size_t n) {
    Digest d{};
    if (md5) md5(p, n, (uint8_t *)&d);
    return d;
  };
#endif
  const std::vector<uint8_t> big = random_bytes((1u << 20) + 64, 0x6c6c766d);
  Tally t;
  auto check = [&](const uint8_t *p, size_t n) {
    uint64_t xx[2];
    Digest md[2];
    both(c, &t, [&](tarv::Module *m) {
      xx[m == c.rc] = call(fn(m, kXxHash), {(uint64_t)p, n});
      md[m == c.rc].lo = call(fn(m, kMd5), {(uint64_t)p, n});
      md[m == c.rc].hi = zocpu_current_cpu()->r[ZO_RDX];
    });
    const uint64_t want_xx = n_xx ? n_xx(p, n) : xx[0];
    const Digest want_md = n_md5(p, n);
    for (int k = 0; k < 2; k++) {
      EXPECT_EQ(xx[k], want_xx) << (k ? "in C, " : "interpreted, ") << n << " bytes at +" << (p - big.data());
      EXPECT_TRUE(md[k] == want_md) << (k ? "in C, " : "interpreted, ") << n << " bytes at +" << (p - big.data());
    }
  };
  check(big.data(), 1u << 20);
  check(big.data() + 5, 1u << 20);
  for (size_t n : {0, 1, 3, 31, 32, 33, 55, 56, 63, 64, 65, 100})
    for (size_t at : {0, 1, 7}) check(big.data() + at, n);
  t.print("xxHash64 and MD5::hash");
  EXPECT_LT(t.rc * 100, t.interp);
}
