// What the tool supplies to the CPU library as its host program: guest-reachable memory and the
// image base (the tool's own mapping of the executable).
#include <sys/mman.h>

#include "zocpu.h"

extern "C" {

uint64_t zo_image_base;

void *runtime_low_map(size_t size, int protection) {
  void *p = mmap(nullptr, size, protection ? protection : PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

}  // extern "C"
