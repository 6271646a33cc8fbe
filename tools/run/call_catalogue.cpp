#include "call_catalogue.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "loader.h"
#include "zlib_stream.h"
#include "zocpu.h"

namespace tarv {
namespace {

using Bytes = std::vector<uint8_t>;

// One way of calling a library: guest code of a loaded module, or (module null) the host's own
// build of the library through dlopen. Every catalogue argument is an integer or a pointer, so
// one six-argument integer signature calls any of them natively under both hosts' conventions.
struct Side {
  Module *module = nullptr;
  void *handle = nullptr;
  std::map<std::string, uint64_t> functions;
  uint64_t insns = 0;
  double seconds = 0;
};
using NativeFn = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);

uint64_t call(Side &side, const char *name, std::initializer_list<uint64_t> args) {
  uint64_t a[6] = {};
  size_t n = 0;
  for (uint64_t x : args) a[n++] = x;
  const uint64_t fn = side.functions.at(name);
  auto t0 = std::chrono::steady_clock::now();
  uint64_t r;
  if (side.module) {
    ZoCpu *cpu = zocpu_current_cpu();
    const uint64_t before = cpu->insn_count;
    r = zocpu_call(fn, (int)n, a);
    side.insns += cpu->insn_count - before;
  } else {
    r = ((NativeFn)fn)(a[0], a[1], a[2], a[3], a[4], a[5]);
  }
  side.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return r;
}
int call_int(Side &side, const char *name, std::initializer_list<uint64_t> args) {
  return (int)(int32_t)call(side, name, args);  // the upper half of an int result is undefined
}

void append_u64(Bytes *out, uint64_t v) {
  for (int i = 0; i < 8; i++) out->push_back((uint8_t)(v >> (8 * i)));
}
void append(Bytes *out, const uint8_t *p, size_t n) { out->insert(out->end(), p, p + n); }
uint64_t ptr(const void *p) { return (uint64_t)p; }

// ---- the calls --------------------------------------------------------------------------------

// A checksum as zlib's callers use it: the start value from a null buffer, the whole input, and
// the input in two pieces continuing from the first piece's result.
void checksum(Side &s, const char *name, const uint8_t *in, size_t n, Bytes *out) {
  const uint64_t start = call(s, name, {0, 0, 0});
  const uint64_t whole = call(s, name, {start, ptr(in), n});
  const size_t k = n / 3;
  const uint64_t split = call(s, name, {call(s, name, {start, ptr(in), k}), ptr(in + k), n - k});
  append_u64(out, start);
  append_u64(out, whole);
  append_u64(out, split);
}
void run_crc32(Side &s, const uint8_t *in, size_t n, Bytes *out) { checksum(s, "crc32", in, n, out); }
void run_crc32_z(Side &s, const uint8_t *in, size_t n, Bytes *out) { checksum(s, "crc32_z", in, n, out); }
void run_adler32(Side &s, const uint8_t *in, size_t n, Bytes *out) { checksum(s, "adler32", in, n, out); }
void run_adler32_z(Side &s, const uint8_t *in, size_t n, Bytes *out) { checksum(s, "adler32_z", in, n, out); }

// compress2 at one level and uncompress of its result: status codes, lengths and bytes.
void compress_round_trip(Side &s, const uint8_t *in, size_t n, int level, Bytes *out) {
  const uint64_t bound = (uint32_t)call(s, "compressBound", {n});
  Bytes packed(bound + 1);
  uint64_t packed_len = bound;
  const int rc = call_int(s, "compress2", {ptr(packed.data()), ptr(&packed_len), ptr(in), n, (uint64_t)level});
  append_u64(out, bound);
  append_u64(out, (uint64_t)rc);
  append_u64(out, packed_len);
  if (rc != 0 || packed_len > bound) return;
  append(out, packed.data(), packed_len);
  Bytes back(n + 1);
  uint64_t back_len = n;
  const int urc = call_int(s, "uncompress", {ptr(back.data()), ptr(&back_len), ptr(packed.data()), packed_len});
  append_u64(out, (uint64_t)urc);
  append_u64(out, back_len);
  if (urc == 0 && back_len <= n) append(out, back.data(), back_len);
}
void run_compress2(Side &s, const uint8_t *in, size_t n, Bytes *out) {
  for (int level : {1, 6, 9}) compress_round_trip(s, in, n, level, out);
}

// The inflate stream over one compressed input, fed in_chunk bytes and given out_chunk bytes of
// room at a time; every status code and the output are compared.
void inflate_stream(Side &s, const uint8_t *in, size_t n, size_t in_chunk, size_t out_chunk, Bytes *out) {
  ZStream z;
  memset(&z, 0, sizeof z);
  int rc = call_int(s, "inflateInit_", {ptr(&z), ptr(kZlibVersion), sizeof z});
  append_u64(out, (uint64_t)rc);
  if (rc != 0) return;
  Bytes room(out_chunk);
  size_t fed = 0;
  for (int calls = 0; calls < (1 << 22); calls++) {
    if (z.avail_in == 0 && fed < n) {
      z.next_in = in + fed;
      z.avail_in = (uint32_t)std::min(in_chunk, n - fed);
      fed += z.avail_in;
    }
    z.next_out = room.data();
    z.avail_out = (uint32_t)room.size();
    rc = call_int(s, "inflate", {ptr(&z), 0});
    append(out, room.data(), room.size() - z.avail_out);
    if (rc != 0 || (z.avail_in == 0 && fed == n && z.avail_out != 0)) break;
  }
  append_u64(out, (uint64_t)rc);
  append_u64(out, z.total_in);
  append_u64(out, z.total_out);
  append_u64(out, z.adler);
  append_u64(out, (uint64_t)call_int(s, "inflateEnd", {ptr(&z)}));
}
void run_inflate(Side &s, const uint8_t *in, size_t n, Bytes *out) {
  inflate_stream(s, in, n, 1u << 16, 1u << 16, out);  // inflate's fast loop
  inflate_stream(s, in, n, 7, 13, out);               // and its byte-at-a-time paths
}
// inflate's input: the case's bytes compressed by the native library, the same for every side.
Bytes compressed_natively(Side &native, const uint8_t *in, size_t n) {
  const uint64_t bound = (uint32_t)call(native, "compressBound", {n});
  Bytes packed(bound);
  uint64_t len = bound;
  call_int(native, "compress2", {ptr(packed.data()), ptr(&len), ptr(in), n, 6});
  packed.resize(len);
  return packed;
}

void digest(Side &s, const char *name, size_t size, const uint8_t *in, size_t n, Bytes *out) {
  uint8_t md[64 + 1];
  memset(md, 0xee, sizeof md);
  const uint64_t r = call(s, name, {ptr(in), n, ptr(md)});
  append(out, md, size + 1);  // one byte past the digest: the call must not write there
  out->push_back(r == ptr(md));
}
// OpenSSL 3's one-shot SHA-2 calls go through EVP, which initialises the whole library with
// pthread_once callbacks in guest code: the context functions compute the same digest directly.
// The input goes in two updates, the first of a length that is not a whole block.
void digest_by_context(Side &s, const char *prefix, size_t size, const uint8_t *in, size_t n, Bytes *out) {
  const std::string name = prefix;
  alignas(16) uint8_t ctx[512];
  uint8_t md[64 + 1];
  memset(md, 0xee, sizeof md);
  const size_t k = n / 3;
  append_u64(out, (uint64_t)call_int(s, (name + "_Init").c_str(), {ptr(ctx)}));
  append_u64(out, (uint64_t)call_int(s, (name + "_Update").c_str(), {ptr(ctx), ptr(in), k}));
  append_u64(out, (uint64_t)call_int(s, (name + "_Update").c_str(), {ptr(ctx), ptr(in + k), n - k}));
  append_u64(out, (uint64_t)call_int(s, (name + "_Final").c_str(), {ptr(md), ptr(ctx)}));
  append(out, md, size + 1);
}
void run_sha256(Side &s, const uint8_t *in, size_t n, Bytes *out) { digest_by_context(s, "SHA256", 32, in, n, out); }
void run_sha512(Side &s, const uint8_t *in, size_t n, Bytes *out) { digest_by_context(s, "SHA512", 64, in, n, out); }
void run_md5(Side &s, const uint8_t *in, size_t n, Bytes *out) { digest(s, "MD5", 16, in, n, out); }

// AES-128-CBC encryption of the input (a partial last block is padded with zeros, so the output
// is rounded up to whole blocks) and decryption of the result, with the IVs each call leaves.
void run_aes_cbc(Side &s, const uint8_t *in, size_t n, Bytes *out) {
  uint8_t key[16], iv[16];
  for (int i = 0; i < 16; i++) key[i] = (uint8_t)(0x11 * i + 5), iv[i] = (uint8_t)(0xa0 + i);
  alignas(16) uint8_t schedule[512];
  const size_t blocks = (n + 15) & ~(size_t)15;
  Bytes cipher(blocks + 16, 0xee), plain(blocks + 16, 0xee);
  append_u64(out, (uint64_t)call_int(s, "AES_set_encrypt_key", {ptr(key), 128, ptr(schedule)}));
  call(s, "AES_cbc_encrypt", {ptr(in), ptr(cipher.data()), n, ptr(schedule), ptr(iv), 1});
  append(out, cipher.data(), cipher.size());
  append(out, iv, 16);
  for (int i = 0; i < 16; i++) iv[i] = (uint8_t)(0xa0 + i);
  append_u64(out, (uint64_t)call_int(s, "AES_set_decrypt_key", {ptr(key), 128, ptr(schedule)}));
  call(s, "AES_cbc_encrypt", {ptr(cipher.data()), ptr(plain.data()), blocks, ptr(schedule), ptr(iv), 0});
  append(out, plain.data(), plain.size());
  append(out, iv, 16);
}

// ---- cheap entries ----------------------------------------------------------------------------
// Entries into recompiled code are published 4096 at a time, so a handful of large calls leaves
// the counter at 0 even when recompiled code ran them; a cheap call repeated that often shows it.
void probe_crc32(Side &s) { call(s, "crc32", {0, 0, 0}); }
void probe_crc32_z(Side &s) { call(s, "crc32_z", {0, 0, 0}); }
void probe_adler32(Side &s) { call(s, "adler32", {1, 0, 0}); }
void probe_adler32_z(Side &s) { call(s, "adler32_z", {1, 0, 0}); }
void probe_compress(Side &s) { call(s, "compressBound", {0}); }
void probe_inflate(Side &s) { call(s, "inflateEnd", {0}); }  // a null stream: an error at once
void probe_sha256(Side &s) {
  alignas(16) uint8_t ctx[512];
  call(s, "SHA256_Init", {ptr(ctx)});
}
void probe_sha512(Side &s) {
  alignas(16) uint8_t ctx[512];
  call(s, "SHA512_Init", {ptr(ctx)});
}
void probe_md5(Side &s) {
  uint8_t md[16];
  call(s, "MD5", {0, 0, ptr(md)});
}
void probe_aes(Side &s) {
  alignas(16) uint8_t schedule[512], key[16] = {};
  call(s, "AES_set_encrypt_key", {ptr(key), 128, ptr(schedule)});
}

// ---- the table --------------------------------------------------------------------------------

enum class Data { Random, Compressible };

struct CatalogueEntry {
  const char *function;  // the name the caller chooses, exported by the library
  const char *library;   // the library's file name up to ".so"
  std::vector<const char *> exports;  // every export the call uses
  Data data;
  void (*run)(Side &, const uint8_t *, size_t, Bytes *);
  Bytes (*prepare)(Side &native, const uint8_t *, size_t);  // input made from the data, or null
  void (*probe)(Side &);
};

const std::vector<CatalogueEntry> &catalogue() {
  static const std::vector<CatalogueEntry> table = {
      {"crc32", "libz", {"crc32"}, Data::Random, run_crc32, nullptr, probe_crc32},
      {"crc32_z", "libz", {"crc32_z"}, Data::Random, run_crc32_z, nullptr, probe_crc32_z},
      {"adler32", "libz", {"adler32"}, Data::Random, run_adler32, nullptr, probe_adler32},
      {"adler32_z", "libz", {"adler32_z"}, Data::Random, run_adler32_z, nullptr, probe_adler32_z},
      {"compress2", "libz", {"compressBound", "compress2", "uncompress"}, Data::Compressible, run_compress2, nullptr,
       probe_compress},
      {"inflate", "libz", {"compressBound", "compress2", "inflateInit_", "inflate", "inflateEnd"}, Data::Compressible,
       run_inflate, compressed_natively, probe_inflate},
      {"SHA256", "libcrypto", {"SHA256_Init", "SHA256_Update", "SHA256_Final"}, Data::Random, run_sha256, nullptr,
       probe_sha256},
      {"SHA512", "libcrypto", {"SHA512_Init", "SHA512_Update", "SHA512_Final"}, Data::Random, run_sha512, nullptr,
       probe_sha512},
      {"MD5", "libcrypto", {"MD5"}, Data::Random, run_md5, nullptr, probe_md5},
      {"AES_cbc_encrypt", "libcrypto", {"AES_set_encrypt_key", "AES_set_decrypt_key", "AES_cbc_encrypt"},
       Data::Random, run_aes_cbc, nullptr, probe_aes},
  };
  return table;
}

const CatalogueEntry *find_entry(const char *function) {
  for (const CatalogueEntry &e : catalogue())
    if (!strcmp(e.function, function)) return &e;
  return nullptr;
}

// ---- cases ------------------------------------------------------------------------------------

struct Case {
  size_t offset, size;  // into the seeded data, whose start is 64-byte aligned
};

// The main case first (its figures are the ones reported), then short and unaligned ones.
std::vector<Case> cases_for(size_t bytes) {
  std::vector<Case> cases = {{0, bytes}};
  for (size_t n : {0, 1, 3, 15, 16, 17, 63, 64, 1000}) cases.push_back({0, std::min(n, bytes)});
  for (Case c : {Case{1, 1000}, Case{3, 4099}, Case{7, 65541}}) cases.push_back({c.offset, std::min(c.size, bytes)});
  return cases;
}

struct SeededData {
  uint8_t *base;  // 64-byte aligned, bytes + 64 long
};
SeededData seeded_data(Data kind, size_t bytes) {
  const size_t n = bytes + 64;
  auto *p = (uint8_t *)aligned_alloc(64, (n + 63) & ~(size_t)63);
  if (!p) abort();
  if (kind == Data::Compressible) {
    Bytes d = zlib_sample_data(n, 0x636f6d70);
    memcpy(p, d.data(), n);
  } else {
    std::mt19937_64 rng(0x7a6f6361);
    for (size_t i = 0; i < n; i++) p[i] = (uint8_t)rng();
  }
  return {p};
}

std::string case_name(const Case &c) {
  std::string name = std::to_string(c.size) + " bytes";
  if (c.offset) name += " at +" + std::to_string(c.offset);
  return name;
}

// ---- sides ------------------------------------------------------------------------------------

// The host's own build of the guest library: TARV_NATIVE_LIB when set; else the same file on
// x86-64, Debian's build for this architecture (same file name under the multiarch folder) on
// Linux arm64, and the system's zlib on macOS (written for it, not run here).
std::string native_path(const std::string &lib) {
  if (const char *chosen = getenv("TARV_NATIVE_LIB"); chosen && *chosen) return chosen;
  const size_t slash = lib.rfind('/');
  const std::string name = slash == std::string::npos ? lib : lib.substr(slash + 1);
#if defined(__x86_64__)
  (void)name;
  return lib;
#elif defined(__APPLE__)
  return name.rfind("libz.", 0) == 0 ? "/usr/lib/libz.1.dylib" : name;
#elif defined(__aarch64__)
  return "/usr/lib/aarch64-linux-gnu/" + name;
#else
#error "no native library folder for this host"
#endif
}

const char *host_name() {
#if defined(__x86_64__)
  return "x86-64";
#else
  return "aarch64";
#endif
}

bool resolve(Side &side, const CatalogueEntry &e, const std::string &path, std::string *error) {
  for (const char *name : e.exports) {
    uint64_t f;
    if (side.module) {
      f = module_function(side.module, name, error);
    } else {
      f = (uint64_t)dlsym(side.handle, name);
      if (!f) *error = path + ": no symbol " + name;
    }
    if (!f) return false;
    side.functions[name] = f;
  }
  return true;
}

std::string json_text(const std::string &s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += (char)c;
    } else if (c < 0x20) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += (char)c;
    }
  }
  return out + "\"";
}

constexpr uint64_t kFnvBasis = 0xcbf29ce484222325ull;
uint64_t fnv1a(uint64_t h, const Bytes &b) {
  for (uint8_t x : b) h = (h ^ x) * 0x100000001b3ull;
  return h;
}

struct Outcome {
  std::vector<std::string> differing;
  size_t cases = 0;
  uint64_t guest_insns = 0;
  uint64_t guest_fallbacks = 0;  // instructions the JIT handed to the interpreter in the main case
  double guest_seconds = 0, native_seconds = 0;
  int probe_calls = 0;
  uint64_t guest_digest = kFnvBasis, native_digest = kFnvBasis;  // of every case's outputs
};

// Runs one case on both sides; the main case's figures go into the outcome.
void run_case(const CatalogueEntry &e, Side &guest, Side &native, const uint8_t *data, const Case &c, bool main_case,
              Outcome *o) {
  Bytes input;
  const uint8_t *in = data + c.offset;
  size_t n = c.size;
  if (e.prepare) {
    input = e.prepare(native, in, n);
    in = input.data();
    n = input.size();
  }
  Bytes want, got;
  double best = 1e30;
  for (int i = 0; i < (main_case ? 3 : 1); i++) {  // the native time: the best of three
    want.clear();
    const double before = native.seconds;
    e.run(native, in, n, &want);
    best = std::min(best, native.seconds - before);
  }
  const uint64_t insns = guest.insns;
  const double seconds = guest.seconds;
  uint64_t fallbacks_before = 0, fallbacks_after = 0;
  zocpu_jit_stats(nullptr, &fallbacks_before);
  e.run(guest, in, n, &got);
  zocpu_jit_stats(nullptr, &fallbacks_after);
  if (main_case) {
    o->guest_fallbacks = fallbacks_after - fallbacks_before;
    o->guest_insns = guest.insns - insns;
    o->guest_seconds = guest.seconds - seconds;
    o->native_seconds = best;
  }
  o->cases++;
  o->guest_digest = fnv1a(o->guest_digest, got);
  o->native_digest = fnv1a(o->native_digest, want);
  if (got != want) o->differing.push_back(case_name(c));
}

void print_outcome(const CatalogueEntry &e, const std::string &lib, size_t bytes, const Outcome &o) {
  uint64_t blocks = 0, fallbacks = 0;
  zocpu_jit_stats(&blocks, &fallbacks);
  std::string differing = "[";
  for (size_t i = 0; i < o.differing.size(); i++) differing += (i ? "," : "") + json_text(o.differing[i]);
  differing += "]";
  printf("{\"function\":%s,\"library\":%s,\"host\":\"%s\",\"equal\":%s,\"cases\":%zu,\"differing\":%s,"
         "\"bytes\":%zu,\"guest_instructions\":%llu,\"ns_per_call\":%.0f,\"native_ns_per_call\":%.0f,"
         "\"recompiled_registered\":%u,\"recompiled_calls\":%llu,\"entry_probe_calls\":%d,"
         "\"jit_blocks\":%llu,\"jit_fallbacks\":%llu,\"main_case_jit_fallbacks\":%llu,\"output_digest\":\"%016llx\",\"native_digest\":\"%016llx\"}\n",
         json_text(e.function).c_str(), json_text(lib).c_str(), host_name(), o.differing.empty() ? "true" : "false",
         o.cases, differing.c_str(), bytes, (unsigned long long)o.guest_insns, o.guest_seconds * 1e9,
         o.native_seconds * 1e9, zocpu_recomp_count, (unsigned long long)zocpu_recomp_calls, o.probe_calls,
         (unsigned long long)blocks, (unsigned long long)fallbacks, (unsigned long long)o.guest_fallbacks,
         (unsigned long long)o.guest_digest,
         (unsigned long long)o.native_digest);
  fflush(stdout);
}

int fail(const std::string &what) {
  fprintf(stderr, "tarv-run: %s\n", what.c_str());
  return 1;
}

}  // namespace

int command_catalogue_list() {
  for (const CatalogueEntry &e : catalogue()) {
    std::string exports;
    for (const char *x : e.exports) exports += (exports.empty() ? "" : ",") + std::string(x);
    printf("%s\t%s\t%s\n", e.function, e.library, exports.c_str());
  }
  return 0;
}

int command_catalogue_call(const char *lib, const char *function, const char *bytes_text) {
  const CatalogueEntry *e = find_entry(function);
  if (!e) {
    fprintf(stderr, "tarv-run: --call: %s is not in the call catalogue (tarv-run --call --list)\n", function);
    return 2;
  }
  size_t bytes = 1u << 20;
  if (bytes_text) {
    char *end;
    const unsigned long long v = strtoull(bytes_text, &end, 0);
    if (end == bytes_text || *end || v < 1 || v > (256ull << 20)) {
      fprintf(stderr, "tarv-run: --call: BYTES must be a size from 1 to 256 MiB, not '%s'\n", bytes_text);
      return 2;
    }
    bytes = (size_t)v;
  }
  unsetenv("OPENSSL_ia32cap");  // a capability override would bypass the guest's cpuid
  Side native, guest;
  const std::string native_lib = native_path(lib);
  native.handle = dlopen(native_lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!native.handle) return fail(native_lib + ": " + dlerror());
  std::string error;
  if (!resolve(native, *e, native_lib, &error)) return fail(error);
  guest.module = load_module(lib, &error);
  if (!guest.module || !resolve(guest, *e, lib, &error)) return fail(error);

  const SeededData data = seeded_data(e->data, bytes);
  Outcome o;
  const std::vector<Case> cases = cases_for(bytes);
  for (size_t i = 0; i < cases.size(); i++) run_case(*e, guest, native, data.base, cases[i], i == 0, &o);
  const char *recomp = getenv("ZO_RECOMP_LIB");
  if (recomp && *recomp && zocpu_recomp_count > 0)
    for (; o.probe_calls < 8192 && __atomic_load_n(&zocpu_recomp_calls, __ATOMIC_RELAXED) == 0; o.probe_calls++)
      e->probe(guest);
  print_outcome(*e, lib, bytes, o);
  return o.differing.empty() ? 0 : 1;
}

}  // namespace tarv
