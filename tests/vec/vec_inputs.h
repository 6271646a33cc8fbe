// Random inputs for vector cases, mixed with the values that break implementations: signed
// zeros, denormals, infinities, quiet and signalling NaNs, integer-conversion limits, ties.
#pragma once
#include <stdint.h>

#include <random>

#include "zocpu.h"

enum class Domain { Int, Float, Double, Half, Count, Test, IntSource, Mxcsr, BitField, String };

// A processor feature beyond what every x86-64 test machine has; cases that need one are skipped
// (and counted) where the CPU lacks it.
enum class Feature { None, Sse4a, Vpclmulqdq };

struct CaseDomain {
  Domain kind;
  bool honours_rc;  // the member reads MXCSR.RC, so the hardware runs with the same mode
  Feature needs = Feature::None;
};

bool cpu_has(Feature f);

// Parses the domain part of a case symbol (vc_<domain>__<name>).
CaseDomain parse_domain(const char *symbol);

// Fills one 32-byte value with lanes drawn for the domain.
void fill_vec(std::mt19937_64 &rng, Domain d, ZoVec *v);
// Valid SSE4a field controls in the register operand: length and index within one quadword.
void fill_bit_field_controls(std::mt19937_64 &rng, ZoVec *v);
// The string compares' lengths in rax and rdx: mostly within and around the element counts,
// sometimes negative or with upper bits that only the REX.W forms read.
void pick_string_lengths(std::mt19937_64 &rng, uint64_t *rax, uint64_t *rdx);
// One point of the string compares' length sweep: a and b (the first and second operand) get no
// zero element, then explicit-length forms take la and lb in rax and rdx (la sometimes negated,
// a whole lb sometimes given as 1000), implicit-length forms a terminator at elements la and lb
// (none when it equals the element count n).
void place_string_lengths(std::mt19937_64 &rng, bool explicit_length, int n, int la, int lb, ZoVec *a, ZoVec *b,
                          uint64_t *rax, uint64_t *rdx);
// The 56 input bytes of an MMX case: mm1, mm2, xmm1, xmm2 (integer lanes, and float or double
// lanes for the conversions), rcx.
void fill_mmx_input(std::mt19937_64 &rng, uint8_t *in);
// A 64-bit general-register value: random, or an integer limit.
uint64_t pick_int64(std::mt19937_64 &rng);
