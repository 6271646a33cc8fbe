// Binding of imported symbols: host functions of the allow-list, guest-side values the loader
// provides, and stops that name the symbol for everything else.
#pragma once
#include <stdint.h>

#include <string>

#include "elf.h"

namespace tarv {

struct Module;

enum class ImportKind { Host, GuestValue, Stop, WeakNull, Refused };

struct ImportBinding {
  ImportKind kind;
  uint64_t address;
};

// How the loader binds an undefined symbol of module m.
ImportBinding bind_import(Module *m, const ElfSymbol &sym);

// Guest address of loader-provided guest data with this name, or 0.
uint64_t loader_data(const std::string &name);

}  // namespace tarv
