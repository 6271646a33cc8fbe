// Internal pieces of the run loop and the host transitions, exposed for tests.
#pragma once
#include <stddef.h>

#include "zocpu.h"

namespace zo {

// Bytes of guest stack arguments a host call copies from a, given the known stack top t: the
// rest of the known stack when under 128 bytes, else 128, never past a's page when t is unknown.
size_t stack_copy_length(uint64_t a, uint64_t t);
// Why a non-guest address cannot be a host function (null, low page, marker, non-canonical), or
// null when it may be one.
const char *implausible_host_target(uint64_t address);
// The guest time-stamp scale num/den for a host counter frequency (0 reads as 24 MHz).
void tsc_scale_for(uint64_t frequency, uint64_t *num, uint64_t *den);

}  // namespace zo
