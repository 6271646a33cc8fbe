// tarv-run's fault handler: a fault while guest code runs (a jump into data that the run loop took
// for a host function, a wild store) ends in the library's STOP report instead of a bare crash.
#pragma once

namespace tarv {

// Installs handlers for SIGSEGV, SIGBUS, SIGILL and SIGFPE on an alternate stack. Sanitizer builds,
// whose own handlers report faults in more detail, get only the guest stack overflow report.
void install_fault_report();

}  // namespace tarv
