// Finds import stubs through the section headers: each stub is an indirect jmp through a slot
// that a JUMP_SLOT or GLOB_DAT relocation fills, and the relocation names the import.
#include "plt_imports.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>

namespace tarv {
namespace {

// Lists the import stubs of an ELF file already in memory, by address and name. plt_imports
// collects the stub sections, maps each import slot to its symbol from the relocations, then
// decodes the sections entry by entry and looks up the slot each one jumps through. Entries that
// do not decode, or whose slot is not in the map, are skipped without an error; malformed headers
// do fail.
struct Shdr {
  uint32_t name, type;
  uint64_t flags, addr, offset, size;
  uint32_t link, info;
  uint64_t addralign, entsize;
};
// Headers are copied from the file byte for byte, so the struct may have no padding.
static_assert(sizeof(Shdr) == 64);

// offset locates the bytes in the file, while addr is the virtual address that stub and slot
// addresses are computed from.
struct Section {
  std::string name;
  uint64_t addr, offset, size, entsize;
};

// Subtracting avoids a wrapping sum: offset 16 plus size 2^64 - 8 would come out as 8 and seem to
// fit.
bool fits(const std::vector<uint8_t> &b, uint64_t off, uint64_t size) { return off <= b.size() && size <= b.size() - off; }

bool fail(const ElfFile &elf, std::string *error, const char *text) {
  *error = elf.path + ": " + text;
  return false;
}

// The sections named .plt, .plt.sec and .plt.got; none when the file has no section headers.
bool stub_sections(const ElfFile &elf, std::vector<Section> *out, std::string *error) {
  const std::vector<uint8_t> &b = elf.bytes;
  uint64_t shoff;
  uint16_t shentsize, shnum, shstrndx;
  if (!fits(b, 0, 64)) return fail(elf, error, "shorter than an ELF header");
  memcpy(&shoff, &b[0x28], 8);
  memcpy(&shentsize, &b[0x3a], 2);
  memcpy(&shnum, &b[0x3c], 2);
  memcpy(&shstrndx, &b[0x3e], 2);
  // Not an error: the caller ends with an empty list.
  if (shoff == 0 || shnum == 0) return true;
  if (shentsize != sizeof(Shdr)) return fail(elf, error, "section header size is not 64");
  if (!fits(b, shoff, (uint64_t)shnum * sizeof(Shdr))) return fail(elf, error, "section headers lie outside the file");
  if (shstrndx >= shnum) return fail(elf, error, "section name table index out of range");
  auto header = [&](unsigned i) {
    Shdr s;
    memcpy(&s, &b[shoff + (uint64_t)i * sizeof(Shdr)], sizeof s);
    return s;
  };
  const Shdr names = header(shstrndx);
  if (!fits(b, names.offset, names.size)) return fail(elf, error, "section name table lies outside the file");
  for (unsigned i = 0; i < shnum; i++) {
    Shdr s = header(i);
    if (s.name >= names.size) continue;
    const char *p = (const char *)&b[names.offset + s.name];
    // strnlen stops at the end of the table, in case the last name has no terminator.
    std::string name(p, strnlen(p, names.size - s.name));
    if (name != ".plt" && name != ".plt.sec" && name != ".plt.got") continue;
    if (s.type == 8) continue;  // SHT_NOBITS holds no stubs
    if (!fits(b, s.offset, s.size)) return fail(elf, error, "a stub section lies outside the file");
    // An entry size of 0 would stall the scan in plt_imports, so the usual x86-64 stub sizes stand
    // in.
    uint64_t entsize = s.entsize ? s.entsize : (name == ".plt.got" ? 8 : 16);
    out->push_back({name, s.addr, s.offset, s.size, entsize});
  }
  return true;
}

// The slot an entry jumps through: jmp [rip + disp32], after an optional endbr64 and bnd prefix.
bool stub_slot(const uint8_t *entry, uint64_t size, uint64_t vaddr, uint64_t *slot) {
  uint64_t p = 0;
  if (size >= 4 && !memcmp(entry, "\xf3\x0f\x1e\xfa", 4)) p = 4;
  if (p < size && entry[p] == 0xf2) p++;
  if (size < p + 6 || entry[p] != 0xff || entry[p + 1] != 0x25) return false;
  // The displacement is signed and counts from the end of the 6-byte jmp: an entry at 0x1020 with
  // 0x2fe2 gives slot 0x1026 + 0x2fe2 = 0x4008.
  int32_t disp;
  memcpy(&disp, entry + p + 2, 4);
  *slot = vaddr + p + 6 + (uint64_t)(int64_t)disp;
  return true;
}

std::string without_version(const std::string &name) { return name.substr(0, name.find('@')); }

}  // namespace

bool plt_imports(const ElfFile &elf, std::vector<PltImport> *out, std::string *error) {
  std::vector<Section> sections;
  if (!stub_sections(elf, &sections, error)) return false;
  std::map<uint64_t, const ElfSymbol *> slots;  // slot address -> the import it holds
  for (const ElfReloc &r : elf.relocs) {
    if ((r.type != R_X86_64_JUMP_SLOT && r.type != R_X86_64_GLOB_DAT) || r.sym == 0 || r.sym >= elf.symbols.size())
      continue;
    const ElfSymbol &s = elf.symbols[r.sym];
    // A weak definition in this file counts too, as another library's symbol may take its place at
    // load time.
    if (!s.defined() || s.bind == STB_WEAK) slots[r.offset] = &s;
  }
  out->clear();
  for (const Section &s : sections)
    for (uint64_t at = 0; at + s.entsize <= s.size; at += s.entsize) {
      uint64_t slot;
      // The first entry of a lazy .plt starts with a push instead of the jmp, so it drops out
      // here.
      if (!stub_slot(&elf.bytes[s.offset + at], s.entsize, s.addr + at, &slot)) continue;
      auto it = slots.find(slot);
      if (it != slots.end()) out->push_back({s.addr + at, without_version(it->second->name)});
    }
  // Sections are visited in header order, which need not be address order.
  std::sort(out->begin(), out->end(), [](const PltImport &a, const PltImport &b) { return a.address < b.address; });
  return true;
}

std::string format_imports_tsv(const std::vector<PltImport> &imports) {
  std::string text;
  // Holds only the address, at most 16 hex digits, and the tab; names have no length limit and are
  // appended separately.
  char line[64];
  for (const PltImport &i : imports) {
    snprintf(line, sizeof line, "%llx\t", (unsigned long long)i.address);
    text += line;
    text += i.name;
    text += '\n';
  }
  return text;
}

}  // namespace tarv
