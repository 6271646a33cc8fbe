// libFuzzer target: the whole scan of an ELF file held in memory, tables written to /dev/null.
#include <cstdio>

#include "scan.h"

namespace {

FILE* sink() {
  static FILE* f = fopen("/dev/null", "w");
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ScanImage img;
  img.data = data;
  img.size = size;
  if (scan_read_program_headers(&img) != SCAN_OK) return 0;
  std::vector<ScanFunction> fns;
  uint8_t bad[3];
  if (scan_read_unwind_table(&img, &fns, bad) != SCAN_OK) return 0;
  ScanLinearCache cache;
  scan_discover(&img, &fns, fns.size(), nullptr, sink(), &cache);
  FILE* const streams[SCAN_T_COUNT] = {sink(), sink(), sink(), sink()};
  ScanTotals totals;
  scan_write_table_streams(&img, fns, streams, &totals, &cache);
  return 0;
}
