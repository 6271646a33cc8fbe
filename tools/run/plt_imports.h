// The import stubs of a Linux shared object by name: the imports.tsv that tarv-aot-recomp reads
// to leave stubs (and the callers of setjmp) to the translator.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "elf.h"

namespace tarv {

struct PltImport {
  uint64_t address;  // ELF virtual address of the stub
  std::string name;  // the imported symbol, without version
};

// Stubs in .plt, .plt.sec and .plt.got that jump through a JUMP_SLOT or GLOB_DAT slot of an
// undefined or weak symbol, sorted by address; false with "PATH: what is wrong" in error when
// the section headers are malformed.
bool plt_imports(const ElfFile &elf, std::vector<PltImport> *out, std::string *error);

// Lines "%llx\t%s\n", no header.
std::string format_imports_tsv(const std::vector<PltImport> &imports);

}  // namespace tarv
