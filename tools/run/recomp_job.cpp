// tarv-run recomp-job: zlib's crc32 and adler32 through the interpreter and through the
// recompiled library, each checked against the native call, with both speed ratios.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "commands.h"
#include "loader.h"
#include "zlib_job.h"
#include "zocpu.h"

namespace tarv {

namespace {

int report_error(const std::string &error) {
  fprintf(stderr, "tarv-run: %s\n", error.c_str());
  return 1;
}

double percent(double part, double whole) { return whole > 0 ? 100.0 * part / whole : 0.0; }

// The interpreter-only copy loads with no library named; the second copy registers the library.
bool load_copies(const char *lib, const char *recompiled, Module **interp, Module **rc, std::string *error) {
  unsetenv("ZO_RECOMP_LIB");
  *interp = load_module(lib, error);
  if (!*interp) return false;
  setenv("ZO_RECOMP_LIB", recompiled, 1);
  *rc = load_module(lib, error);
  unsetenv("ZO_RECOMP_LIB");
  if (!*rc) return false;
  if (!zocpu_recomp_at(module_function(*rc, "crc32", error))) {
    *error = std::string(recompiled) + ": crc32 was not registered (see the Recompiled: line above)";
    return false;
  }
  return true;
}

// One checksum both ways; false when a result differs from the native call.
bool compare(Module *interp, Module *rc, const Checksum &c, const std::vector<uint8_t> &data, std::string *error,
             bool *ok) {
  ChecksumRun a, b;
  const uint64_t start = c.initial_one ? 1 : 0;
  if (!run_checksum(interp, c.name, start, data.data(), data.size(), &a, error)) return false;
  // The fastest of five recompiled and native runs: the first maps pages in, and the machine
  // may be busy with other work.
  double native = a.native_seconds, recompiled = 1e30;
  for (int k = 0; k < 5; k++) {
    if (!run_checksum(rc, c.name, start, data.data(), data.size(), &b, error)) return false;
    native = std::min(native, b.native_seconds);
    recompiled = std::min(recompiled, b.guest_seconds);
  }
  b.guest_seconds = recompiled;
  const bool same = a.guest == a.native && b.guest == b.native;
  printf("%s: %zu MiB, native %#llx, interpreted %#llx, recompiled %#llx: %s\n", c.name, data.size() >> 20,
         (unsigned long long)b.native, (unsigned long long)a.guest, (unsigned long long)b.guest,
         same ? "equal" : "DIFFERENT");
  printf("%s: interpreted %.1f %% of native speed (%.3f s, %llu guest instructions), recompiled %.1f %% (%.4f s, "
         "%llu interpreted), native %.4f s\n",
         c.name, percent(native, a.guest_seconds), a.guest_seconds, (unsigned long long)a.guest_insns,
         percent(native, b.guest_seconds), b.guest_seconds, (unsigned long long)b.guest_insns, native);
  *ok = *ok && same;
  return true;
}

}  // namespace

int command_recomp_job(const char *lib, const char *recompiled) {
  std::string error;
  Module *interp = nullptr, *rc = nullptr;
  if (!load_copies(lib, recompiled, &interp, &rc, &error)) return report_error(error);
  std::vector<uint8_t> data(4u << 20);
  std::mt19937_64 rng(0x7a6c6962);
  for (auto &b : data) b = (uint8_t)rng();
  bool ok = true;
  for (const Checksum c : {Checksum{"crc32", false}, Checksum{"adler32", true}})
    if (!compare(interp, rc, c, data, &error, &ok)) return report_error(error);
  printf("recomp job: %s\n", ok ? "every result agrees with the native call" : "FAILED: results differ (see above)");
  return ok ? 0 : 1;
}

}  // namespace tarv
