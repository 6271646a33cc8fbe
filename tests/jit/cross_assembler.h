// Emitter cases checked against the cross assembler: each case is the text an arm64 programmer
// would write and the emitter calls that should produce the same words. A mismatch prints both
// encodings through the cross disassembler.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "jit/a64.h"

namespace zo::emit_check {

constexpr uint64_t kPc = 0x10000;  // where the case's first word is taken to lie

struct Case {
  std::string text;  // one or more lines, assembled at kPc
  std::function<void(JitEmitter *)> emit;
};

#define C(text, ...) ::zo::emit_check::Case{text, [](JitEmitter *e) { __VA_ARGS__; }}

bool cross_assembler_present();

// Emits every case and expects the cross assembler's words for it; temporary files carry `tag`.
void expect_cases_match_cross_assembler(const std::vector<Case> &all, const char *tag);

}  // namespace zo::emit_check
