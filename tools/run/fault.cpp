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

void report_fault(int sig, siginfo_t *info, void *context) {
  // A misaligned ordered access of translated code (inline test off) is emulated and resumed.
  if ((sig == SIGSEGV || sig == SIGBUS) && zocpu_handle_alignment_fault(context)) return;
  // A guest stack running into its guard ends here, in every build.
  if (sig == SIGSEGV || sig == SIGBUS) zocpu_handle_stack_fault((uint64_t)info->si_addr);
  if (kSanitizerReports) {
    // Everything else is the sanitizer's to report: returning re-runs the faulting instruction
    // under its handler.
    sigaction(sig, &previous[sig == SIGBUS], nullptr);
    return;
  }
  // Outside guest code the fault is tarv-run's own: returning re-runs the faulting instruction
  // under the default action, a plain crash. A thread without a record has never
  // entered guest code, and creating one here would allocate inside a signal handler.
  ZoCpu *cpu = zocpu_thread_cpu();
  if (!cpu || cpu->depth == 0) {
    signal(sig, SIG_DFL);
    return;
  }
  // The process ends here; the report is what matters, not async-signal safety. Inside
  // translated code the guest state is in host registers: the JIT describes it.
  static char translated[1024];
  if (zocpu_describe_fault(context, translated, sizeof translated)) fputs(translated, stderr);  // dumps the watch rings too
  else zocpu_watch_dump();  // the last accesses to a watched word (ZO_JIT_WATCH), if any
  char text[160];
  snprintf(text, sizeof text, "host fault (%s) at address %p while running guest code", signal_name(sig),
           info->si_addr);
  zocpu_fatal(cpu, nullptr, text);
}

}  // namespace

void install_fault_report() {
  struct sigaction sa = {};
  sa.sa_sigaction = report_fault;
  sa.sa_flags = SA_SIGINFO;  // the handler stays for repaired faults; others reset it themselves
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
