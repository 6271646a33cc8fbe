// The snippet-file writer behind the hex tools: one line per instruction ("HEX # name"), in the
// order given, to the file named on the command line.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

struct SnippetBytes {
  const uint8_t *bytes;
  size_t size;
  const std::string &name;
};

// `view` maps one element of `lines` to its SnippetBytes. Returns main's exit status.
template <typename Lines, typename View>
int write_snippet_hex(int argc, char **argv, const Lines &lines, View view) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUT\n", argv[0]);
    return 2;
  }
  FILE *f = fopen(argv[1], "w");
  if (!f) {
    perror(argv[1]);
    return 1;
  }
  for (const auto &line : lines) {
    SnippetBytes s = view(line);
    for (size_t i = 0; i < s.size; i++) fprintf(f, "%02x", s.bytes[i]);
    fprintf(f, " # %s\n", s.name.c_str());
  }
  return fclose(f) == 0 ? 0 : 1;
}
