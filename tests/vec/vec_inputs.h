// Random inputs for vector cases, mixed with the values that break implementations: signed
// zeros, denormals, infinities, quiet and signalling NaNs, integer-conversion limits, ties.
#pragma once
#include <stdint.h>

#include <random>

#include "zocpu.h"

enum class Domain { Int, Float, Double, Half, Count, Test, IntSource, Mxcsr };

struct CaseDomain {
  Domain kind;
  bool honours_rc;  // the member reads MXCSR.RC, so the hardware runs with the same mode
};

// Parses the domain part of a case symbol (vc_<domain>__<name>).
CaseDomain parse_domain(const char *symbol);

// Fills one 32-byte value with lanes drawn for the domain.
void fill_vec(std::mt19937_64 &rng, Domain d, ZoVec *v);
// A 64-bit general-register value: random, or an integer limit.
uint64_t pick_int64(std::mt19937_64 &rng);
