// The system's x86-64 libm loaded as guest code beside the host's own libm (x86-64 on x86-64
// hosts, Debian's arm64 build on arm64), shared by the real-code tests and the benchmark.
#pragma once
#include <stdint.h>

#include <string>

#include "loader.h"

namespace libm_guest {

extern const char *const kGuestLibm;

// Loaded once; null with the reason in error (also when the file is absent).
tarv::Module *guest_libm(std::string *error);

// The guest address of an export that is plain code; 0 with the reason for an IFUNC (a variant
// chosen at load time) or a missing name.
uint64_t plain_export(const char *name, std::string *error);

// The host libm's function of that name, or null.
const void *native_function(const char *name);

// True when the host's libm is the guest's file and chose the same variant for every IFUNC
// export (an x86-64 host whose selectors were held to the baseline, as the tests' environment
// does with GLIBC_TUNABLES): then guest and native run the same instructions.
bool native_runs_the_same_code();

// One guest call: the integer argument registers from ints, the low 8 bytes of xmm0 and xmm1
// from xmm; rax and the low 8 bytes of xmm0 come back.
void guest_call(uint64_t f, const uint64_t ints[6], const uint64_t xmm[2], uint64_t *rax, uint64_t *xmm0);

// One guest call with a and b in xmm0 and xmm1; the result is xmm0's low lane.
double guest_call_d(uint64_t f, double a, double b = 0);
float guest_call_f(uint64_t f, float a, float b = 0);

}  // namespace libm_guest
