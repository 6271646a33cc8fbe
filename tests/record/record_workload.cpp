// record_workload zlib|crypto|threads OUTDIR: runs real library functions as guest code with the recorder
// armed on them and checks every result against the host's own build of the library. Guest
// memory (the image, stacks, buffers) lies at fixed addresses far from anything a replaying
// process maps, so that its records can be replayed elsewhere.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "loader.h"
#include "record/record.h"
#include "zocpu.h"

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace {

constexpr uint64_t kImageBase = 0x3e0000000000ull;
uint64_t next_arena = 0x3e8000000000ull;

void *arena_map(size_t size) {
  size = (size + 0xffff) & ~(size_t)0xffff;
  void *want = (void *)__atomic_fetch_add(&next_arena, size + 0x10000, __ATOMIC_RELAXED);
  void *p = mmap(want, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (p != want) {
    fprintf(stderr, "record_workload: cannot map guest memory at %p\n", want);
    exit(2);
  }
  return p;
}

int failures;  // atomic

void check(bool ok, const char *what, size_t n) {
  if (ok) return;
  fprintf(stderr, "record_workload: %s of %zu bytes differs from the native call\n", what, n);
  __atomic_fetch_add(&failures, 1, __ATOMIC_RELAXED);
}

std::vector<uint8_t> random_bytes(size_t n) {
  std::vector<uint8_t> d(n);
  std::mt19937_64 rng(0x7265636f7264);
  for (auto &b : d) b = (uint8_t)rng();
  return d;
}

struct Lib {
  tarv::Module *guest;
  void *native;
  std::string targets;  // ZO_RECORD
};

bool open_lib(const char *guest_path, const char *native_path, std::initializer_list<const char *> recorded, Lib *out) {
  std::string error;
  tarv::LoadOptions options;
  options.image_base = kImageBase;
  out->guest = tarv::load_module(guest_path, &error, options);
  if (!out->guest) {
    fprintf(stderr, "record_workload: %s\n", error.c_str());
    return false;
  }
  out->native = native_path ? dlopen(native_path, RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (native_path && !out->native) {
    fprintf(stderr, "record_workload: %s\n", dlerror());
    return false;
  }
  for (const char *name : recorded) {
    const tarv::ElfSymbol *s = tarv::find_symbol(out->guest->elf, name);
    if (!s) {
      fprintf(stderr, "record_workload: %s has no %s\n", guest_path, name);
      return false;
    }
    char item[64];
    snprintf(item, sizeof item, "%s%#llx:%llu", out->targets.empty() ? "" : ",", (unsigned long long)s->value,
             (unsigned long long)s->size);
    out->targets += item;
  }
  return true;
}

uint64_t guest(const Lib &lib, const char *name) {
  std::string error;
  uint64_t f = tarv::module_function(lib.guest, name, &error);
  if (!f) {
    fprintf(stderr, "record_workload: %s\n", error.c_str());
    exit(2);
  }
  return f;
}

template <typename F>
F native(const Lib &lib, const char *name) {
  void *f = dlsym(lib.native, name);
  if (!f) {
    fprintf(stderr, "record_workload: the native library has no %s\n", name);
    exit(2);
  }
  return (F)f;
}

uint64_t call(uint64_t f, std::initializer_list<uint64_t> args) { return zocpu_call(f, (int)args.size(), args.begin()); }

void arm(const Lib &lib, const char *dir) {
  setenv("ZO_RECORD", lib.targets.c_str(), 1);
  setenv("ZO_RECORD_DIR", dir, 1);
  zo::record_arm_from_env();
}

#if defined(__aarch64__)
#define NATIVE_LIB_DIR "/usr/lib/aarch64-linux-gnu/"
#else
#define NATIVE_LIB_DIR "/usr/lib/x86_64-linux-gnu/"
#endif

int run_zlib(const char *dir) {
  Lib lib;
  if (!open_lib("/usr/lib/x86_64-linux-gnu/libz.so.1", NATIVE_LIB_DIR "libz.so.1", {"crc32_z", "adler32_z", "crc32"}, &lib))
    return 2;
  using Sum = unsigned long (*)(unsigned long, const uint8_t *, size_t);
  uint64_t gcrc = guest(lib, "crc32_z"), gadler = guest(lib, "adler32_z");
  Sum ncrc = native<Sum>(lib, "crc32_z"), nadler = native<Sum>(lib, "adler32_z");
  std::vector<uint8_t> data = random_bytes((1u << 20) + 64);
  auto *buf = (uint8_t *)arena_map(data.size());
  memcpy(buf, data.data(), data.size());
  arm(lib, dir);
  const size_t cases[][2] = {{0, 0}, {1, 3}, {7, 1}, {13, 5}, {100, 7}, {1u << 20, 0}};  // length, misalignment
  // crc32 is a stub that jumps to crc32_z: a jump out of the recorded function.
  uint64_t gstub = guest(lib, "crc32");
  check(call(gstub, {7, (uint64_t)buf, 99}) == ncrc(7, buf, 99), "crc32", 99);
  for (auto [n, off] : cases) {
    check(call(gcrc, {0x1234, (uint64_t)(buf + off), n}) == ncrc(0x1234, buf + off, n), "crc32_z", n);
    check(call(gadler, {1, (uint64_t)(buf + off), n}) == nadler(1, buf + off, n), "adler32_z", n);
  }
  return failures ? 1 : 0;
}

// Eight threads reach crc32_z at once, ten times each, with the recorder allowed 20 records.
int run_threads(const char *dir) {
  Lib lib;
  if (!open_lib("/usr/lib/x86_64-linux-gnu/libz.so.1", NATIVE_LIB_DIR "libz.so.1", {"crc32_z"}, &lib)) return 2;
  using Sum = unsigned long (*)(unsigned long, const uint8_t *, size_t);
  uint64_t gcrc = guest(lib, "crc32_z");
  Sum ncrc = native<Sum>(lib, "crc32_z");
  std::vector<uint8_t> data = random_bytes(8 * 4096);
  auto *buf = (uint8_t *)arena_map(data.size());
  memcpy(buf, data.data(), data.size());
  setenv("ZO_RECORD_CALLS", "20", 1);
  arm(lib, dir);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++)
    threads.emplace_back([=] {
      for (int i = 0; i < 10; i++) {
        const uint8_t *p = buf + 4096 * t + i;
        size_t n = 200 + 37 * i;
        check(call(gcrc, {(uint64_t)t, (uint64_t)p, n}) == ncrc((unsigned long)t, p, n), "crc32_z on a thread", n);
      }
    });
  for (std::thread &t : threads) t.join();
  return failures ? 1 : 0;
}

// The test library: thread-local data through fs, the library's own data, a call to a host function.
int run_lib(const char *dir, const char *path) {
  Lib lib;
  if (!open_lib(path, nullptr, {"rec_tls_read", "rec_table_sum", "rec_host_call"}, &lib)) return 2;
  uint64_t tls = guest(lib, "rec_tls_read"), sum = guest(lib, "rec_table_sum"), host = guest(lib, "rec_host_call");
  auto *text = (char *)arena_map(16);
  strcpy(text, "abc");
  arm(lib, dir);
  check(call(tls, {4}) == 19, "rec_tls_read", 8);
  check(call(sum, {10}) == 295, "rec_table_sum", 40);
  check(call(host, {(uint64_t)text}) == 4, "rec_host_call", 4);
  return failures ? 1 : 0;
}

int run_crypto(const char *dir) {
  Lib lib;
  if (!open_lib("/usr/lib/x86_64-linux-gnu/libcrypto.so.3", NATIVE_LIB_DIR "libcrypto.so.3",
                {"AES_encrypt", "CRYPTO_memcmp", "OPENSSL_cleanse", "SHA256_Update", "SHA256_Final"}, &lib))
    return 2;
  auto *mem = (uint8_t *)arena_map(1 << 16);
  uint8_t *key = mem, *gsched = mem + 0x100, *in = mem + 0x400, *out = mem + 0x800, *a = mem + 0x1000,
          *b = mem + 0x2000, *md = mem + 0x3000;
  uint8_t nsched[512], nout[64];
  std::vector<uint8_t> data = random_bytes(0x1000);
  memcpy(key, data.data(), 16);
  memcpy(in, data.data() + 16, 48);
  memcpy(a, data.data() + 100, 0x1000 - 100);
  memcpy(b, a, 0x1000 - 100);
  call(guest(lib, "AES_set_encrypt_key"), {(uint64_t)key, 128, (uint64_t)gsched});
  native<int (*)(const uint8_t *, int, void *)>(lib, "AES_set_encrypt_key")(key, 128, nsched);
  arm(lib, dir);

  uint64_t aes = guest(lib, "AES_encrypt");
  auto naes = native<void (*)(const uint8_t *, uint8_t *, const void *)>(lib, "AES_encrypt");
  for (int i = 0; i < 3; i++) {
    call(aes, {(uint64_t)(in + 16 * i), (uint64_t)(out + 16 * i), (uint64_t)gsched});
    naes(in + 16 * i, nout + 16 * i, nsched);
  }
  check(memcmp(out, nout, 48) == 0, "AES_encrypt", 48);

  uint64_t cmp = guest(lib, "CRYPTO_memcmp");
  auto ncmp = native<int (*)(const void *, const void *, size_t)>(lib, "CRYPTO_memcmp");
  for (size_t n : {0, 5, 33, 100}) {
    check((int)call(cmp, {(uint64_t)a, (uint64_t)b, n}) == ncmp(a, b, n), "CRYPTO_memcmp (equal)", n);
    b[n / 2] ^= 0x10;
    check((int)call(cmp, {(uint64_t)a, (uint64_t)b, n}) == ncmp(a, b, n), "CRYPTO_memcmp (unequal)", n);
    b[n / 2] ^= 0x10;
  }

  uint64_t cleanse = guest(lib, "OPENSSL_cleanse");
  for (size_t n : {1, 17, 100}) {
    call(cleanse, {(uint64_t)(a + 3), n});
    bool zero = true;
    for (size_t i = 0; i < n; i++) zero &= a[3 + i] == 0;
    check(zero && a[3 + n] == b[3 + n], "OPENSSL_cleanse", n);
  }

  // The one-shot SHA256 goes through EVP_Q_digest, which initialises the whole library first
  // (pthread_once and thread keys with guest callbacks): its parts are recorded instead; both
  // call other functions (the block kernel, memcpy, OPENSSL_cleanse).
  uint64_t init = guest(lib, "SHA256_Init"), update = guest(lib, "SHA256_Update"), final = guest(lib, "SHA256_Final");
  auto nsha = native<uint8_t *(*)(const uint8_t *, size_t, uint8_t *)>(lib, "SHA256");
  uint8_t *ctx = mem + 0x4000;
  for (size_t n : {0, 3, 64, 1000}) {
    call(init, {(uint64_t)ctx});
    call(update, {(uint64_t)ctx, (uint64_t)b, n});
    call(final, {(uint64_t)md, (uint64_t)ctx});
    nsha(b, n, nout);
    check(memcmp(md, nout, 32) == 0, "SHA256", n);
  }
  return failures ? 1 : 0;
}

}  // namespace

extern "C" {

uint64_t zo_image_base;

void *runtime_low_map(size_t size, int protection) {
  void *p = arena_map(size);
  if (protection && protection != (PROT_READ | PROT_WRITE)) mprotect(p, size, protection);
  return p;
}

}  // extern "C"

int main(int argc, char **argv) {
  if (argc == 4 && !strcmp(argv[1], "lib")) return run_lib(argv[2], argv[3]);
  if (argc != 3) {
    fputs("usage: record_workload zlib|crypto|threads OUTDIR | record_workload lib OUTDIR LIB\n", stderr);
    return 2;
  }
  std::string mode = argv[1];
  if (mode == "zlib") return run_zlib(argv[2]);
  if (mode == "crypto") return run_crypto(argv[2]);
  if (mode == "threads") return run_threads(argv[2]);
  fputs("usage: record_workload zlib|crypto|threads OUTDIR | record_workload lib OUTDIR LIB\n", stderr);
  return 2;
}
