// Records the real CPU's outcome of every integer form from EXPECT_STATES states per form (see
// expect_record.h) for the cross-host check.
#include <stdio.h>

#include <set>

#include "expect_record.h"
#include "forms.h"

namespace {

// Appends one record: a byte of 1, the digest of the input, the outcome's registers, flags, next
// address and vector digest, then a 16-bit length and that many bytes of memory changes. The
// leading 1 tells it apart from the lone 0 that main writes for a state it had to skip.
void put_trial(std::vector<uint8_t> &out, const Trial &in, const Outcome &hw) {
  uint8_t ran = 1;
  put_bytes(out, &ran, 1);
  uint64_t digest = trial_digest(in);
  put_bytes(out, &digest, 8);
  put_bytes(out, hw.r, sizeof hw.r);
  put_bytes(out, &hw.flags, 8);
  put_bytes(out, &hw.next, 8);
  put_bytes(out, &hw.vector_digest, 8);
  std::vector<uint8_t> runs = changed_runs(in.memory, hw.memory, kOracleMemorySize);
  uint16_t bytes = (uint16_t)runs.size();
  put_bytes(out, &bytes, 2);
  put_bytes(out, runs.data(), runs.size());
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: interp_expect_gen OUTPUT\n");
    return 2;
  }
  oracle_init();
  static Trial in;
  static Outcome hw;
  std::vector<uint8_t> out(kExpectMagic, kExpectMagic + 8);
  uint32_t states = EXPECT_STATES;
  put_bytes(out, &states, 4);
  const std::set<std::string> deliberate = deliberate_forms();
  for (const Form &f : all_forms()) {
    if (deliberate.count(f.name)) continue;
    const ZoInsn *insn = oracle_place(f.bytes, f.size);
    uint16_t n = (uint16_t)f.name.size();
    put_bytes(out, &n, 2);
    put_bytes(out, f.name.data(), n);
    put_bytes(out, &states, 4);
    // Seeding from the form's name keeps its states independent of which forms come before it.
    Rng rng = form_rng(kExpectRngStart, f.name);
    for (uint32_t k = 0; k < states; k++) {
      if (!prepare_trial(in, insn, rng)) {
        // A skipped state still takes its one byte, so the count written above stays true.
        out.push_back(0);
        continue;
      }
      OracleState s = in.s;
      memcpy(oracle_memory(), in.memory, kOracleMemorySize);
      OracleRun run = oracle_run_native(&s);
      if (run.signal) {
        fprintf(stderr, "interp_expect_gen: %s faulted natively (signal %d)\n", f.name.c_str(), run.signal);
        // Nothing has been written yet, so a fault leaves an existing output file untouched.
        return 1;
      }
      take_outcome(&hw, s, run, oracle_memory());
      put_trial(out, in, hw);
    }
  }
  FILE *file = fopen(argv[1], "wb");
  if (!file) {
    perror(argv[1]);
    return 1;
  }
  bool ok = fwrite(out.data(), 1, out.size(), file) == out.size();
  // fclose comes first so that the file is closed even after a short write.
  return fclose(file) == 0 && ok ? 0 : 1;
}
