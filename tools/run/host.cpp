// What the host program supplies to the CPU library: guest-reachable memory and the image base.
#include <sys/mman.h>

#include "zocpu.h"

extern "C" {

uint64_t zo_image_base;

void *runtime_low_map(size_t size, int protection) {
  void *p = mmap(nullptr, size, protection ? protection : PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

}  // extern "C"
