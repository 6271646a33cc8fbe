// Block-cache decoding beside a bare decoder loop over the same instructions, and cached lookups
// across threads. Libraries: the system's zlib and libLLVM-15 (x86-64 code on every host).
//
//   bench_decode [--benchmark_filter=...]     TARV_DECODE_LIBS=path:path overrides the libraries
#include <Zydis/Zydis.h>
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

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

// A fresh copy of the code at a new address, so that none of its blocks is cached yet.
uint64_t fresh_copy(const Corpus &c) {
  size_t size = (c.code_size + 64 + 4095) & ~(size_t)4095;
  void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) abort();
  memcpy(p, c.code, c.code_size);
  return (uint64_t)p;
}

void bare_decode(benchmark::State &state, const Corpus *c) {
  ZydisDecoder decoder;
  ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
  ZydisDecodedInstruction insn;
  ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
  for (auto _ : state) {
    uint64_t total = 0;
    for (const Insn &i : c->insns) {
      ZydisDecoderDecodeFull(&decoder, c->code + i.offset, 15, &insn, ops);
      total += insn.length;
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)c->insns.size());
  state.counters["insns"] = (double)c->insns.size();
}

void cache_decode(benchmark::State &state, const Corpus *c) {
  for (auto _ : state) {
    state.PauseTiming();
    uint64_t base = fresh_copy(*c);
    state.ResumeTiming();
    for (uint64_t s : c->starts) benchmark::DoNotOptimize(zocpu_block(base + s));
    // Unlink the copy's blocks again so that later iterations see the table a program would
    // see, not one holding every earlier copy too.
    state.PauseTiming();
    zocpu_invalidate(base, c->code_size);
    state.ResumeTiming();
  }
  state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)c->insns.size());
  state.counters["blocks"] = (double)c->starts.size();
}

void cached_lookup(benchmark::State &state, const Corpus *c) {
  size_t i = (size_t)state.thread_index() * 7919;
  const size_t n = c->starts.size();
  for (auto _ : state) {
    benchmark::DoNotOptimize(zocpu_block(c->code_start + c->starts[i % n]));
    i += 104729;  // a large stride so lookups do not stay in one cache line
  }
  state.SetItemsProcessed((int64_t)state.iterations());
}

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
    // Decoding into the cache is measured once per fresh copy: a copy's records are kept forever.
    int iterations = p->insns.size() > 1000000 ? 1 : 20;
    benchmark::RegisterBenchmark(("bare_decode/" + p->name).c_str(), bare_decode, p)->Iterations(iterations)->Repetitions(3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("cache_decode/" + p->name).c_str(), cache_decode, p)->Iterations(iterations)->Repetitions(3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("cached_lookup/" + p->name).c_str(), cached_lookup, p)->ThreadRange(1, 8)->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
