// The POINTERS text: one address per line, converted with the C rules of base 0.
#include <cstdlib>

#include "scan.h"

namespace {

constexpr size_t LINE_BUFFER = 64;  // a line counts with its first 63 bytes, as fgets reads it

}  // namespace

void scan_read_pointer_lines(FILE* f, void (*add)(uint64_t, void*), void* ctx) {
  char buf[LINE_BUFFER];
  for (;;) {
    size_t n = 0;
    int c = getc_unlocked(f);
    if (c == EOF) return;
    while (c != EOF && c != '\n') {
      if (n < LINE_BUFFER - 1) buf[n++] = char(c);  // the tail of an overlong line is dropped
      c = getc_unlocked(f);
    }
    buf[n] = 0;
    add(strtoull(buf, nullptr, 0), ctx);
    if (c == EOF) return;
  }
}
