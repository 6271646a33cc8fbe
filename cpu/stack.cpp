// Guest stacks the library maps: the thread's outermost stack above an inaccessible guard, given
// back when the thread exits; faults in the guard are reported as guest stack overflows.
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform.h"
#include "thread.h"
#include "zocpu.h"

namespace zo {
namespace {

// Gives the thread's guest stack and its guard back when the thread exits; the record stays.
struct StackRelease {
  void *mapping = nullptr;
  ~StackRelease() {
    if (!mapping) return;
    ThreadContext &t = thread_context;
    t.guard_low = t.guard_high = 0;
    t.outer_stack = nullptr;
    release_memory(mapping, ZO_STACK_GUARD_SIZE + ZO_OUTER_STACK_SIZE);
  }
};
thread_local StackRelease stack_release;

[[noreturn]] void setup_abort(const char *text) {
  fputs(text, stderr);
  abort();
}

}  // namespace

uint64_t outer_stack_base() {
  ThreadContext &t = thread_context;
  if (__builtin_expect(t.outer_stack != nullptr, 1)) return (uint64_t)t.outer_stack;
  const size_t guard = ZO_STACK_GUARD_SIZE;
  static_assert(ZO_STACK_GUARD_SIZE % 65536 == 0, "the guard is whole pages on every host");
  auto *p = static_cast<char *>(runtime_low_map(guard + ZO_OUTER_STACK_SIZE, PROT_READ | PROT_WRITE));
  if (!p) setup_abort("zocpu: runtime_low_map failed for a guest stack\n");
  if ((uintptr_t)p % host_page_size() != 0 || !protect_no_access(p, guard))
    setup_abort("zocpu: cannot make the guard below a guest stack inaccessible\n");
  stack_release.mapping = p;  // its first use on this thread arms its destructor
  t.guard_low = (uint64_t)p;
  t.guard_high = (uint64_t)p + guard;
  t.outer_stack = p + guard;
  return (uint64_t)t.outer_stack;
}

}  // namespace zo

using zo::thread_context;

extern "C" {

int zocpu_handle_stack_fault(uint64_t fault_address) {
  const zo::ThreadContext &t = thread_context;
  if (fault_address < t.guard_low || fault_address >= t.guard_high) return 0;
  // Output the host program buffered stays unwritten: flushing it is not safe here.
  zo::write_stop_report(t.cpu, nullptr, "guest stack overflow (a guest access below its 1 MiB stack)");
  _exit(30);
}

}  // extern "C"
