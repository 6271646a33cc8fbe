/*
 * Runs the same digest and cipher kernels through an interpreted x86-64 libcrypto and through the
 * host's own, with identical key and IV bytes, so that the outputs can be compared. Each library
 * is loaded and its functions looked up on first use, and the outcome, success or failure, is kept
 * for the rest of the process. Guest runs pass host addresses straight to guest functions and
 * share one set of scratch buffers, so two of them must not overlap. The last part collects
 * executed vector instructions per mnemonic while a counter object lives, and turns those counts
 * into a kernel name or a short text.
 */
#include "crypto_kernels.h"

#include <dlfcn.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>

#include "zocpu.h"

namespace tarv::crypto {

const char *const kGuestLibcrypto = "/usr/lib/x86_64-linux-gnu/libcrypto.so.3";
#if defined(__aarch64__)
const char *const kNativeLibcrypto = "/usr/lib/aarch64-linux-gnu/libcrypto.so.3";
#else
const char *const kNativeLibcrypto = "/usr/lib/x86_64-linux-gnu/libcrypto.so.3";
#endif

namespace {

constexpr uint8_t kIv[16] = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
                             0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf};
// The cast wraps modulo 256: byte 0 is 0x05, byte 1 is 0x16, and byte 15 is 260 - 256 = 4. AES-128
// reads the first 16 bytes and ChaCha20 all 32.
uint8_t key_byte(int i) { return (uint8_t)(0x11 * i + 5); }

// ---- guest ------------------------------------------------------------------------------------

// Addresses resolved once, and scratch memory (contexts, key schedules) reused by every run.
struct GuestLib {
  Module *m = nullptr;
  uint64_t sha256_init, sha256_update, sha256_final;
  uint64_t sha512_init, sha512_update, sha512_final;
  uint64_t aes_set_encrypt_key, aes_set_decrypt_key, aes_cbc_encrypt;
  uint64_t chacha_init, chacha_cipher, chacha_ctx;
  uint8_t *scratch;  // 512 bytes: digest context or AES key schedule
  uint8_t *key, *iv;
};

// The list's backing array lives until the calling expression ends, so args.begin() stays valid
// for the whole guest call. Pointers must be cast to uint64_t by the caller.
uint64_t guest_call(uint64_t f, std::initializer_list<uint64_t> args) {
  return zocpu_call(f, (int)args.size(), args.begin());
}

bool resolve(Module *m, const char *name, uint64_t *out, std::string *error) {
  *out = module_symbol(m, name, error);
  // An address of 0 counts as failure, so callers can stop at the first missing symbol with the
  // message from module_symbol in *error.
  return *out != 0;
}

// ChaCha20 runs through the cipher's own key-set-up and cipher functions, which the legacy EVP
// method accessors hand out: the EVP front end would first initialise the whole library, which
// needs pthread_once and thread keys whose callbacks are guest code. The two functions only use
// the context's cipher data, attached with EVP_CIPHER_CTX_set_cipher_data.
bool prepare_chacha(GuestLib *g, std::string *error) {
  uint64_t evp_chacha20, get_init, get_cipher, ctx_size, ctx_new, set_data;
  if (!resolve(g->m, "EVP_chacha20", &evp_chacha20, error) ||
      !resolve(g->m, "EVP_CIPHER_meth_get_init", &get_init, error) ||
      !resolve(g->m, "EVP_CIPHER_meth_get_do_cipher", &get_cipher, error) ||
      !resolve(g->m, "EVP_CIPHER_impl_ctx_size", &ctx_size, error) ||
      !resolve(g->m, "EVP_CIPHER_CTX_new", &ctx_new, error) ||
      !resolve(g->m, "EVP_CIPHER_CTX_set_cipher_data", &set_data, error))
    return false;
  // The cipher object has to come first, as the accessors below take it as their argument. What
  // they return are guest addresses, which can only be run through guest_call.
  uint64_t cipher = guest_call(evp_chacha20, {});
  g->chacha_init = guest_call(get_init, {cipher});
  g->chacha_cipher = guest_call(get_cipher, {cipher});
  uint64_t size = guest_call(ctx_size, {cipher});
  g->chacha_ctx = guest_call(ctx_new, {});
  // The size comes from guest code, so it is bounded before it is used for an allocation; 0 or
  // anything above 4096 is refused.
  if (!g->chacha_init || !g->chacha_cipher || !g->chacha_ctx || size == 0 || size > 4096) {
    *error = std::string(kGuestLibcrypto) + ": ChaCha20's cipher functions are not reachable";
    return false;
  }
  guest_call(set_data, {g->chacha_ctx, (uint64_t)guest_alloc(size)});
  return true;
}

GuestLib *load_guest(std::string *error) {
  auto *g = new GuestLib;  // lives as long as the module
  g->m = load_module(kGuestLibcrypto, error);
  if (!g->m) return nullptr;
  // Pairs each name with the field that receives its address, so a new guest function needs a
  // field and one row here.
  struct {
    const char *name;
    uint64_t *slot;
  } symbols[] = {
      {"SHA256_Init", &g->sha256_init},       {"SHA256_Update", &g->sha256_update},
      {"SHA256_Final", &g->sha256_final},     {"SHA512_Init", &g->sha512_init},
      {"SHA512_Update", &g->sha512_update},   {"SHA512_Final", &g->sha512_final},
      {"AES_set_encrypt_key", &g->aes_set_encrypt_key}, {"AES_set_decrypt_key", &g->aes_set_decrypt_key},
      {"AES_cbc_encrypt", &g->aes_cbc_encrypt},
  };
  for (auto &s : symbols)
    if (!resolve(g->m, s.name, s.slot, error)) return nullptr;
  if (!prepare_chacha(g, error)) return nullptr;
  g->scratch = (uint8_t *)guest_alloc(512);
  g->key = (uint8_t *)guest_alloc(32);
  g->iv = (uint8_t *)guest_alloc(16);
  // The key is written once because the kernels only read it, whereas run_guest has to refill the
  // IV before each cipher run.
  for (int i = 0; i < 32; i++) g->key[i] = key_byte(i);
  return g;
}

GuestLib *guest_lib(std::string *error) {
  // Must be declared before g, whose initialiser writes the message into it. Static initialisation
  // runs once even with several threads, so a failed load is not retried and later callers get the
  // same message.
  static std::string load_error;
  static GuestLib *g = load_guest(&load_error);
  if (!g) *error = load_error;
  return g;
}

// ---- native -----------------------------------------------------------------------------------

struct NativeLib {
  // The signatures are written out by hand, with void * for OpenSSL's key schedules and contexts,
  // so they must match the library's C interface exactly; the compiler cannot check them.
  uint8_t *(*sha256)(const uint8_t *, size_t, uint8_t *);
  uint8_t *(*sha512)(const uint8_t *, size_t, uint8_t *);
  int (*aes_set_encrypt_key)(const uint8_t *, int, void *);
  int (*aes_set_decrypt_key)(const uint8_t *, int, void *);
  void (*aes_cbc_encrypt)(const uint8_t *, uint8_t *, size_t, const void *, uint8_t *, int);
  void *(*ctx_new)();
  void (*ctx_free)(void *);
  const void *(*evp_chacha20)();
  int (*encrypt_init)(void *, const void *, void *, const uint8_t *, const uint8_t *);
  int (*encrypt_update)(void *, uint8_t *, int *, const uint8_t *, int);
};

NativeLib *load_native(std::string *error) {
  // RTLD_LOCAL keeps these symbols from resolving references in libraries loaded later. The handle
  // is left open so that the function pointers stay valid.
  void *h = dlopen(kNativeLibcrypto, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    *error = std::string(kNativeLibcrypto) + ": " + dlerror();
    return nullptr;
  }
  auto *n = new NativeLib;
  bool ok = true;
  // Slots have different function pointer types, so the address is copied in bytewise. After a
  // miss the lookups go on, but only the first missing name is reported.
  auto get = [&](auto *slot, const char *name) {
    void *f = dlsym(h, name);
    if (!f && ok) *error = std::string(kNativeLibcrypto) + ": no symbol " + name;
    ok = ok && f;
    memcpy(slot, &f, sizeof f);
  };
  get(&n->sha256, "SHA256");
  get(&n->sha512, "SHA512");
  get(&n->aes_set_encrypt_key, "AES_set_encrypt_key");
  get(&n->aes_set_decrypt_key, "AES_set_decrypt_key");
  get(&n->aes_cbc_encrypt, "AES_cbc_encrypt");
  get(&n->ctx_new, "EVP_CIPHER_CTX_new");
  get(&n->ctx_free, "EVP_CIPHER_CTX_free");
  get(&n->evp_chacha20, "EVP_chacha20");
  get(&n->encrypt_init, "EVP_EncryptInit_ex");
  get(&n->encrypt_update, "EVP_EncryptUpdate");
  if (!ok) {
    delete n;
    return nullptr;
  }
  return n;
}

NativeLib *native_lib(std::string *error) {
  static std::string load_error;
  static NativeLib *n = load_native(&load_error);
  if (!n) *error = load_error;
  return n;
}

}  // namespace

const std::vector<KernelInfo> &kernels() {
  static const std::vector<KernelInfo> list = {
      {Kernel::Sha256, "SHA256", 32},
      {Kernel::Sha512, "SHA512", 64},
      {Kernel::Aes128CbcEncrypt, "AES128CBCEncrypt", 0},
      {Kernel::Aes128CbcDecrypt, "AES128CBCDecrypt", 0},
      {Kernel::ChaCha20, "ChaCha20", 0},
  };
  return list;
}

// Masking the low four bits rounds down to whole blocks: for CBC, 1000 bytes give 992 and 15 give
// 0. run_guest and run_native also use this as the CBC input length.
size_t output_size(Kernel k, size_t n) {
  switch (k) {
    case Kernel::Sha256: return 32;
    case Kernel::Sha512: return 64;
    case Kernel::Aes128CbcEncrypt:
    case Kernel::Aes128CbcDecrypt: return n & ~(size_t)15;
    case Kernel::ChaCha20: return n;
  }
  return 0;
}

// Checks only that the file is readable; loading it can still fail, which guest_libcrypto reports.
bool guest_available() { return access(kGuestLibcrypto, R_OK) == 0; }
bool native_available() { return access(kNativeLibcrypto, R_OK) == 0; }

Module *guest_libcrypto(std::string *error) {
  GuestLib *g = guest_lib(error);
  return g ? g->m : nullptr;
}

bool run_guest(Kernel k, const uint8_t *in, size_t n, uint8_t *out, uint64_t *insns, std::string *error) {
  GuestLib *g = guest_lib(error);
  if (!g) return false;
  ZoCpu *cpu = zocpu_current_cpu();
  // Read after guest_lib, so loading and initialising the library on the first run is not counted.
  // Key set-up is counted, since it runs below.
  uint64_t before = cpu->insn_count;
  uint64_t ctx = (uint64_t)g->scratch, src = (uint64_t)in, dst = (uint64_t)out;
  switch (k) {
    case Kernel::Sha256:
      guest_call(g->sha256_init, {ctx});
      guest_call(g->sha256_update, {ctx, src, n});
      guest_call(g->sha256_final, {dst, ctx});
      break;
    case Kernel::Sha512:
      guest_call(g->sha512_init, {ctx});
      guest_call(g->sha512_update, {ctx, src, n});
      guest_call(g->sha512_final, {dst, ctx});
      break;
    case Kernel::Aes128CbcEncrypt:
    case Kernel::Aes128CbcDecrypt: {
      bool enc = k == Kernel::Aes128CbcEncrypt;
      // Decryption needs its own key schedule, so this choice and the direction flag passed to
      // AES_cbc_encrypt must agree. The 128 is in bits.
      guest_call(enc ? g->aes_set_encrypt_key : g->aes_set_decrypt_key, {(uint64_t)g->key, 128, ctx});
      memcpy(g->iv, kIv, 16);  // the call advances the IV in place
      guest_call(g->aes_cbc_encrypt, {src, dst, output_size(k, n), ctx, (uint64_t)g->iv, enc ? 1u : 0u});
      break;
    }
    case Kernel::ChaCha20:
      memcpy(g->iv, kIv, 16);
      // Setting up key and IV on each run restarts the keystream, so nothing carries over from the
      // previous run in the shared context. The final 1 selects encryption.
      guest_call(g->chacha_init, {g->chacha_ctx, (uint64_t)g->key, (uint64_t)g->iv, 1});
      if (n) guest_call(g->chacha_cipher, {g->chacha_ctx, dst, src, n});
      break;
  }
  // Adds to the caller's total instead of replacing it, so the caller must initialise it and can
  // sum several runs.
  if (insns) *insns += cpu->insn_count - before;
  return true;
}

bool run_native(Kernel k, const uint8_t *in, size_t n, uint8_t *out, std::string *error) {
  NativeLib *lib = native_lib(error);
  if (!lib) return false;
  // Key and IV are local copies, so the IV that CBC advances starts afresh on each call.
  uint8_t key[32], iv[16];
  for (int i = 0; i < 32; i++) key[i] = key_byte(i);
  memcpy(iv, kIv, 16);
  switch (k) {
    case Kernel::Sha256: lib->sha256(in, n, out); return true;
    case Kernel::Sha512: lib->sha512(in, n, out); return true;
    case Kernel::Aes128CbcEncrypt:
    case Kernel::Aes128CbcDecrypt: {
      bool enc = k == Kernel::Aes128CbcEncrypt;
      alignas(16) uint8_t schedule[512];
      (enc ? lib->aes_set_encrypt_key : lib->aes_set_decrypt_key)(key, 128, schedule);
      lib->aes_cbc_encrypt(in, out, output_size(k, n), schedule, iv, enc ? 1 : 0);
      return true;
    }
    case Kernel::ChaCha20: {
      void *ctx = lib->ctx_new();
      int written = 0;
      // The && chain stops at the first failure, including a null context, which
      // EVP_CIPHER_CTX_free accepts. A stream cipher holds no bytes back, so written must equal n
      // and no final call is needed.
      bool ok = ctx && lib->encrypt_init(ctx, lib->evp_chacha20(), nullptr, key, iv) == 1 &&
                lib->encrypt_update(ctx, out, &written, in, (int)n) == 1 && (size_t)written == n;
      lib->ctx_free(ctx);
      if (!ok) *error = "native ChaCha20 failed";
      return ok;
    }
  }
  return false;
}

// ---- vector statistics ------------------------------------------------------------------------

VectorCounter::VectorCounter() : counts_(zocpu_mnemonic_count()), previous_(zocpu_vec_mnemonic_counts) {
  // The interpreter gets a raw pointer into counts_, so the vector must not be resized while the
  // object lives; copying is deleted for the same reason.
  zocpu_vec_mnemonic_counts = counts_.data();
}

// Puts back the array that was active before, so nested counters must be destroyed in reverse
// order. Counts made during an inner counter do not reach the outer one.
VectorCounter::~VectorCounter() { zocpu_vec_mnemonic_counts = previous_; }

uint64_t VectorCounter::total() const {
  uint64_t t = 0;
  for (uint64_t c : counts_) t += c;
  return t;
}

std::vector<std::pair<std::string, uint64_t>> VectorCounter::by_mnemonic() const {
  std::vector<std::pair<std::string, uint64_t>> list;
  for (size_t i = 0; i < counts_.size(); i++)
    if (counts_[i]) list.emplace_back(zocpu_mnemonic_name((uint16_t)i), counts_[i]);
  // The stable sort leaves equal counts in mnemonic-number order, so the text built from the list
  // is the same on every run.
  std::stable_sort(list.begin(), list.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
  return list;
}

std::string kernel_path(const VectorCounter &counts, uint64_t guest_insns) {
  // Integer form of the 1% test: of 1000 guest instructions, 9 vector ones give 900 < 1000 and
  // "integer", while 10 give 1000 and go on to the names.
  if (counts.total() * 100 < guest_insns) return "integer";
  bool vex = false, ssse3 = false;
  for (const auto &[name, count] : counts.by_mnemonic()) {
    // Names come most frequent first, so if both sha and aes instructions occur, the more frequent
    // decides. One such instruction is enough once the 1% test is passed.
    if (name.rfind("sha", 0) == 0) return "SHA extensions";
    if (name.rfind("aes", 0) == 0 || name.rfind("vaes", 0) == 0) return "AES-NI";
    vex = vex || name[0] == 'v';
    ssse3 = ssse3 || name == "pshufb" || name == "palignr";
  }
  // VEX outranks SSSE3: vpshufb sets only vex, and a run mixing pshufb with any v-prefixed name is
  // still "AVX".
  return vex ? "AVX" : ssse3 ? "SSSE3" : "SSE2";
}

std::string mnemonic_summary(const VectorCounter &counts, size_t first) {
  std::string text;
  auto list = counts.by_mnemonic();
  for (size_t i = 0; i < list.size() && i < first; i++)
    text += (i ? ", " : "") + list[i].first + " " + std::to_string(list[i].second);
  // The number is that of all mnemonics, not of those left out: 12 with first = 8 lists eight and
  // ends in "(12 mnemonics)".
  if (list.size() > first) text += ", ... (" + std::to_string(list.size()) + " mnemonics)";
  return text;
}

}  // namespace tarv::crypto
