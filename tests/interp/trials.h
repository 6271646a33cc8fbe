// Random trial states for the integer forms and the comparison of two outcomes, shared by the
// real-CPU test, the recorder of the CPU's outcomes and the cross-host check that replays them.
// Every state depends only on the form's decoded record and the generator, and the oracle's
// memory sits at fixed addresses, so each host builds the same states.
#pragma once
#include <stdint.h>
#include <string.h>

#include <random>
#include <set>
#include <string>

#include "oracle.h"
#include "rng.h"

struct Trial {
  OracleState s;
  alignas(64) uint8_t memory[kOracleMemorySize];
};

// What one run leaves: registers, flags, the next address, a digest of the vector state and the
// whole scratch memory.
struct Outcome {
  uint64_t r[16];
  uint64_t flags;
  uint64_t next;
  uint64_t vector_digest;
  alignas(64) uint8_t memory[kOracleMemorySize];
};

uint64_t fnv(const void *p, size_t n, uint64_t h = 0xcbf29ce484222325ull);
// The generator of one form's trials: the same on every host and independent of the other forms.
Rng form_rng(uint64_t start, const std::string &form);

// Fills t with a state in which the form can run natively without faulting; false when no such
// state turned up (a divide that keeps overflowing), then the trial is skipped.
bool prepare_trial(Trial &t, const ZoInsn *insn, Rng &rng);
uint64_t trial_digest(const Trial &t);

// The outcome of a run from t's state whose registers ended in s, memory in mem.
void take_outcome(Outcome *o, const OracleState &s, const OracleRun &run, const uint8_t *mem);

// Differences between the CPU's and the interpreter's outcomes, empty when they agree.
std::string compare(const Trial &in, const Outcome &hw, const Outcome &zo, uint32_t flag_mask);

// The flags a form is checked on: the arithmetic ones and DF, less those the decoder calls
// undefined for these bytes, and IF and IOPL, which popf must leave alone.
uint32_t checked_flags(const uint8_t *bytes, size_t n);

// Forms checked against fixed values in deliberate.h instead of the hardware.
std::set<std::string> deliberate_forms();

// Every form goes through the generic handler and through the handlers a block plan can pick.
struct RouteCheck {
  OracleRoute route;
  const char *name;
  uint32_t flags;  // the flags that must match on this route
};
extern const RouteCheck kRoutes[3];

// Runs t through the interpreter on every route and returns the differences from hw.
std::string check_routes(const Trial &t, const Outcome &hw, uint32_t flag_mask);
