// Provoked host faults inside translated code: each runs on a thread of its own, whose SIGSEGV and
// SIGBUS handler (SA_SIGINFO, on an alternate stack) records what the fault functions say about
// the context and jumps out; that thread's guest never goes on.
#pragma once
#include <setjmp.h>
#include <signal.h>
#include <string.h>

#include <functional>
#include <string>
#include <thread>

#include "zocpu.h"

namespace fault_harness {

struct Caught {
  bool faulted = false;
  int signal = 0;
  int found = 0;       // zocpu_fault_guest_regs' result
  int described = 0;   // zocpu_describe_fault's result
  ZoFaultRegs regs{};
  uint64_t pc = 0;     // host program counter of the fault
  char text[1024] = {};
};

inline thread_local sigjmp_buf *jump_out;
inline thread_local Caught *caught;

inline uint64_t context_pc(void *uc) {
#if defined(__aarch64__) && defined(__linux__)
  return ((ucontext_t *)uc)->uc_mcontext.pc;
#else
  (void)uc;
  return 0;
#endif
}

inline void on_fault(int sig, siginfo_t *, void *uc) {
  if (!jump_out) {  // not a provoked fault: the default action, a plain crash
    signal(sig, SIG_DFL);
    return;
  }
  Caught *c = caught;
  c->faulted = true;
  c->signal = sig;
  c->pc = context_pc(uc);
  c->found = zocpu_fault_guest_regs(uc, &c->regs);
  c->described = zocpu_describe_fault(uc, c->text, sizeof c->text);
  siglongjmp(*jump_out, 1);
}

inline void install() {
  static bool done = [] {
    struct sigaction sa = {};
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, nullptr);
    sigaction(SIGBUS, &sa, nullptr);
    return true;
  }();
  (void)done;
}

// Runs body on a new thread with an alternate signal stack; returns what a fault left.
inline Caught run_on_own_thread(const std::function<void()> &body) {
  install();
  Caught result;
  std::thread t([&] {
    static thread_local char alternate[64 * 1024];
    stack_t ss = {};
    ss.ss_sp = alternate;
    ss.ss_size = sizeof alternate;
    sigaltstack(&ss, nullptr);
    sigjmp_buf env;
    caught = &result;
    jump_out = &env;
    if (sigsetjmp(env, 1) == 0) body();
    jump_out = nullptr;
  });
  t.join();
  return result;
}

}  // namespace fault_harness
