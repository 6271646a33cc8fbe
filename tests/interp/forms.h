// The assembled instruction forms of tests/guest/interp_forms.S, by name.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "guest_image.h"

TARV_GUEST_DECLARE(interp_forms)

struct Form {
  std::string name;  // without the "form_" prefix
  const uint8_t *bytes;
  size_t size;
};

inline std::vector<Form> all_forms() {
  std::vector<Form> out;
  for (unsigned long i = 0; i < interp_forms_sym_count; i++) {
    const TarvGuestSym &s = interp_forms_syms[i];
    std::string name = s.name;
    // A match at position 0 makes rfind a prefix test. Symbols of size 0 are skipped because they
    // have no instruction bytes to copy.
    if (name.rfind("form_", 0) != 0 || s.size == 0) continue;
    out.push_back({name.substr(5), interp_forms_image + s.offset, s.size});
  }
  return out;
}

inline Form form_named(const std::string &name) {
  for (const Form &f : all_forms())
    if (f.name == name) return f;
  // An unknown name yields null bytes, which place_form tests before it copies anything.
  return {name, nullptr, 0};
}
