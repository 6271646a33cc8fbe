// Writes every instruction form of the integer harness as one snippet line ("HEX # name"), in
// the harness's order, so that line N of the file is form N - 1 of all_forms().
#include <stdio.h>

#include "forms.h"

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
  for (const Form &form : all_forms()) {
    for (size_t i = 0; i < form.size; i++) fprintf(f, "%02x", form.bytes[i]);
    fprintf(f, " # %s\n", form.name.c_str());
  }
  return fclose(f) == 0 ? 0 : 1;
}
