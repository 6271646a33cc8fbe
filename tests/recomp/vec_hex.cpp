// Writes every vector case as one snippet line ("HEX # name").
#include "snippet_hex.h"
#include "vec_lines.h"

int main(int argc, char **argv) {
  return write_snippet_hex(argc, argv, vec_lines(),
                           [](const VecLine &l) { return SnippetBytes{l.bytes, l.length, l.name}; });
}
