// Shared by the bridge tests: fresh copies of the guest fixture, the hand-written library, and
// loading it against a copy with chosen rows.
#pragma once
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fixture_lib.h"
#include "guest_arena.h"
#include "recomp/bridge.h"
#include "zocpu.h"

TARV_GUEST_DECLARE(recomp_bridge_guest)

namespace bridge_test {

// The guest symbol each C twin replaces.
inline const char *const kTwinSymbol[FX_COUNT] = {
    "add_one",     "move_ebx",  "read_tp",   "add_two",  "call_stub", "tail_add_one", "bail_half",
    "step_rcl",    "step_ud2",  "lj_outer",  "lj_middle", "lj_middle", "deep_c",
};
inline const char *const kGuestSymbol[G_COUNT] = {
    "add_one",   "add_two_ret1",     "add_two_ret2", "import_stub", "call_stub_ret", "bail_rest", "step_rcl_insn",
    "step_ud2",  "lj_setjmp_caller", "lj_outer_ret", "lj_jumper",   "lj_middle_ret", "deep_g",    "deep_c_ret",
};

// One copy of the guest fixture in guest code.
struct Guest {
  uint64_t base;
  static Guest place() {
    return {place_guest(recomp_bridge_guest_image, recomp_bridge_guest_image_size, recomp_bridge_guest_mem_size)};
  }
  uint64_t offset(const char *name, uint64_t *size = nullptr) const {
    return at(name, size) - base;
  }
  uint64_t at(const char *name, uint64_t *size = nullptr) const {
    return guest_symbol(base, recomp_bridge_guest_syms, recomp_bridge_guest_sym_count, name, size);
  }
  uint8_t *bytes(const char *name) const { return (uint8_t *)at(name); }
};

struct FixtureLib {
  FixtureSetFn set;
  RcFn (*slot)(int fn);
  uint64_t *runs;
};

inline FixtureLib &fixture_lib() {
  static FixtureLib lib = [] {
    // The bridge's dlopen of the same path later returns this same handle and table.
    void *h = dlopen(RECOMP_FIXTURE_LIB, RTLD_NOW | RTLD_LOCAL);
    if (!h) abort();
    return FixtureLib{(FixtureSetFn)dlsym(h, "fixture_set"), (RcFn(*)(int))dlsym(h, "fixture_slot"),
                      (uint64_t *)dlsym(h, "fixture_runs")};
  }();
  return lib;
}

// A table row for a twin, hashed over `hashed_on` (the image the library was made from).
inline FixtureRow row(const Guest &hashed_on, int fn, bool with_slot = true) {
  uint64_t size = 0, offset = hashed_on.offset(kTwinSymbol[fn], &size);
  return {offset, size, zocpu_recomp_hash((const void *)(hashed_on.base + offset), size), fn, with_slot};
}

// Loads the fixture library with these rows against `image`; returns what it printed on stdout.
inline std::string load(const Guest &image, const std::vector<FixtureRow> &rows,
                        void (*nested)(ZoCpu *, uint64_t) = nullptr) {
  uint64_t g[G_COUNT];
  for (int i = 0; i < G_COUNT; i++) g[i] = image.at(kGuestSymbol[i]);
  fixture_lib().set(rows.data(), rows.size(), g, nested);
  setenv("ZO_RECOMP_LIB", RECOMP_FIXTURE_LIB, 1);
  testing::internal::CaptureStdout();
  zocpu_recomp_load(image.base);
  return testing::internal::GetCapturedStdout();
}

inline std::string tally(size_t replaced, size_t rows, size_t changed) {
  return "Recompiled: " + std::to_string(replaced) + " of " + std::to_string(rows) + " game functions replaced, " +
         std::to_string(changed) + " changed by patches (" RECOMP_FIXTURE_LIB ")\n";
}

inline uint64_t call(uint64_t f, std::vector<uint64_t> args = {}) {
  return zocpu_call(f, (int)args.size(), args.data());
}

}  // namespace bridge_test
