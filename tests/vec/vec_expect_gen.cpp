// Writes the digests of the vector cases as this (x86-64) build's interpreter computes them, one
// "name hash" line per case, for the arm64 build's cross-host test.
#include <stdio.h>

#include "vec_cross_host.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: vec_expect_gen OUTPUT\n");
    return 2;
  }
  FILE *f = fopen(argv[1], "w");
  if (!f) {
    perror(argv[1]);
    return 1;
  }
  for (const CaseDigest &d : run_case_digests()) fprintf(f, "%s %016llx\n", d.name.c_str(), (unsigned long long)d.hash);
  return fclose(f) == 0 ? 0 : 1;
}
