/*
 * Packs guest images one after another into a single region that is mapped and registered on first
 * use, and finds symbols by name. The base address place_guest returns is what guest_symbol adds a
 * symbol's offset to, so an image must be placed before its symbols are looked up.
 */
#include "guest_arena.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>

#include "zocpu.h"

namespace {
constexpr size_t kArenaSize = 4 << 20;
uint8_t *arena;
size_t arena_used;
}  // namespace

uint64_t place_guest(const unsigned char *image, size_t image_size, size_t mem_size) {
  if (!arena) {
    void *p = mmap(nullptr, kArenaSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) abort();
    arena = static_cast<uint8_t *>(p);
    zocpu_add_guest_code((uint64_t)arena, kArenaSize);
  }
  // Rounds up to whole pages, so the next image starts page-aligned: 5000 bytes take 8192.
  size_t need = (mem_size + 4095) & ~(size_t)4095;
  if (arena_used + need > kArenaSize) abort();
  uint8_t *base = arena + arena_used;
  memcpy(base, image, image_size);
  arena_used += need;
  return (uint64_t)base;
}

uint64_t guest_symbol(uint64_t base, const TarvGuestSym *syms, size_t count, const char *name, uint64_t *size) {
  for (size_t i = 0; i < count; i++)
    if (strcmp(syms[i].name, name) == 0) {
      if (size) *size = syms[i].size;
      return base + syms[i].offset;
    }
  ADD_FAILURE() << "no guest symbol " << name;
  return 0;
}
