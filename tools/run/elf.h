// A bounds-checked reader of x86-64 ELF shared objects (ET_DYN): program headers, the dynamic
// section, dynamic symbols and relocations. Every offset and size read from the file is checked
// before use; a malformed file yields a one-line error that names it.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

namespace tarv {

enum : uint32_t { PT_LOAD = 1, PT_DYNAMIC = 2, PT_TLS = 7 };
enum : uint32_t { PF_X = 1, PF_W = 2, PF_R = 4 };
enum : uint8_t { STT_NOTYPE = 0, STT_OBJECT = 1, STT_FUNC = 2, STT_TLS = 6, STT_GNU_IFUNC = 10 };
enum : uint8_t { STB_LOCAL = 0, STB_GLOBAL = 1, STB_WEAK = 2 };
enum : uint32_t {
  R_X86_64_NONE = 0,
  R_X86_64_64 = 1,
  R_X86_64_GLOB_DAT = 6,
  R_X86_64_JUMP_SLOT = 7,
  R_X86_64_RELATIVE = 8,
  R_X86_64_DTPMOD64 = 16,
  R_X86_64_DTPOFF64 = 17,
  R_X86_64_TPOFF64 = 18,
  R_X86_64_IRELATIVE = 37,
};

struct ElfSegment {
  uint32_t type, flags;
  uint64_t offset, vaddr, filesz, memsz, align;
};

struct ElfSymbol {
  std::string name;
  uint64_t value, size;
  uint8_t type, bind;
  uint16_t shndx;  // 0: undefined (an import)
  bool hidden_version = false;  // an older version kept for old binaries (name@VERSION, not @@)
  bool defined() const { return shndx != 0; }
};

struct ElfReloc {
  uint64_t offset;  // ELF virtual address of the patched word
  uint32_t type, sym;
  int64_t addend;
  bool implicit_addend = false;  // DT_RELR: the addend is the word already stored at offset
};

struct ElfFile {
  std::string path;
  std::vector<uint8_t> bytes;
  std::vector<ElfSegment> loads;  // PT_LOAD in ascending address order
  bool has_tls = false;
  ElfSegment tls{};
  std::vector<ElfSymbol> symbols;  // the dynamic symbol table; index 0 is the null symbol
  std::vector<ElfReloc> relocs;    // DT_RELA, DT_RELR (as RELATIVE) and DT_JMPREL, in that order
  std::vector<std::string> needed;
  std::string soname;
  uint64_t init = 0;  // DT_INIT, 0 if none
  uint64_t init_array = 0, init_array_count = 0;  // DT_INIT_ARRAY, read after relocation
  uint64_t span_low = 0, span_high = 0;  // page-aligned span of every PT_LOAD segment
};

// Reads and checks the whole file; on failure returns false with "PATH: what is wrong" in error.
bool read_elf(const std::string &path, ElfFile *out, std::string *error);
// The same from bytes already in memory (fuzzing, tests); path only names the input in errors.
bool parse_elf(const std::string &path, std::vector<uint8_t> bytes, ElfFile *out, std::string *error);

// A name read from the file as it may appear in a one-line message: bytes outside printable ASCII
// become \xNN.
std::string printable(const std::string &name);

// The defined dynamic symbol with this name in its default version, or null.
const ElfSymbol *find_symbol(const ElfFile &elf, const std::string &name);
// Exported functions: defined dynamic symbols of type FUNC or IFUNC with global or weak binding.
std::vector<const ElfSymbol *> exported_functions(const ElfFile &elf);

}  // namespace tarv
