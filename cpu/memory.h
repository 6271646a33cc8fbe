// Guest memory access under the library's ordering discipline (x86 TSO on a weakly ordered host):
// aligned loads are acquires, aligned stores releases; misaligned loads are byte copies followed
// by a load-load barrier, misaligned stores follow a full barrier.
#pragma once
#include "platform.h"
#include "zocpu.h"

namespace zo {

inline uint64_t load(uint64_t a, int n) {
  switch (n) {
    case 1:
      return load_acquire_1(a);
    case 2:
      if ((a & 1) == 0) return load_acquire_2(a);
      break;
    case 4:
      if ((a & 3) == 0) return load_acquire_4(a);
      break;
    default:
      n = 8;
      if ((a & 7) == 0) return load_acquire_8(a);
      break;
  }
  uint64_t t = 0;
  memcpy(&t, (const void *)a, (size_t)n);
  fence_load_load();
  return t;
}

inline void store(uint64_t a, int n, uint64_t v) {
  switch (n) {
    case 1:
      store_release_1(a, v);
      return;
    case 2:
      if ((a & 1) == 0) return store_release_2(a, v);
      break;
    case 4:
      if ((a & 3) == 0) return store_release_4(a, v);
      break;
    default:
      n = 8;
      if ((a & 7) == 0) return store_release_8(a, v);
      break;
  }
  fence_full();
  memcpy((void *)a, &v, (size_t)n);
}

// Stack slots: pushes store 8 bytes at rsp - 8, pops load 8 bytes at rsp.
inline void push(ZoCpu *cpu, uint64_t v) {
  cpu->r[ZO_RSP] -= 8;
  store(cpu->r[ZO_RSP], 8, v);
}

inline uint64_t pop(ZoCpu *cpu) {
  uint64_t v = load(cpu->r[ZO_RSP], 8);
  cpu->r[ZO_RSP] += 8;
  return v;
}

}  // namespace zo
