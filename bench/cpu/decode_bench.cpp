// Block-cache decoding beside a bare decoder loop over the same instructions, and cached lookups
// across threads. Libraries: the system's zlib and libLLVM-15 (x86-64 code on every host).
// cache_over_bare reports the cost of the cache as the median ratio of back-to-back pairs, once with
// the machine's free memory already provided to the system (warm) and once as it comes (cold).
//
//   bench_decode [--benchmark_filter=...]     TARV_DECODE_LIBS=path:path overrides the libraries
#include <Zydis/Zydis.h>
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "elf.h"
#include "image.h"
#include "walk.h"
#include "zocpu.h"

namespace {

struct Insn {
  uint64_t offset;  // from the start of the code copy
  uint8_t length;
};

// One library: its code copied out once, every reachable block start and every instruction.
struct Corpus {
  std::string name;
  const uint8_t *code = nullptr;
  uint64_t code_start = 0, code_size = 0;
  std::vector<uint64_t> starts;  // offsets of block starts
  std::vector<Insn> insns;       // every instruction of those blocks
};

std::vector<std::unique_ptr<Corpus>> corpora;

bool load_corpus(const std::string &path, Corpus *c) {
  auto *elf = new tarv::ElfFile;  // kept for the process: the image refers to it
  std::string error;
  auto *image = new tarv::Image;
  if (!tarv::read_elf(path, elf, &error) || !tarv::map_image(*elf, image, &error)) {
    fprintf(stderr, "bench_decode: %s\n", error.c_str());
    return false;
  }
  tarv::register_image_code(*image);
  if (image->code.empty()) return false;
  // The largest executable segment holds the functions.
  tarv::CodeRange code = image->code[0];
  for (const auto &r : image->code)
    if (r.end - r.start > code.end - code.start) code = r;
  std::vector<uint64_t> entries;
  for (const tarv::ElfSymbol *s : tarv::exported_functions(*elf)) entries.push_back(tarv::image_address(*image, s->value));
  std::vector<uint64_t> starts;
  tarv::walk_reachable_blocks(*image, entries, &starts);
  c->name = path.substr(path.rfind('/') + 1);
  c->code = (const uint8_t *)code.start;
  c->code_start = code.start;
  c->code_size = code.end - code.start;
  for (uint64_t s : starts) {
    if (s < code.start || s >= code.end) continue;
    c->starts.push_back(s - code.start);
    const ZoBlock *b = zocpu_block(s);
    uint64_t p = s;
    for (uint32_t i = 0; i < b->count; i++) {
      c->insns.push_back({p - code.start, b->insns[i].length});
      p += b->insns[i].length;
    }
  }
  // The walk filled the table with this library's blocks; a program decoding it starts from an
  // empty table, so the measured copies should not find chains twice as long.
  zocpu_invalidate(code.start, code.end - code.start);
  return true;
}

// Copies live in one reserved arena registered as guest code once: the decoder reads only inside
// registered ranges, and their number is bounded, so each copy cannot be a range of its own.
constexpr size_t kCopyArenaBytes = (size_t)64 << 30;
uint64_t copy_arena = 0, copy_arena_used = 0;

// A fresh copy of the code at a new address, so that none of its blocks is cached yet.
uint64_t fresh_copy(const Corpus &c) {
  if (!copy_arena) {
    void *p = mmap(nullptr, kCopyArenaBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) abort();
    copy_arena = (uint64_t)p;
    zocpu_add_guest_code(copy_arena, kCopyArenaBytes);
  }
  size_t size = (c.code_size + 64 + 4095) & ~(size_t)4095;
  if (copy_arena_used + size > kCopyArenaBytes) {
    fprintf(stderr, "bench_decode: the copy arena of %zu GiB is used up\n", kCopyArenaBytes >> 30);
    abort();
  }
  void *p = (void *)(copy_arena + copy_arena_used);
  if (mprotect(p, size, PROT_READ | PROT_WRITE) != 0) abort();
  copy_arena_used += size;
  memcpy(p, c.code, c.code_size);
  return (uint64_t)p;
}

struct BareDecoder {
  ZydisDecoder decoder;
  BareDecoder() { ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64); }

  // Every instruction of the corpus, operands included.
  uint64_t pass(const Corpus &c) const {
    ZydisDecodedInstruction insn;
    ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
    uint64_t total = 0;
    for (const Insn &i : c.insns) {
      ZydisDecoderDecodeFull(&decoder, c.code + i.offset, 15, &insn, ops);
      total += insn.length;
    }
    return total;
  }
};

// Memory one cache pass over the corpus takes for good: its records and a partly used chunk.
size_t pass_bytes(const Corpus &c) {
  return c.insns.size() * (sizeof(ZoInsn) + sizeof(uintptr_t)) + c.starts.size() * (sizeof(ZoBlock) + 2 * sizeof(uintptr_t)) + (16u << 20);
}

// Some virtual machines give the memory a process frees back to their host after a few seconds and
// pay the host's lazy first touch again when it is next handed out: over a second per gigabyte on
// the development VM, against a tenth of that for memory the system already holds. Touching and
// freeing as much as the next pass takes, just before it, hands that pass memory as a machine
// without such a host provides it; the kernel still clears every page the cache maps.
void warm_free_memory(size_t bytes) {
  constexpr size_t huge = 2u << 20;
  bytes = (bytes + huge - 1) & ~(huge - 1);
  auto *p = static_cast<char *>(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (p == MAP_FAILED) return;
#ifdef MADV_HUGEPAGE
  madvise(p, bytes, MADV_HUGEPAGE);
#endif
  for (size_t at = 0; at < bytes; at += 4096) p[at] = 1;
  munmap(p, bytes);
}

void cache_pass(const Corpus &c, uint64_t base) {
  for (uint64_t s : c.starts) benchmark::DoNotOptimize(zocpu_block(base + s));
}

void bare_decode(benchmark::State &state, const Corpus *c) {
  BareDecoder bare;
  for (auto _ : state) benchmark::DoNotOptimize(bare.pass(*c));
  state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)c->insns.size());
  state.counters["insns"] = (double)c->insns.size();
}

void cache_decode(benchmark::State &state, const Corpus *c) {
  for (auto _ : state) {
    state.PauseTiming();
    uint64_t base = fresh_copy(*c);
    state.ResumeTiming();
    cache_pass(*c, base);
    // Unlink the copy's blocks again so that later iterations see the table a program would
    // see, not one holding every earlier copy too.
    state.PauseTiming();
    zocpu_invalidate(base, c->code_size);
    state.ResumeTiming();
  }
  state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)c->insns.size());
  state.counters["blocks"] = (double)c->starts.size();
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One bare pass and one cache pass back to back in every iteration: on a machine whose speed
// drifts, the ratio of each pair is steadier than a ratio of two separately measured medians.
void cache_over_bare(benchmark::State &state, const Corpus *c, bool warm) {
  BareDecoder bare;
  std::vector<double> ratios, bare_ms, cache_ms;
  bool bare_first = true;
  for (auto _ : state) {
    uint64_t base = fresh_copy(*c);
    double b = 0, k = 0;
    // Alternating the order spreads the warm-up that the first pass leaves for the second.
    for (int pass = 0; pass < 2; pass++) {
      const bool bare_now = (pass == 0) == bare_first;
      if (warm && !bare_now) warm_free_memory(pass_bytes(*c));
      const auto t = std::chrono::steady_clock::now();
      if (bare_now) {
        benchmark::DoNotOptimize(bare.pass(*c));
        b = seconds_since(t);
      } else {
        cache_pass(*c, base);
        k = seconds_since(t);
      }
    }
    bare_first = !bare_first;
    zocpu_invalidate(base, c->code_size);
    state.SetIterationTime(b + k);
    ratios.push_back(k / b);
    bare_ms.push_back(b * 1e3);
    cache_ms.push_back(k * 1e3);
  }
  state.counters["ratio"] = median(ratios);
  state.counters["ratio_lo"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_hi"] = *std::max_element(ratios.begin(), ratios.end());
  state.counters["bare_ms"] = median(bare_ms);
  state.counters["cache_ms"] = median(cache_ms);
}

void cached_lookup(benchmark::State &state, const Corpus *c) {
  size_t i = (size_t)state.thread_index() * 7919;
  const size_t n = c->starts.size();
  // Hits only: every thread decodes whatever is missing before the timed loop starts together.
  for (uint64_t s : c->starts) benchmark::DoNotOptimize(zocpu_block(c->code_start + s));
  for (auto _ : state) {
    benchmark::DoNotOptimize(zocpu_block(c->code_start + c->starts[i % n]));
    i += 104729;  // a large stride so lookups do not stay in one cache line
  }
  state.SetItemsProcessed((int64_t)state.iterations());
}

// Free memory now, which bounds how many cache passes a run can afford: each keeps its records.
size_t free_memory() { return (size_t)sysconf(_SC_AVPHYS_PAGES) * (size_t)sysconf(_SC_PAGESIZE); }

}  // namespace

int main(int argc, char **argv) {
  const char *env = getenv("TARV_DECODE_LIBS");
  std::string libs = env ? env : "/usr/lib/x86_64-linux-gnu/libz.so.1:/usr/lib/x86_64-linux-gnu/libLLVM-15.so.1";
  for (size_t at = 0; at <= libs.size();) {
    size_t end = libs.find(':', at);
    if (end == std::string::npos) end = libs.size();
    auto c = std::make_unique<Corpus>();
    if (end > at && load_corpus(libs.substr(at, end - at), c.get())) corpora.push_back(std::move(c));
    at = end + 1;
  }
  for (const auto &c : corpora) {
    const Corpus *p = c.get();
    // Decoding into the cache is measured once per fresh copy: a copy's records are kept forever,
    // so on a machine short of memory for every pass wanted the run takes fewer.
    const bool large = p->insns.size() > 1000000;
    long passes_left = (long)(free_memory() / pass_bytes(*p)) - 3;  // lookups, warm-up, margin
    const auto take = [&](long want) {
      long n = std::max(1l, std::min(want, passes_left));
      if (n < want) fprintf(stderr, "bench_decode: memory for %ld of %ld passes of %s\n", n, want, p->name.c_str());
      passes_left -= n;
      return n;
    };
    const long iterations = large ? 1 : 20, repetitions = large ? 2 : 3;
    benchmark::RegisterBenchmark(("bare_decode/" + p->name).c_str(), bare_decode, p)->Iterations(iterations)->Repetitions(repetitions)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("cache_decode/" + p->name).c_str(), cache_decode, p)->Iterations(iterations)->Repetitions(take(repetitions * iterations) / iterations)->Unit(benchmark::kMillisecond);
    for (bool warm : {true, false})
      benchmark::RegisterBenchmark(((warm ? "cache_over_bare/warm/" : "cache_over_bare/cold/") + p->name).c_str(), cache_over_bare, p, warm)->Iterations(take(large ? (warm ? 7 : 5) : 100))->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("cached_lookup/" + p->name).c_str(), cached_lookup, p)->ThreadRange(1, 8)->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
