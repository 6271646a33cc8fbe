// Host counter for the guest time-stamp counter.
#include "platform.h"

#include <time.h>

namespace zo {

uint64_t host_counter() {
#if ZO_HOST_ARM64
  uint64_t v;
  __asm__ __volatile__("mrs %0, cntvct_el0" : "=r"(v));
  return v;
#else
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
#endif
}

uint64_t host_counter_frequency() {
#if ZO_HOST_ARM64
  uint64_t v;
  __asm__ __volatile__("mrs %0, cntfrq_el0" : "=r"(v));
  return v;
#else
  return 1000000000ull;
#endif
}

}  // namespace zo
