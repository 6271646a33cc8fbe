// The run-loop tests' guest image, placed once per test program.
#pragma once
#include <stdint.h>

#include "guest_arena.h"
#include "guest_image.h"
#include "zocpu.h"

TARV_GUEST_DECLARE(run_calls)

inline uint64_t run_base() {
  static uint64_t base = place_guest(run_calls_image, run_calls_image_size, run_calls_mem_size);
  return base;
}

inline uint64_t guest_fn(const char *name) { return guest_symbol(run_base(), run_calls_syms, run_calls_sym_count, name); }

inline uint64_t *guest_word(const char *name) { return (uint64_t *)guest_fn(name); }

inline void set_host_target(const void *fn) { *guest_word("host_target") = (uint64_t)fn; }
