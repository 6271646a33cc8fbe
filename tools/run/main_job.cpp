// tarv-run main-job: zlib's checksums and a compress2/uncompress round trip through the
// interpreter (and, where there is one, the JIT), each result checked against the native call.
#include <stdio.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "commands.h"
#include "elf.h"
#include "loader.h"
#include "progress.h"
#include "walk.h"
#include "zlib_job.h"
#include "zlib_stream.h"
#include "zocpu.h"

namespace tarv {

namespace {

// Runs zlib as guest code, compares each result with the native call and prints the timings.
// command_main_job loads one Module and uses it for the decode figures, the checksums and the
// round trips; where a JIT is on, a step runs translated first and then again with the JIT paused.
// A differing result, or a failed round-trip call, clears all_equal and the job goes on, while a
// load or checksum error ends it at once. Both lead to exit status 1.
int report_error(const std::string &error) {
  fprintf(stderr, "tarv-run: %s\n", error.c_str());
  return 1;
}

// Announces a step of the main job before it runs: a STOP report that follows belongs to it.
void begin_step(const char *what) {
  printf("main job: %s ...\n", what);
  // Without the flush the line could sit in the stdio buffer and be missing if the step ends the
  // process.
  fflush(stdout);
}

// A zero divisor, such as a time too short for the clock, gives 0 instead of infinity or NaN.
double ratio(double a, double b) { return b > 0 ? a / b : 0.0; }
// Millions of instructions per second: 3,000,000 in 0.5 s gives 6.0.
double mips(uint64_t insns, double seconds) { return seconds > 0 ? (double)insns / seconds / 1e6 : 0.0; }

// Hosts with a JIT run each step twice: translated, then interpreted (the JIT paused).
bool jit_on() { return zocpu_jit_pause(0) != 0; }
const char *tiers(bool jit) { return jit ? "the JIT and the interpreter" : "the interpreter"; }

template <typename Run>
bool interpreted(Run run) {
  // The pause is lifted again whether or not the run succeeded, so a failed step does not leave
  // later ones without the JIT. Calls must not be nested, since the inner one would resume it too
  // early.
  zocpu_jit_pause(1);
  bool ok = run();
  zocpu_jit_pause(0);
  return ok;
}

// One step's times through the three tiers, and how the JIT compares.
void print_side_by_side(const char *label, bool same, double jit, double native, double interpreter) {
  // Ratios are of times, so native goes on top for the speed: JIT 2 s, native 0.5 s and
  // interpreter 20 s print as 25 % of native and 10.0x the interpreter.
  printf("%s side by side: JIT %.3f s (%s), native arm64 %.3f s, interpreter %.3f s; the JIT runs at %.0f %% of "
         "native speed, %.1fx the interpreter's\n",
         label, jit, same ? "equal" : "DIFFERENT", native, interpreter, 100.0 * ratio(native, jit),
         ratio(interpreter, jit));
}

void decode_summary(Module *m, const char *lib) {
  // The walk only decodes, starting at each exported function; code reached solely through
  // indirect jumps is not in the counts.
  std::vector<uint64_t> entries;
  for (const ElfSymbol *s : exported_functions(m->elf)) entries.push_back(image_address(m->image, s->value));
  WalkStats w = walk_reachable_blocks(m->image, entries);
  printf("decode: %s: %llu exported functions, %llu blocks, %llu instructions reachable by direct branches\n", lib,
         (unsigned long long)w.entries, (unsigned long long)w.blocks, (unsigned long long)w.insns);
  printf("decode: %.3f ms, %.1f million instructions/s\n", w.seconds * 1e3, mips(w.insns, w.seconds));
}

// crc32 and adler32 of random bytes through the interpreter against the native call.
bool checksums(Module *m, std::string *error, bool *all_equal) {
  const size_t size = 4u << 20;
  std::vector<uint8_t> data(size);
  // The seed is fixed and the generator's sequence is set by the C++ standard, so each run and
  // host checks the same bytes.
  std::mt19937_64 rng(0x7a6c6962);
  for (auto &b : data) b = (uint8_t)rng();
  const bool jit = jit_on();
  // The flag picks zlib's customary start value: 0 for crc32, 1 for adler32.
  for (const Checksum c : {Checksum{"crc32", false}, Checksum{"adler32", true}}) {
    char step[96];
    snprintf(step, sizeof step, "%s of %zu MiB through %s", c.name, size >> 20, tiers(jit));
    begin_step(step);
    // r holds the interpreted run and t the translated one; t is filled and read only when a JIT
    // is on.
    ChecksumRun r, t;
    uint64_t start = c.initial_one ? 1 : 0;
    {
      StepProgress progress(c.name);
      // The translated run comes first. False here means the call could not be made, not that the
      // results differ.
      if (jit && !run_checksum(m, c.name, start, data.data(), data.size(), &t, error)) return false;
      if (!interpreted([&] { return run_checksum(m, c.name, start, data.data(), data.size(), &r, error); }))
        return false;
    }
    bool same = r.guest == r.native;
    printf("%s: %zu MiB, guest %#llx, native %#llx, %s; %llu guest instructions in %.3f s, %.1f MIPS, %.1fx the native "
           "time\n",
           c.name, size >> 20, (unsigned long long)r.guest, (unsigned long long)r.native, same ? "equal" : "DIFFERENT",
           (unsigned long long)r.guest_insns, r.guest_seconds, mips(r.guest_insns, r.guest_seconds),
           ratio(r.guest_seconds, r.native_seconds));
    if (jit) {
      // Each run also timed the native call; the smaller of the two times is the one less
      // disturbed by other load.
      print_side_by_side(c.name, t.guest == t.native, t.guest_seconds, std::min(t.native_seconds, r.native_seconds),
                         r.guest_seconds);
      // The JIT's result counts as well, so a correct interpreter does not hide a wrong
      // translation.
      same = same && t.guest == t.native;
    }
    *all_equal = *all_equal && same;
  }
  return true;
}

// One step's figures: guest instructions and time, and the native time for the same call.
void print_buffer_step(const char *label, size_t in, size_t out, bool same, const ZlibSide &guest,
                       const ZlibSide &native) {
  printf("%s: %zu -> %zu bytes, %s the native output; %llu guest instructions in %.3f s, %.1f MIPS, %.1fx the "
         "native time\n",
         label, in, out, same ? "byte-exact with" : "DIFFERENT from", (unsigned long long)guest.guest_insns,
         guest.seconds, mips(guest.guest_insns, guest.seconds), ratio(guest.seconds, native.seconds));
}

// compress2 of the data at one level, guest against native; the guest output in packed.
bool compress_step(Module *m, const std::vector<uint8_t> &data, int level, std::vector<uint8_t> *packed) {
  char label[32], step[96];
  snprintf(label, sizeof label, "compress2 level %d", level);
  const bool jit = jit_on();
  snprintf(step, sizeof step, "%s of %zu bytes through %s", label, data.size(), tiers(jit));
  begin_step(step);
  ZlibSide guest, native, translated;
  // The third side keeps its default module, which makes it the native call.
  guest.module = translated.module = m;
  std::vector<uint8_t> want, packed_jit;
  std::string error;
  bool ok;
  {
    StepProgress progress(label);
    // The chain stops at the first failure, so error describes that call. Only the interpreter's
    // output goes to packed and on to uncompress_step; the JIT's stays local for comparison.
    ok = (!jit || zlib_compress(translated, data.data(), data.size(), level, &packed_jit, &error)) &&
         interpreted([&] { return zlib_compress(guest, data.data(), data.size(), level, packed, &error); }) &&
         zlib_compress(native, data.data(), data.size(), level, &want, &error);
  }
  if (!ok) {
    printf("%s: FAILED: %s\n", label, error.c_str());
    return false;
  }
  print_buffer_step(label, data.size(), packed->size(), *packed == want, guest, native);
  if (jit) print_side_by_side(label, packed_jit == want, translated.seconds, native.seconds, guest.seconds);
  // Without a JIT packed_jit stays empty, so it must be left out of the comparison.
  return *packed == want && (!jit || packed_jit == want);
}

// uncompress of the guest's compressed data through the interpreter: the input must come back.
bool uncompress_step(Module *m, const std::vector<uint8_t> &packed, const std::vector<uint8_t> &data, int level) {
  char step[96];
  const bool jit = jit_on();
  snprintf(step, sizeof step, "uncompress of %zu bytes through %s", packed.size(), tiers(jit));
  begin_step(step);
  ZlibSide guest, native, translated;
  guest.module = translated.module = m;
  // A zlib stream does not state its unpacked size, so the buffers are sized from the original
  // data.
  std::vector<uint8_t> got(data.size()), want(data.size()), got_jit(data.size());
  std::string error;
  bool ok;
  {
    StepProgress progress("uncompress");
    ok = (!jit || zlib_uncompress(translated, packed.data(), packed.size(), &got_jit, &error)) &&
         interpreted([&] { return zlib_uncompress(guest, packed.data(), packed.size(), &got, &error); }) &&
         zlib_uncompress(native, packed.data(), packed.size(), &want, &error);
  }
  if (!ok) {
    printf("uncompress: FAILED: %s\n", error.c_str());
    return false;
  }
  print_buffer_step("uncompress", packed.size(), got.size(), got == want, guest, native);
  if (jit) print_side_by_side("uncompress", got_jit == want, translated.seconds, native.seconds, guest.seconds);
  // Compared with the original input and not just with the native output, which would miss both
  // sides agreeing on wrong bytes.
  bool intact = got == data;
  printf("round trip level %d: %s\n", level, intact ? "the input came back intact" : "DIFFERENT input");
  return intact && got == want && (!jit || got_jit == want);
}

// compress2 then uncompress of 1 MiB at levels 1, 6 and 9, guest against native.
void round_trips(Module *m, bool *all_equal) {
  // 1,048,576 bytes, made once so that the levels work on identical input.
  const std::vector<uint8_t> data = zlib_sample_data(1u << 20, 0x636f6d70);
  for (int level : {1, 6, 9}) {
    std::vector<uint8_t> packed;
    // A failed or differing compression skips the uncompress step for that level, but the next
    // level still runs.
    bool ok = compress_step(m, data, level, &packed) && uncompress_step(m, packed, data, level);
    *all_equal = *all_equal && ok;
  }
}

}  // namespace

int command_main_job(const char *lib) {
  std::string error;
  begin_step("loading the library as guest code");
  Module *m = load_module(lib, &error);
  if (!m) return report_error(error);
  decode_summary(m, lib);
  // Only ever goes from true to false, so one early difference decides the exit status even if
  // later steps agree.
  bool all_equal = true;
  if (!checksums(m, &error, &all_equal)) return report_error(error);
  round_trips(m, &all_equal);
  zocpu_report();
  printf("main job: %s\n", all_equal ? "every result agrees with the native call" : "FAILED: results differ (see above)");
  return all_equal ? 0 : 1;
}

}  // namespace tarv
