#include "fault.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <initializer_list>

#include "zocpu.h"

namespace tarv {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerReports = true;
#else
constexpr bool kSanitizerReports = false;
#endif

struct sigaction previous[2];  // SIGSEGV, SIGBUS: the sanitizer's handlers

const char *signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    default: return "SIGFPE";
  }
}

void report_fault(int sig, siginfo_t *info, void *) {
  // A guest stack running into its guard ends here, in every build.
  if (sig == SIGSEGV || sig == SIGBUS) zocpu_handle_stack_fault((uint64_t)info->si_addr);
  if (kSanitizerReports) {
    // Everything else is the sanitizer's to report: returning re-runs the faulting instruction
    // under its handler.
    sigaction(sig, &previous[sig == SIGBUS], nullptr);
    return;
  }
  // Outside guest code the fault is tarv-run's own: returning re-runs the faulting instruction
  // under the default action (SA_RESETHAND), a plain crash. A thread without a record has never
  // entered guest code, and creating one here would allocate inside a signal handler.
  ZoCpu *cpu = zocpu_thread_cpu();
  if (!cpu || cpu->depth == 0) return;
  // The process ends here; the report is what matters, not async-signal safety.
  char text[160];
  snprintf(text, sizeof text, "host fault (%s) at address %p while running guest code", signal_name(sig),
           info->si_addr);
  zocpu_watch_dump();  // the last accesses to a watched word (ZO_JIT_WATCH), if any
  zocpu_fatal(cpu, nullptr, text);
}

}  // namespace

void install_fault_report() {
  struct sigaction sa = {};
  sa.sa_sigaction = report_fault;
  sa.sa_flags = SA_SIGINFO | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  if (kSanitizerReports) {  // on the sanitizer's own alternate stack
    sigaction(SIGSEGV, &sa, &previous[0]);
    sigaction(SIGBUS, &sa, &previous[1]);
    return;
  }
  static char alternate[64 * 1024];
  stack_t ss = {};
  ss.ss_sp = alternate;
  ss.ss_size = sizeof alternate;
  sigaltstack(&ss, nullptr);
  sa.sa_flags |= SA_ONSTACK;
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaction(sig, &sa, nullptr);
}

}  // namespace tarv
