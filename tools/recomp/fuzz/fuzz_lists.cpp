// Fuzz target: the recompiler's text readers (functions.tsv, offset lists, imports.tsv, calls.tsv,
// snippet lines). The first byte picks the reader; the rest is its input.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "inputs.h"

// Feeds arbitrary text to one of five readers, chosen by the first byte modulo 5, and traps when a
// result breaks a rule its users depend on, such as ascending starts or no zero offsets. Readers
// without such a check are run only to expose crashes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const std::string text((const char *)data + 1, size - 1);
  switch (data[0] % 5) {
    case 0: {
      recomp::SizeTable t;
      recomp::parse_functions_tsv(text, &t);
      for (size_t i = 1; i < t.start.size(); i++)
        if (t.start[i - 1] > t.start[i]) __builtin_trap();
      if (!t.start.empty()) (void)recomp::size_of(t, t.start[0]);
      break;
    }
    case 1: {
      std::vector<uint64_t> out;
      recomp::parse_offset_list(text, &out);
      for (uint64_t v : out)
        if (!v) __builtin_trap();
      uint64_t one;
      (void)recomp::parse_offset(text.c_str(), &one);
      break;
    }
    case 2: {
      std::vector<recomp::Import> out;
      recomp::parse_imports(text, &out);
      for (const recomp::Import &i : out)
        if (i.name.size() > 63 || i.name.find("*/") != std::string::npos) __builtin_trap();
      break;
    }
    case 3: {
      std::vector<std::pair<uint64_t, uint64_t>> out;
      recomp::parse_calls(text, &out);
      break;
    }
    default: {
      char line[128];
      // Cuts the text to 127 bytes and a terminator, the same buffer size that run_snippets reads
      // lines into.
      const size_t n = text.size() < sizeof line - 1 ? text.size() : sizeof line - 1;
      memcpy(line, text.data(), n);
      line[n] = 0;
      uint8_t bytes[15];
      if (recomp::parse_snippet_line(line, bytes) > 15) __builtin_trap();
      break;
    }
  }
  return 0;
}
