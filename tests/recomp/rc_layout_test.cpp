// recomp/rc.h carries its own copy of the records that generated C shares with the library; the
// copy must match cpu/zocpu.h field by field, and its constants must be the library's.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "zocpu.h"

extern "C" {
// A second declaration of the struct the C file defines. The linker does not compare types, so the
// members must keep the same types and order, or the rows would be read wrongly.
struct RcLayoutField {
  const char *name;
  size_t offset, size;
};
extern const RcLayoutField rc_layout_fields[];
extern const size_t rc_layout_count;
extern const size_t rc_layout_sizes[4];
extern const unsigned rc_layout_constants[];
}

// Builds a map entry, name to {offset, size}, from the library's own declaration. The name must be
// spelled as RC_FIELD spells it, because it is the lookup key.
#define LIB_FIELD(type, field) {#type "." #field, {offsetof(type, field), sizeof(((type *)0)->field)}}

TEST(RecompHeader, RecordLayoutsMatchTheLibrary) {
  const std::map<std::string, std::pair<size_t, size_t>> lib = {
      LIB_FIELD(ZoVec, b), LIB_FIELD(ZoVec, q), LIB_FIELD(ZoVec, fd),
      LIB_FIELD(ZoCpu, r), LIB_FIELD(ZoCpu, rip), LIB_FIELD(ZoCpu, flags), LIB_FIELD(ZoCpu, v),
      LIB_FIELD(ZoCpu, mxcsr), LIB_FIELD(ZoCpu, fs_base), LIB_FIELD(ZoCpu, gs_base), LIB_FIELD(ZoCpu, tcb),
      LIB_FIELD(ZoCpu, st), LIB_FIELD(ZoCpu, top), LIB_FIELD(ZoCpu, fcw), LIB_FIELD(ZoCpu, fsw),
      LIB_FIELD(ZoCpu, depth), LIB_FIELD(ZoCpu, stack_top), LIB_FIELD(ZoCpu, jit_flags),
      LIB_FIELD(ZoCpu, jit_parity), LIB_FIELD(ZoCpu, jit_aux), LIB_FIELD(ZoCpu, jit_chain),
      LIB_FIELD(ZoCpu, jit_cache), LIB_FIELD(ZoCpu, insn_count), LIB_FIELD(ZoCpu, watch),
      LIB_FIELD(RcApi, version), LIB_FIELD(RcApi, image_base), LIB_FIELD(RcApi, step), LIB_FIELD(RcApi, call),
      LIB_FIELD(RcApi, tail), LIB_FIELD(RcApi, bail), LIB_FIELD(RcApi, trace),
      LIB_FIELD(RcFunction, offset), LIB_FIELD(RcFunction, size), LIB_FIELD(RcFunction, hash),
      LIB_FIELD(RcFunction, fn), LIB_FIELD(RcFunction, slot),
  };
  // A map keeps one entry per name, so a field listed twice here shrinks the size and fails this
  // check. It also notices a row added on one side alone.
  ASSERT_EQ(rc_layout_count, lib.size());
  for (size_t i = 0; i < rc_layout_count; i++) {
    const RcLayoutField &f = rc_layout_fields[i];
    auto it = lib.find(f.name);
    // Must be fatal: the next lines dereference the iterator, which is undefined at end().
    ASSERT_NE(it, lib.end()) << f.name;
    EXPECT_EQ(f.offset, it->second.first) << f.name << " offset";
    EXPECT_EQ(f.size, it->second.second) << f.name << " size";
  }
  EXPECT_EQ(rc_layout_sizes[0], sizeof(ZoVec));
  EXPECT_EQ(rc_layout_sizes[1], sizeof(ZoCpu));
  EXPECT_EQ(rc_layout_sizes[2], sizeof(RcApi));
  EXPECT_EQ(rc_layout_sizes[3], sizeof(RcFunction));
}

TEST(RecompHeader, RegisterNumbersAndFlagBitsAreTheLibrarys) {
  // Compared by index with rc_layout_constants, so position 4 is RSP on both sides. This array's
  // length bounds the loop.
  const unsigned lib[] = {ZO_RAX, ZO_RCX, ZO_RDX, ZO_RBX, ZO_RSP, ZO_RBP, ZO_RSI, ZO_RDI,
                          F_CF, F_ZF, F_SF, F_OF, F_DF, F_ARITH};
  for (size_t i = 0; i < sizeof lib / sizeof *lib; i++) EXPECT_EQ(rc_layout_constants[i], lib[i]) << i;
}
