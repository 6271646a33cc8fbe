// Writes every instruction of the x87 harness's snippets as one snippet line ("HEX # name").
#include "snippet_hex.h"
#include "x87_lines.h"

int main(int argc, char **argv) {
  return write_snippet_hex(argc, argv, x87_lines(),
                           [](const X87Line &l) { return SnippetBytes{l.bytes.data(), l.bytes.size(), l.name}; });
}
