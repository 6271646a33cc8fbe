// tarv-aot-recomp: the state the driver (inputs and files) shares with the translator of one
// function into C.
#pragma once
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "zocpu.h"

namespace recomp {

struct Import {
  uint64_t address;
  std::string name;
};

struct Stats {
  uint64_t seen = 0;        // instructions discovered
  uint64_t in_c = 0;        // instructions written as inline C
  uint64_t dispatched = 0;  // indirect jumps dispatched inside the C
  std::map<std::string, uint64_t> stepped;  // instructions left to the step service, by mnemonic
};

// What the translation of one function reads and where it writes.
struct Context {
  uint64_t image_base = 0;  // the tool's own mapping of the image
  uint64_t image_size = 0;
  std::vector<uint64_t> recompiled;  // sorted offsets of every function being recompiled
  std::vector<Import> imports;       // sorted by address
  bool trace = false;                // trace points
  bool snippet = false;              // snippet mode: functions are named s_<line>
  uint64_t snippet_line = 0;
  bool guarded_tables = false;
  Stats stats;
  std::string *out = nullptr;  // the open output file's text
};

// Appends formatted text to the output.
void emit(Context &ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
std::string str(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

bool is_recompiled(const Context &ctx, uint64_t offset);
const Import *import_at(const Context &ctx, uint64_t address);

// Translates the function [offset, offset + size) into the output (named f_<offset>, or
// s_<line> in snippet mode).
void generate(Context &ctx, uint64_t offset, uint64_t size);

}  // namespace recomp
