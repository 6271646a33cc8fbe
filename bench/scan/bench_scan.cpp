// Where the scanner's time goes, per phase, on the system's libraries (skipped when absent).
// Rates are per byte of the functions found and per instruction decoded, so files of different
// sizes compare directly (the executable segment of libLLVM also holds its read-only data).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "insn.h"
#include "scan.h"

namespace {

// Times the scanner's phases separately on a few shared libraries. Before any timing, each file is
// read and scanned once in full, which yields the starting function table and the byte and
// instruction totals behind the reported rates. Benchmarks are registered at run time for the
// files that loaded, and hold pointers to that prepared state. A phase that changes a table or an
// image works on its own copy, so the phases can run in any order.
const char* const FILES[] = {"/usr/lib/x86_64-linux-gnu/libz.so.1",
                             "/usr/lib/x86_64-linux-gnu/libcrypto.so.3",
                             "/usr/lib/x86_64-linux-gnu/libLLVM-15.so.1"};

// img.data points into bytes, so bytes must not change after load, and a copy of this struct would
// still read the original's buffer.
struct Loaded {
  std::vector<uint8_t> bytes;
  ScanImage img;
  std::vector<ScanFunction> unwind;
  uint64_t function_bytes;  // sum of the final table's sizes
  uint64_t instructions;    // the summary's instruction count
};

FILE* sink() {
  static FILE* f = fopen("/dev/null", "w");
  return f;
}

bool load(const char* path, Loaded* l) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  uint8_t buf[1 << 16];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) l->bytes.insert(l->bytes.end(), buf, buf + n);
  fclose(f);
  // Set only once the whole file is in, because growing the vector can move its buffer.
  l->img.data = l->bytes.data();
  l->img.size = l->bytes.size();
  uint8_t bad[3];
  if (scan_read_program_headers(&l->img) != SCAN_OK ||
      scan_read_unwind_table(&l->img, &l->unwind, bad) != SCAN_OK) {
    return false;
  }
  // Discovery may change the table it is given, so it gets a copy and l->unwind stays the starting
  // point for the benchmarks.
  std::vector<ScanFunction> fns = l->unwind;
  ScanLinearCache cache;
  scan_discover(&l->img, &fns, fns.size(), nullptr, sink(), &cache);
  // The list must grow with SCAN_T_COUNT: entries without an initializer would be null streams.
  FILE* const streams[SCAN_T_COUNT] = {sink(), sink(), sink(), sink()};
  ScanTotals totals;
  scan_write_table_streams(&l->img, fns, streams, &totals, &cache);
  l->function_bytes = 0;
  for (const ScanFunction& f : fns) l->function_bytes += f.size;
  l->instructions = totals.instructions;
  return true;
}

// All phases divide by the totals of the final table, even those that read only the unwind table,
// so their rates for one file are directly comparable. The instruction total is per iteration and
// the library multiplies it by the iterations: 1,000,000 instructions over 10 iterations in 2 s
// give 5,000,000 per second.
void set_rates(benchmark::State& state, const Loaded& l) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(l.function_bytes));
  state.counters["code_MB"] = double(l.function_bytes) / 1e6;
  state.counters["insns"] =
      benchmark::Counter(double(l.instructions), benchmark::Counter::kIsIterationInvariantRate);
}

// The decoder alone over the unwind-table functions: the floor under the first pass.
void decode_only(benchmark::State& state, const Loaded* l) {
  ZydisDecoder dec;
  scan_init_decoder(&dec);
  for (auto _ : state) {
    uint64_t n = 0;
    for (const ScanFunction& f : l->unwind) {
      // An empty function gets -1 without a lookup, and functions that no segment holds are
      // skipped too.
      int si = f.size ? scan_segment_holding(&l->img, f.start, f.size) : -1;
      if (si < 0) continue;
      // Turns a virtual address into a file position: with a segment at offset 0x1000 and vaddr
      // 0x2000, start 0x2340 is read at 0x1340.
      const uint8_t* code = l->img.data + l->img.seg[si].offset + (f.start - l->img.seg[si].vaddr);
      ScanInsn in;
      for (uint64_t pos = 0; pos < f.size; n++) {
        // Bytes that do not decode count as one step of one byte, so the loop always advances.
        pos += scan_decode(&dec, code + pos, f.size - pos, &in) ? in.length : 1;
      }
    }
    benchmark::DoNotOptimize(n);
  }
  set_rates(state, *l);
}

void unwind_table(benchmark::State& state, const Loaded* l) {
  for (auto _ : state) {
    // The copied image shares the file's bytes, but its headers are parsed again in each iteration
    // and are part of the time.
    ScanImage img = l->img;
    std::vector<ScanFunction> fns;
    uint8_t bad[3];
    scan_read_program_headers(&img);
    scan_read_unwind_table(&img, &fns, bad);
    benchmark::DoNotOptimize(fns.data());
  }
  set_rates(state, *l);
}

void discovery(benchmark::State& state, const Loaded* l) {
  for (auto _ : state) {
    // Copying the table and filling a new cache are inside the measured time.
    std::vector<ScanFunction> fns = l->unwind;
    ScanLinearCache cache;
    scan_discover(&l->img, &fns, fns.size(), nullptr, sink(), &cache);
    benchmark::DoNotOptimize(fns.data());
  }
  set_rates(state, *l);
}

void tables(benchmark::State& state, const Loaded* l) {
  std::vector<ScanFunction> fns = l->unwind;
  ScanLinearCache cache;
  // Discovery runs once, untimed, and every iteration reads the cache it filled.
  scan_discover(&l->img, &fns, fns.size(), nullptr, sink(), &cache);
  FILE* const streams[SCAN_T_COUNT] = {sink(), sink(), sink(), sink()};
  for (auto _ : state) {
    ScanTotals totals;
    scan_write_table_streams(&l->img, fns, streams, &totals, &cache);
    benchmark::DoNotOptimize(totals.instructions);
  }
  set_rates(state, *l);
}

// The tables written without the first pass's record: what the cache saves.
void tables_decoding_again(benchmark::State& state, const Loaded* l) {
  std::vector<ScanFunction> fns = l->unwind;
  scan_discover(&l->img, &fns, fns.size(), nullptr, sink(), nullptr);
  FILE* const streams[SCAN_T_COUNT] = {sink(), sink(), sink(), sink()};
  for (auto _ : state) {
    ScanTotals totals;
    scan_write_table_streams(&l->img, fns, streams, &totals, nullptr);
    benchmark::DoNotOptimize(totals.instructions);
  }
  set_rates(state, *l);
}

}  // namespace

int main(int argc, char** argv) {
  // Sized once and static: the registered benchmarks keep pointers to the elements, so the vector
  // must not grow or go away before they have run.
  static std::vector<Loaded> loaded(sizeof FILES / sizeof FILES[0]);
  for (size_t i = 0; i < loaded.size(); i++) {
    if (!load(FILES[i], &loaded[i])) continue;
    std::string name = FILES[i];
    name = name.substr(name.rfind('/') + 1);
    benchmark::RegisterBenchmark(("unwind_table/" + name).c_str(), unwind_table, &loaded[i])->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("decode_only/" + name).c_str(), decode_only, &loaded[i])->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("discovery/" + name).c_str(), discovery, &loaded[i])->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("tables/" + name).c_str(), tables, &loaded[i])->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("tables_decoding_again/" + name).c_str(), tables_decoding_again, &loaded[i])->Unit(benchmark::kMillisecond);
  }
  // Flags are parsed after loading, so a filter does not spare the scan of the other files.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
