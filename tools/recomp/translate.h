// The function being translated and the per-instruction templates that write its C.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "recomp.h"

namespace recomp {

struct Entry {
  uint64_t off;     // guest offset
  ZoInsn insn;      // as the library's block decoder sees it
  uint16_t writes;  // general registers the instruction may write (all for call and undecodable)
  uint64_t attrs;   // the decoder's prefix attributes
};

struct Function {
  Context &ctx;
  uint64_t start, end;
  std::vector<Entry> list;             // sorted by offset once discovery is done
  std::vector<uint64_t> labels;        // sorted, unique
  std::vector<uint8_t> poll_backedge;  // per list entry
  bool has_poll = false;
  uint16_t vec_used = 0, vec_written = 0;  // vector registers kept in locals (bit n: xmm n)
};

// Declares the function's vector locals at the top of its text (from `body` on) and loads them
// where the general registers are loaded; stores the written ones back wherever the registers
// are stored back and before a trace point.
void vector_locals(const Function &fn, std::string &out, size_t body);

// Operand expressions; an empty string means the operand cannot be expressed.
std::string address_of(const Entry &e, const ZoOperand &op, bool *stack = nullptr);
std::string read_op(const Entry &e, const ZoOperand &op, int width);
std::string write_op(const Entry &e, const ZoOperand &op, const std::string &value);

// The flush sequence: registers back into the record, flags materialised.
extern const char *const kFlush;

// The C of a transfer to a direct target (used by every jump).
std::string jump(const Function &fn, uint64_t target);

// Templates: each appends the C of one instruction and returns true, or returns false (the
// caller discards what was appended and writes the step call).
bool translate_integer(Function &fn, const Entry &e, std::string &out);
bool translate_x87(Function &fn, const Entry &e, std::string &out);
bool translate_vector(Function &fn, const Entry &e, std::string &out);

// True when the flags e writes cannot be read before straight-line successors overwrite them
// all; its template may then leave the (eager) flags update out.
bool flags_dead_after(const Function &fn, const Entry &e);

// Condition code (0-15) of a jcc, setcc or cmovcc mnemonic, or -1.
int condition_of(uint16_t mnemonic);
bool is_string_insn(const Entry &e);
bool is_branch(uint16_t mnemonic);
uint64_t mask_of(int w);

}  // namespace recomp
