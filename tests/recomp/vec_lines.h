// The vector cases the recompiler's test runs: every case of the vector interpreter's table
// (tests/vec/gen_vec_cases.py) and the rows of vec_extra_cases.S, one instruction each (its ret not
// included), in a fixed order shared by the line writer and the test.
#pragma once
#include <string.h>

#include <string>
#include <vector>

#include "guest_image.h"

TARV_GUEST_DECLARE(vec_cases)
TARV_GUEST_DECLARE(recomp_vec_extra)

struct VecLine {
  std::string name;  // the case symbol, vc_<domain>__<form>
  const uint8_t *bytes;
  size_t length;
};

inline std::vector<VecLine> vec_lines() {
  std::vector<VecLine> out;
  auto add = [&](const TarvGuestSym *syms, unsigned long count, const uint8_t *image) {
    for (unsigned long i = 0; i < count; i++)
      if (strncmp(syms[i].name, "vc_", 3) == 0 && syms[i].size > 1)
        out.push_back({syms[i].name, image + syms[i].offset, (size_t)syms[i].size - 1});
  };
  add(vec_cases_syms, vec_cases_sym_count, vec_cases_image);
  add(recomp_vec_extra_syms, recomp_vec_extra_sym_count, recomp_vec_extra_image);
  return out;
}
