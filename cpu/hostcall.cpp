// Host calls from guest code: the guest's argument registers, vector registers and stack
// arguments go into a ZoHostFrame, which the assembly routine passes under the host convention.
#include <stdio.h>
#include <string.h>

#include "interp.h"
#include "memory.h"
#include "platform.h"
#include "run.h"

namespace zo {

size_t stack_copy_length(uint64_t a, uint64_t t) {
  // The known stack ends at t: a stack that holds fewer than 128 bytes above a yields only those.
  if (a <= t && t - a < 128) return (size_t)(t - a);
  if (a < t && t - a <= 0x4000000) return 128;
  if ((a & 4095) > 0xF80) return (size_t)(4096 - (a & 4095));
  return 128;
}

const char *implausible_host_target(uint64_t a) {
  if (a < 0x10000) return "a null or low address";
  if (a >= ZO_RETURN_MARKER && a < ZO_FRAME_MARKER) return "a return marker of no active call";
  if (a >= ZO_FRAME_MARKER && a < ZO_FRAME_MARKER + 0x100000000ull) return "a recompiled-frame marker";
  if (a == ZO_GUARD_MARKER) return "the guard marker";
  if (a >> kHostUserAddressBits) return "a non-canonical or kernel address";
  return nullptr;
}

void host_call(ZoCpu *cpu, uint64_t fn, uint64_t a) {
  if (const char *why = implausible_host_target(fn)) {
    char text[160];
    snprintf(text, sizeof text, "host call of %#llx, %s (neither guest code nor a host function)",
             (unsigned long long)fn, why);
    zocpu_fatal(cpu, nullptr, text);
  }
  ZoHostFrame f;
  const uint64_t *r = cpu->r;
  f.args[0] = r[ZO_RDI];
  f.args[1] = r[ZO_RSI];
  f.args[2] = r[ZO_RDX];
  f.args[3] = r[ZO_RCX];
  f.args[4] = r[ZO_R8];
  f.args[5] = r[ZO_R9];
  memset(f.stack, 0, sizeof f.stack);
  size_t n = stack_copy_length(a, cpu->stack_top);
  if (n) {
    memcpy(f.stack, (const void *)a, n);
    fence_load_load();
  }
  memcpy(f.spill, f.stack, sizeof f.spill);
  memcpy(f.vec, cpu->v, sizeof f.vec);
  zocpu_hostcall((const void *)fn, &f);
  cpu->r[ZO_RAX] = f.ret[0];
  cpu->r[ZO_RDX] = f.ret[1];
  memcpy(cpu->v[0].b, f.ret_vec[0].b, 16);
  memcpy(cpu->v[1].b, f.ret_vec[1].b, 16);
}

}  // namespace zo
