/* The header's memory helpers as plain functions, for the C++ test that compares them with the
 * library's own memory code (rc.h and cpu/zocpu.h cannot share a translation unit). */
#include "recomp/rc.h"

uint64_t probe_ld(uint64_t a, int n) { return rc_ld(a, n); }
void probe_st(uint64_t a, int n, uint64_t v) { rc_st(a, n, v); }
int probe_cas(uint64_t a, int n, uint64_t expected, uint64_t desired, uint64_t *seen) {
  return rc_cas(a, n, expected, desired, seen);
}
uint64_t probe_xchg(uint64_t a, int n, uint64_t v) { return rc_xchg(a, n, v); }
