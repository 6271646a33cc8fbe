#include "platform_fault.h"

#include <string.h>

#include "platform.h"

#if ZO_HOST_ARM64
#include <signal.h>
#include <ucontext.h>
#endif

namespace zo {

#if ZO_HOST_ARM64 && defined(__linux__)
namespace {

// The records Linux appends to the arm64 signal frame (uapi asm/sigcontext.h): a chain of
// {magic, size} headers in __reserved, ended by a zero magic.
constexpr uint32_t kEsrMagic = 0x45535201;
struct RecordHead {
  uint32_t magic, size;
};

bool find_esr(const mcontext_t &m, uint64_t *esr) {
  const uint8_t *p = (const uint8_t *)m.__reserved;
  size_t at = 0, room = sizeof m.__reserved;
  while (at + sizeof(RecordHead) <= room) {
    RecordHead h;
    memcpy(&h, p + at, sizeof h);
    if (h.magic == 0 || h.size < sizeof h || h.size > room - at) return false;
    if (h.magic == kEsrMagic && h.size >= 16) {
      memcpy(esr, p + at + 8, 8);
      return true;
    }
    at += h.size;
  }
  return false;
}

}  // namespace

bool host_fault_context(void *ucontext, HostFaultContext *out) {
  auto *uc = (ucontext_t *)ucontext;
  out->pc = (uint64_t *)&uc->uc_mcontext.pc;
  out->x = (uint64_t *)uc->uc_mcontext.regs;
  out->esr = 0;
  out->has_esr = find_esr(uc->uc_mcontext, &out->esr);
  return true;
}

#elif ZO_HOST_ARM64 && defined(__APPLE__)

// Darwin keeps x0-x28, fp and lr contiguous in __ss and the syndrome in __es (written, not built).
bool host_fault_context(void *ucontext, HostFaultContext *out) {
  auto *uc = (ucontext_t *)ucontext;
  out->pc = (uint64_t *)&uc->uc_mcontext->__ss.__pc;
  out->x = (uint64_t *)uc->uc_mcontext->__ss.__x;
  out->esr = uc->uc_mcontext->__es.__esr;
  out->has_esr = true;
  return true;
}

#else

bool host_fault_context(void *, HostFaultContext *) { return false; }

#endif

}  // namespace zo
