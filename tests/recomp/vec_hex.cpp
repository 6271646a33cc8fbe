// Writes every vector case as one snippet line ("HEX # name").
#include <stdio.h>

#include "vec_lines.h"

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
  for (const VecLine &l : vec_lines()) {
    for (size_t i = 0; i < l.length; i++) fprintf(f, "%02x", l.bytes[i]);
    fprintf(f, " # %s\n", l.name.c_str());
  }
  return fclose(f) == 0 ? 0 : 1;
}
