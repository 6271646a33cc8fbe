// The image mapper: one anonymous reservation for the whole span, segments copied into it.
#include "image.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "zocpu.h"

namespace tarv {

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace {

// hint 0: anywhere; else exactly there (a kernel or emulator that ignores the flag is checked).
bool reserve_image(const ElfFile &elf, uint64_t hint, Image *out, std::string *error) {
  *out = Image{};
  // Only the pointer is kept, so the ElfFile must outlive the Image; protect_image reads its
  // segments again.
  out->elf = &elf;
  uint64_t size = elf.span_high - elf.span_low;
  int fixed = hint ? MAP_FIXED_NOREPLACE : 0;
  void *at = mmap((void *)hint, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | fixed, -1, 0);
  // Folded into a null address so that an occupied range reaches the same message as a mapping
  // placed elsewhere.
  if (at == MAP_FAILED && errno == EEXIST) at = nullptr;  // in use: reported below
  if (at == MAP_FAILED) {
    *error = elf.path + ": cannot reserve " + std::to_string(size) + " bytes: " + strerror(errno);
    return false;
  }
  out->map_base = (uint64_t)at;
  // Without support for the flag, the hint is a mere suggestion and the mapping may land
  // elsewhere; it is released before failing.
  if (hint && (uint64_t)at != hint) {
    if (at) munmap(at, size);
    char text[64];
    snprintf(text, sizeof text, "%#llx", (unsigned long long)hint);
    *error = elf.path + ": cannot map the image at " + text + ": the address is in use";
    return false;
  }
  return true;
}

}  // namespace

bool map_image(const ElfFile &elf, Image *out, std::string *error) { return map_image_at(elf, 0, out, error); }

bool map_image_at(const ElfFile &elf, uint64_t base, Image *out, std::string *error) {
  if (!reserve_image(elf, base ? base + elf.span_low : 0, out, error)) return false;
  out->map_size = elf.span_high - elf.span_low;
  // With span_low 0x1000 and the mapping at 0x7f0000001000, bias is 0x7f0000000000, and adding a
  // virtual address gives its guest address.
  out->bias = out->map_base - elf.span_low;
  for (const ElfSegment &s : elf.loads) {
    // Only file bytes are copied; the rest of the fresh anonymous mapping is already zero. The
    // pages stay writable so that relocations can still be applied.
    memcpy((void *)(out->bias + s.vaddr), elf.bytes.data() + s.offset, s.filesz);
    if (s.flags & PF_X) out->code.push_back({out->bias + s.vaddr, out->bias + s.vaddr + s.memsz});
  }
  return true;
}

void register_image_code(const Image &image) {
  for (const CodeRange &c : image.code) zocpu_add_guest_code(c.start, c.end - c.start);
  zo_image_base = image.bias;
}

// Must follow relocation, since a later write to these pages would fault.
void protect_image(const Image &image) {
  const uint64_t page = (uint64_t)sysconf(_SC_PAGESIZE);
  const auto down = [&](uint64_t a) { return a & ~(page - 1); };
  const auto up = [&](uint64_t a) { return (a + page - 1) & ~(page - 1); };
  for (const ElfSegment &s : image.elf->loads) {
    if (s.flags & PF_W) continue;
    // Every page of the segment that no writable segment shares becomes read-only, the partial
    // pages at either end included.
    uint64_t lo = down(image.bias + s.vaddr), hi = up(image.bias + s.vaddr + s.memsz);
    for (const ElfSegment &w : image.elf->loads) {
      if (!(w.flags & PF_W)) continue;
      uint64_t wlo = down(image.bias + w.vaddr), whi = up(image.bias + w.vaddr + w.memsz);
      // A shared page has to stay writable. With 4 KiB pages, a read-only segment 0x1000 to 0x2800
      // and a writable one from 0x2900, hi drops from 0x3000 to 0x2000 and only the first page is
      // protected.
      if (wlo < hi && whi > lo) {
        if (wlo <= lo) lo = whi > lo ? whi : lo;
        else hi = wlo;
      }
    }
    if (lo < hi) mprotect((void *)lo, hi - lo, PROT_READ);
  }
}

bool image_code_contains(const Image &image, uint64_t address) {
  for (const CodeRange &c : image.code)
    if (address >= c.start && address < c.end) return true;
  return false;
}

}  // namespace tarv
