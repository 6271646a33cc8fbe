// libFuzzer target: a POINTERS text read and its candidates walked in a fixed ELF image
// (TARV_SCAN_FUZZ_ELF, by default the system's zlib).
#include <cstdlib>
#include <vector>

#include "scan.h"

namespace {

std::vector<uint8_t> image;
ScanImage img;
std::vector<ScanFunction> unwind;
FILE* sink;

void load_image() {
  const char* path = getenv("TARV_SCAN_FUZZ_ELF");
  if (!path) path = "/usr/lib/x86_64-linux-gnu/libz.so.1";
  FILE* f = fopen(path, "rb");
  if (!f) {
    perror(path);
    exit(1);
  }
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) image.insert(image.end(), buf, buf + n);
  fclose(f);
  img.data = image.data();
  img.size = image.size();
  uint8_t bad[3];
  if (scan_read_program_headers(&img) != SCAN_OK || scan_read_unwind_table(&img, &unwind, bad) != SCAN_OK) {
    fprintf(stderr, "%s: not a scannable ELF\n", path);
    exit(1);
  }
  sink = fopen("/dev/null", "w");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (image.empty()) load_image();
  FILE* text = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (!text) return 0;  // fmemopen refuses an empty buffer
  std::vector<ScanFunction> fns = unwind;
  scan_discover(&img, &fns, fns.size(), text, sink, nullptr);
  fclose(text);
  return 0;
}
