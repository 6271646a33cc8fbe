// Fuzz target: the recompiler's ELF reader. Any bytes: a clear error or segments that lie in the
// file and fit the image, never a read outside the input.
#include <stddef.h>
#include <stdint.h>

#include "inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<recomp::Segment> loads;
  uint64_t image_size;
  std::string error;
  if (recomp::parse_elf(data, size, &loads, &image_size, &error))
    for (const recomp::Segment &s : loads)
      if (s.offset + s.filesz > size || s.vaddr + s.memsz > image_size || s.filesz > s.memsz) __builtin_trap();
  return 0;
}
