// Binding of imported symbols: host functions of the allow-list, guest-side values the loader
// provides, and stops that name the symbol for everything else.
#pragma once
#include <stdint.h>

#include <string>

#include "elf.h"

namespace tarv {

struct Module;

// Refused: data of the host's libraries; Undefined: a symbol nobody defines, used as data.
enum class ImportKind { Host, GuestValue, Stop, WeakNull, Refused, Undefined };

struct ImportBinding {
  ImportKind kind;
  uint64_t address;
};

// How the loader binds an undefined symbol of module m; `as_data` when a relocation other than a
// PLT slot asks for it (its address may be read or written rather than called).
ImportBinding bind_import(Module *m, const ElfSymbol &sym, bool as_data);

// Guest address of loader-provided guest data with this name, or 0.
uint64_t loader_data(const std::string &name);

}  // namespace tarv
