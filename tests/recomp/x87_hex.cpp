// Writes every instruction of the x87 harness's snippets as one snippet line ("HEX # name").
#include <stdio.h>

#include "x87_lines.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUT\n", argv[0]);
    return 2;
  }
  FILE *f = fopen(argv[1], "w");
  if (!f) {
    perror(argv[1]);
    return 1;
  }
  for (const X87Line &l : x87_lines()) {
    for (uint8_t b : l.bytes) fprintf(f, "%02x", b);
    fprintf(f, " # %s\n", l.name.c_str());
  }
  return fclose(f) == 0 ? 0 : 1;
}
