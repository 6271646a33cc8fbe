// Any bytes that the ELF reader accepts: the imports writer finds stubs inside the file or
// gives one line naming the input.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "elf.h"
#include "plt_imports.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  tarv::ElfFile elf;
  std::string error;
  if (!tarv::parse_elf("input", std::vector<uint8_t>(data, data + size), &elf, &error)) return 0;
  std::vector<tarv::PltImport> imports;
  if (!tarv::plt_imports(elf, &imports, &error)) {
    if (error.rfind("input: ", 0) != 0 || error.find('\n') != std::string::npos) abort();
    return 0;
  }
  for (size_t i = 1; i < imports.size(); i++)
    if (imports[i - 1].address > imports[i].address) abort();
  tarv::format_imports_tsv(imports);
  return 0;
}
