// The assembled vector cases run through the interpreter from fixed pseudo-random states, each
// run summarised by a hash of the state it leaves, once through the step and once through the
// handler a block plan picks. The x86-64 build records the hashes (its interpreter is the one
// checked against the CPU); the arm64 build must reproduce them.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

struct CaseDigest {
  std::string name;
  uint64_t hash;
};

// Every case of the table, kRoundsPerCase runs each, in table order.
std::vector<CaseDigest> run_case_digests();
