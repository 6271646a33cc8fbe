// Maps an ELF shared object's loadable segments into this process as guest memory.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "elf.h"

namespace tarv {

struct CodeRange {
  uint64_t start, end;  // guest addresses, end exclusive
};

struct Image {
  const ElfFile *elf = nullptr;
  uint64_t bias = 0;  // guest address = bias + ELF virtual address
  uint64_t map_base = 0, map_size = 0;
  std::vector<CodeRange> code;  // the executable segments
};

// Reserves the span of all PT_LOAD segments at a free address, copies each segment and leaves
// the rest (bss) zero. Registers nothing with the CPU library (see register_image_code).
bool map_image(const ElfFile &elf, Image *out, std::string *error);
// The same at a given image base (guest address of virtual address 0), never over other memory.
bool map_image_at(const ElfFile &elf, uint64_t base, Image *out, std::string *error);
// Registers the executable segments as guest code and sets zo_image_base to the load address.
void register_image_code(const Image &image);
// Makes the segments that the file marks read-only read-only (after relocation).
void protect_image(const Image &image);

inline uint64_t image_address(const Image &image, uint64_t vaddr) { return image.bias + vaddr; }
bool image_code_contains(const Image &image, uint64_t address);

}  // namespace tarv
