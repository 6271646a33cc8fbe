// Discovery of one function's instructions: control flow, jump tables, labels.
#pragma once
#include <stdint.h>

#include <utility>
#include <vector>

#include "translate.h"

namespace recomp {

struct TableGuard {
  uint64_t movsxd;  // offset of the instruction that reads the table
  uint64_t count;   // entries
  int reg;          // index register
};

struct Discovery {
  Function &fn;
  std::vector<uint8_t> decoded;  // per byte of [start, end + 16)
  std::vector<uint64_t> worklist;
  size_t worklist_capacity;
  std::vector<uint64_t> table_targets;
  std::vector<std::pair<uint64_t, uint64_t>> edges;  // {indirect jmp, target}
  std::vector<TableGuard> guards;

  explicit Discovery(Function &f);
  bool is_decoded(uint64_t off) const {
    return off >= fn.start && off < fn.end && decoded[off - fn.start];
  }
  void push(uint64_t off) {
    if (off >= fn.start && off < fn.end && !decoded[off - fn.start] && worklist.size() < worklist_capacity)
      worklist.push_back(off);
  }
};

// Fills fn.list (sorted) and the table lists.
void discover(Discovery &d);
// Examines the indirect jmp at list position pos as a jump table (pass 1 during discovery, pass 2
// over the sorted list).
void jump_table(Discovery &d, size_t pos, int pass);

// Whether list entry k writes general register reg (by 64-bit number).
inline bool writes(const Entry &e, int reg) { return (e.writes >> reg) & 1; }
bool is_jump_relative(const Entry &e);  // jcc, jecxz, jrcxz, loop*, or jmp with a relative target
uint64_t relative_target(const Entry &e);
bool ends_path(const Entry &e);  // jmp, ret, ud2, hlt, undecodable

}  // namespace recomp
