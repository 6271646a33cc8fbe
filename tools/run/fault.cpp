#include "fault.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <initializer_list>

#include "zocpu.h"

namespace tarv {
namespace {

const char *signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    default: return "SIGFPE";
  }
}

void report_fault(int sig, siginfo_t *info, void *) {
  // Outside guest code the fault is tarv-run's own: returning re-runs the faulting instruction
  // under the default action (SA_RESETHAND), a plain crash.
  ZoCpu *cpu = zocpu_current_cpu();
  if (cpu->depth == 0) return;
  // The process ends here; the report is what matters, not async-signal safety.
  char text[160];
  snprintf(text, sizeof text, "host fault (%s) at address %p while running guest code", signal_name(sig),
           info->si_addr);
  zocpu_watch_dump();  // the last accesses to a watched word (ZO_JIT_WATCH), if any
  zocpu_fatal(cpu, nullptr, text);
}

}  // namespace

void install_fault_report() {
#if !defined(__SANITIZE_ADDRESS__)
  static char alternate[64 * 1024];
  stack_t ss = {};
  ss.ss_sp = alternate;
  ss.ss_size = sizeof alternate;
  sigaltstack(&ss, nullptr);
  struct sigaction sa = {};
  sa.sa_sigaction = report_fault;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaction(sig, &sa, nullptr);
#endif
}

}  // namespace tarv
