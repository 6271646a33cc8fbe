// Guest instructions per second of the vector interpreter: vectorized kernels (packed float,
// 32-bit integer and byte lanes, built with AVX), on x86-64 hosts the CRC-32C, strlen and audio
// mix built on crc32, pcmpistri and pmulhrsw, and zlib's compress2 and inflate, each beside
// the same work called natively in the same run (on arm64: the kernels built for arm64 and the
// arm64 zlib of the same version).
#include <benchmark/benchmark.h>

#include <string.h>

#include <random>
#include <vector>

#include "guest_arena.h"
#include "guest_image.h"
#include "loader.h"
#include "zlib_stream.h"
#include "zocpu.h"

// Runs the same work through the interpreter and natively, and derives guest speed from the growth
// of the CPU's instruction counter around each call. Guest kernels come from images placed in
// memory once, are found by symbol name and take their arguments as 64-bit words. The data structs
// build those words, and the native side is given the same values. Each side owns a data set
// filled from the same fixed seed, so neither sees what the other wrote. The zlib benchmarks
// choose their side through a ZlibSide, whose module is set for the guest.
TARV_GUEST_DECLARE(vec_kernels_guest)
#if !defined(__aarch64__)
TARV_GUEST_DECLARE(isa_kernels)
TARV_GUEST_DECLARE(isa_ssse3_kernels)

extern "C" {
uint32_t ik_crc32c(uint32_t crc, const uint8_t *p, long n);
long ik_strlen(const char *s);
void ik_mix(int16_t *out, const int16_t *a, const int16_t *b, int16_t ga, int16_t gb, long n);
}
#endif

extern "C" {
// KernelData::args packs its words in the parameter order declared here, and native() casts them
// back by position, so all three must change together.
void vk_float(float *y, const float *x, long n, float *sum);
int32_t vk_int(int32_t *a, const int32_t *b, long n);
uint32_t vk_bytes(uint8_t *dst, const uint8_t *src, long n);
}

namespace {

constexpr long kLanes = 1 << 16;  // elements per kernel call: 256 KiB of floats, in cache

// The kernels write through pointers into these vectors, so contents carry over from one call to
// the next. The addresses are handed out as plain integers: neither the vectors nor the object may
// move while such a list is in use.
struct KernelData {
  std::vector<float> y, x;
  std::vector<int32_t> a, b;
  std::vector<uint8_t> dst, src;
  float sum = 0;
  KernelData() : y(kLanes), x(kLanes), a(kLanes), b(kLanes), dst(kLanes), src(kLanes) {
    // The fixed seed gives the guest's and the native copy equal contents. The arrays draw from
    // one generator in turn, so adding or reordering a draw changes them all.
    std::mt19937 rng(3);
    for (long i = 0; i < kLanes; i++) {
      x[i] = (float)(rng() % 1000) / 7.0f;
      y[i] = (float)(rng() % 1000) / 3.0f;
      a[i] = (int32_t)(rng() % 100000);
      b[i] = (int32_t)(rng() % 1000);
      src[i] = (uint8_t)rng();
    }
  }
  // Arguments of each kernel, the same for the guest and the native call.
  std::vector<uint64_t> args(const char *kernel) {
    // The character after "vk_" picks the kernel: "vk_int" has 'i' at index 3 and gets a, b and
    // 65536. Any name with neither 'f' nor 'i' there gets the byte arguments.
    if (kernel[3] == 'f') return {(uint64_t)y.data(), (uint64_t)x.data(), (uint64_t)kLanes, (uint64_t)&sum};
    if (kernel[3] == 'i') return {(uint64_t)a.data(), (uint64_t)b.data(), (uint64_t)kLanes};
    return {(uint64_t)dst.data(), (uint64_t)src.data(), (uint64_t)kLanes};
  }
};

uint64_t guest_kernel(const char *name) {
  // The image is placed on the first call only; later calls just look up a symbol in it.
  static uint64_t base = place_guest(vec_kernels_guest_image, vec_kernels_guest_image_size, vec_kernels_guest_mem_size);
  return guest_symbol(base, vec_kernels_guest_syms, vec_kernels_guest_sym_count, name);
}

void guest(benchmark::State &state, const char *name) {
  // Static, so it is built once and shared by the three guest kernels and by repeated runs of this
  // function.
  static KernelData d;
  uint64_t f = guest_kernel(name);
  std::vector<uint64_t> args = d.args(name);
  ZoCpu *cpu = zocpu_current_cpu();
  // One untimed call with the vector counters on: the share of vector instructions in the mix.
  std::vector<uint64_t> vec_counts(zocpu_mnemonic_count());
  // The counters hang on a global pointer, set for this one call so that the timed loop runs
  // without the counting.
  zocpu_vec_mnemonic_counts = vec_counts.data();
  uint64_t first = cpu->insn_count;
  zocpu_call(f, (int)args.size(), args.data());
  // Must be cleared before returning as well: vec_counts is local, and the pointer would outlive
  // it.
  zocpu_vec_mnemonic_counts = nullptr;
  // The counter runs on across calls, so the difference is this call's own count. If 600 of 1000
  // instructions are counted as vector ones, vector_share is 0.6.
  uint64_t per_call = cpu->insn_count - first, vec = 0;
  for (uint64_t c : vec_counts) vec += c;
  uint64_t insns = 0;
  for (auto _ : state) {
    // Read anew in each iteration so that only the instructions of the call itself are added up.
    uint64_t before = cpu->insn_count;
    benchmark::DoNotOptimize(zocpu_call(f, (int)args.size(), args.data()));
    insns += cpu->insn_count - before;
  }
  state.counters["guest_insns_per_s"] = benchmark::Counter((double)insns, benchmark::Counter::kIsRate);
  state.counters["insns_per_call"] = (double)per_call;
  // The divisor falls back to 1 so that a call that counted no instructions does not divide by
  // zero.
  state.counters["vector_share"] = (double)vec / (double)(per_call ? per_call : 1);
}

void native(benchmark::State &state, const char *name) {
  static KernelData d;
  std::vector<uint64_t> a = d.args(name);
  for (auto _ : state) {
    // vk_float returns nothing and leaves its results in memory, so there is no value to pass to
    // DoNotOptimize as for the other two.
    if (name[3] == 'f') vk_float((float *)a[0], (const float *)a[1], (long)a[2], (float *)a[3]);
    if (name[3] == 'i') benchmark::DoNotOptimize(vk_int((int32_t *)a[0], (const int32_t *)a[1], (long)a[2]));
    if (name[3] == 'b') benchmark::DoNotOptimize(vk_bytes((uint8_t *)a[0], (const uint8_t *)a[1], (long)a[2]));
  }
}

BENCHMARK_CAPTURE(guest, vk_float, "vk_float")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(native, vk_float, "vk_float")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(guest, vk_int, "vk_int")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(native, vk_int, "vk_int")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(guest, vk_bytes, "vk_bytes")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(native, vk_bytes, "vk_bytes")->Unit(benchmark::kMicrosecond);

// ---- the SSE4.2 and SSSE3 members in real code (x86-64 hosts: the baseline is the same C built
// natively with the same flags) --------------------------------------------------------------------
#if !defined(__aarch64__)
constexpr long kIsaBytes = 1 << 18;  // per call: 256 KiB of input, in cache

// The 16-bit arrays have half as many elements as the byte arrays, 131072 against 262144, so each
// single array is 256 KiB.
struct IsaData {
  std::vector<uint8_t> bytes;
  std::vector<char> text;
  std::vector<int16_t> a, b, out;
  IsaData() : bytes(kIsaBytes), text(kIsaBytes, 'x'), a(kIsaBytes / 2), b(kIsaBytes / 2), out(kIsaBytes / 2) {
    std::mt19937 rng(5);
    for (auto &x : bytes) x = (uint8_t)rng();
    for (long i = 0; i < kIsaBytes / 2; i++) a[i] = (int16_t)rng(), b[i] = (int16_t)rng();
    // The only terminator is the last byte, so a string scan crosses the whole buffer and finds
    // length 262143.
    text.back() = 0;
  }
  std::vector<uint64_t> args(const char *kernel) {
    if (!strcmp(kernel, "ik_crc32c")) return {0, (uint64_t)bytes.data(), (uint64_t)kIsaBytes};
    if (!strcmp(kernel, "ik_strlen")) return {(uint64_t)text.data()};
    // The negative gain goes through uint16_t to keep the upper bits of its word zero: -16384
    // becomes 49152, whose low 16 bits are the same int16_t. The last word counts elements, not
    // bytes.
    return {(uint64_t)out.data(), (uint64_t)a.data(), (uint64_t)b.data(), 23170, (uint64_t)(uint16_t)-16384,
            (uint64_t)(kIsaBytes / 2)};
  }
};

void isa_guest(benchmark::State &state, const char *name) {
  static IsaData d;
  static uint64_t sse42 = place_guest(isa_kernels_image, isa_kernels_image_size, isa_kernels_mem_size);
  static uint64_t ssse3 = place_guest(isa_ssse3_kernels_image, isa_ssse3_kernels_image_size, isa_ssse3_kernels_mem_size);
  // strcmp is nonzero for every name but "ik_mix", so that one alone is looked up in the SSSE3
  // image. Both images are placed on the first call whatever the name.
  uint64_t f = strcmp(name, "ik_mix") ? guest_symbol(sse42, isa_kernels_syms, isa_kernels_sym_count, name)
                                      : guest_symbol(ssse3, isa_ssse3_kernels_syms, isa_ssse3_kernels_sym_count, name);
  std::vector<uint64_t> args = d.args(name);
  ZoCpu *cpu = zocpu_current_cpu();
  uint64_t insns = 0;
  for (auto _ : state) {
    uint64_t before = cpu->insn_count;
    benchmark::DoNotOptimize(zocpu_call(f, (int)args.size(), args.data()));
    insns += cpu->insn_count - before;
  }
  // For the mix this counts one input array, 131072 elements of 2 bytes, although it reads two.
  // The native side counts the same way, so the pair stays comparable.
  state.SetBytesProcessed((int64_t)(state.iterations() * kIsaBytes));
  state.counters["guest_insns_per_s"] = benchmark::Counter((double)insns, benchmark::Counter::kIsRate);
}

void isa_native(benchmark::State &state, const char *name) {
  static IsaData d;
  for (auto _ : state) {
    if (!strcmp(name, "ik_crc32c")) benchmark::DoNotOptimize(ik_crc32c(0, d.bytes.data(), kIsaBytes));
    if (!strcmp(name, "ik_strlen")) benchmark::DoNotOptimize(ik_strlen(d.text.data()));
    // These constants are written out a second time here and must match those in IsaData::args, or
    // the two sides would do different work.
    if (!strcmp(name, "ik_mix")) ik_mix(d.out.data(), d.a.data(), d.b.data(), 23170, -16384, kIsaBytes / 2);
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * kIsaBytes));
}

BENCHMARK_CAPTURE(isa_guest, crc32c, "ik_crc32c")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(isa_native, crc32c, "ik_crc32c")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(isa_guest, strlen, "ik_strlen")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(isa_native, strlen, "ik_strlen")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(isa_guest, mix, "ik_mix")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(isa_native, mix, "ik_mix")->Unit(benchmark::kMicrosecond);
#endif

// ---- zlib ---------------------------------------------------------------------------------------

const char *const kGuestZlib = "/usr/lib/x86_64-linux-gnu/libz.so.1";

// Generated once from fixed arguments and then shared, so the guest and native runs of both zlib
// benchmarks work on the same bytes.
const std::vector<uint8_t> &zlib_input() {
  static std::vector<uint8_t> d = tarv::zlib_sample_data(1u << 20, 0x64656631);
  return d;
}

tarv::ZlibSide side(bool guest_side) {
  tarv::ZlibSide s;
  if (guest_side) {
    static std::string error;
    // Loaded at most once: a failed load leaves a null that is kept, and later guest benchmarks
    // see it and skip themselves instead of trying again.
    static tarv::Module *m = tarv::load_module(kGuestZlib, &error);
    if (!m) fprintf(stderr, "%s\n", error.c_str());
    s.module = m;
  }
  return s;
}

// Throughput is in uncompressed bytes for both directions, so compress and inflate rates share one
// basis. The instruction rate is given only for a side with a module.
void report(benchmark::State &state, const tarv::ZlibSide &s) {
  state.SetBytesProcessed((int64_t)(state.iterations() * zlib_input().size()));
  if (s.module)
    state.counters["guest_insns_per_s"] = benchmark::Counter((double)s.guest_insns, benchmark::Counter::kIsRate);
}

void compress(benchmark::State &state, bool guest_side) {
  tarv::ZlibSide s = side(guest_side);
  if (guest_side && !s.module) return state.SkipWithError("guest zlib not loadable");
  std::vector<uint8_t> out;
  std::string error;
  // The compression level is the benchmark's argument, so each level registered below is a result
  // of its own.
  for (auto _ : state)
    if (!tarv::zlib_compress(s, zlib_input().data(), zlib_input().size(), (int)state.range(0), &out, &error))
      return state.SkipWithError(error.c_str());
  report(state, s);
}

void inflate(benchmark::State &state, bool guest_side) {
  // The input is packed by a separate native side, which keeps that work out of the instruction
  // count of s, and lets guest and native inflate a stream made the same way.
  tarv::ZlibSide s = side(guest_side), native_side = side(false);
  if (guest_side && !s.module) return state.SkipWithError("guest zlib not loadable");
  std::vector<uint8_t> packed, out;
  std::string error;
  // Packed once before the loop, at level 6, so only inflating is timed.
  if (!tarv::zlib_compress(native_side, zlib_input().data(), zlib_input().size(), 6, &packed, &error))
    return state.SkipWithError(error.c_str());
  for (auto _ : state)
    if (!tarv::zlib_inflate(s, packed.data(), packed.size(), packed.size(), 1u << 20, &out, &error))
      return state.SkipWithError(error.c_str());
  report(state, s);
}

// Each Arg registers one more run and reaches compress as state.range(0); inflate takes none
// because its stream has a fixed level.
BENCHMARK_CAPTURE(compress, guest, true)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(compress, native, false)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(inflate, guest, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(inflate, native, false)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
