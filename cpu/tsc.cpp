// The guest time-stamp counter: the host counter scaled to a 1.6 GHz guest clock.
#include "interp.h"
#include "platform.h"
#include "run.h"

namespace {

constexpr uint64_t kGuestHz = 1600000000ull;
uint64_t tsc_num, tsc_den;  // den is published last; a race only repeats the same computation

uint64_t gcd(uint64_t a, uint64_t b) {
  while (b) {
    uint64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

}  // namespace

namespace zo {

void tsc_scale_for(uint64_t frequency, uint64_t *num, uint64_t *den) {
  uint64_t f = frequency ? frequency : 24000000ull;
  uint64_t g = gcd(kGuestHz, f);
  *num = kGuestHz / g;
  *den = f / g;
}

}  // namespace zo

extern "C" {

void zocpu_tsc_scale(uint64_t *num, uint64_t *den) {
  uint64_t d = __atomic_load_n(&tsc_den, __ATOMIC_ACQUIRE);
  if (!d) {
    uint64_t n;
    zo::tsc_scale_for(zo::host_counter_frequency(), &n, &d);
    __atomic_store_n(&tsc_num, n, __ATOMIC_RELAXED);
    __atomic_store_n(&tsc_den, d, __ATOMIC_RELEASE);
  }
  if (num) *num = __atomic_load_n(&tsc_num, __ATOMIC_RELAXED);
  if (den) *den = d;
}

uint64_t zocpu_tsc(void) {
  uint64_t num, den;
  zocpu_tsc_scale(&num, &den);
  return zo::host_counter() * num / den;
}

}  // extern "C"
