// Any bytes: the ELF reader accepts a consistent file or gives one line naming the input.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "elf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  tarv::ElfFile elf;
  std::string error;
  if (!tarv::parse_elf("input", std::vector<uint8_t>(data, data + size), &elf, &error)) {
    if (error.rfind("input: ", 0) != 0 || error.find('\n') != std::string::npos) abort();
    return 0;
  }
  // What the loader relies on without checking again.
  if (elf.loads.empty() || elf.span_low >= elf.span_high) abort();
  if (elf.has_tls && (elf.tls.vaddr < elf.span_low || elf.tls.vaddr + elf.tls.filesz > elf.span_high)) abort();
  for (const tarv::ElfReloc &r : elf.relocs) {
    if (r.sym >= elf.symbols.size()) abort();
    if (r.type != tarv::R_X86_64_NONE && (r.offset < elf.span_low || r.offset + 8 > elf.span_high)) abort();
  }
  for (const tarv::ElfSymbol *s : tarv::exported_functions(elf))
    if (tarv::find_symbol(elf, s->name) == nullptr) abort();
  return 0;
}
