// Writes every instruction form of the integer harness as one snippet line ("HEX # name"), in
// the harness's order, so that line N of the file is form N - 1 of all_forms().
#include "forms.h"
#include "snippet_hex.h"

int main(int argc, char **argv) {
  return write_snippet_hex(argc, argv, all_forms(),
                           [](const Form &form) { return SnippetBytes{form.bytes, form.size, form.name}; });
}
