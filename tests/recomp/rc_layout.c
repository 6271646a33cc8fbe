/* The layout of the records as recomp/rc.h declares them, for the test that compares it with
 * cpu/zocpu.h (a separate translation unit: the two headers declare the same names). */
#include "recomp/rc.h"

/* Expands to one initialiser: the name as text, such as "ZoCpu.rip", then offset and size. The
   null pointer stands inside sizeof, which does not evaluate it. */
#define RC_FIELD(type, field) {#type "." #field, offsetof(type, field), sizeof(((type *)0)->field)}

typedef struct RcLayoutField {
  const char *name;
  size_t offset, size;
} RcLayoutField;

/* The test finds rows by name, so their order is free, but a field added here needs its row in the
   test's map too, or the counts differ. */
const RcLayoutField rc_layout_fields[] = {
    RC_FIELD(ZoVec, b), RC_FIELD(ZoVec, q), RC_FIELD(ZoVec, fd),
    RC_FIELD(ZoCpu, r), RC_FIELD(ZoCpu, rip), RC_FIELD(ZoCpu, flags), RC_FIELD(ZoCpu, v),
    RC_FIELD(ZoCpu, mxcsr), RC_FIELD(ZoCpu, fs_base), RC_FIELD(ZoCpu, gs_base), RC_FIELD(ZoCpu, tcb),
    RC_FIELD(ZoCpu, st), RC_FIELD(ZoCpu, top), RC_FIELD(ZoCpu, fcw), RC_FIELD(ZoCpu, fsw),
    RC_FIELD(ZoCpu, depth), RC_FIELD(ZoCpu, stack_top), RC_FIELD(ZoCpu, jit_flags),
    RC_FIELD(ZoCpu, jit_parity), RC_FIELD(ZoCpu, jit_aux), RC_FIELD(ZoCpu, jit_chain),
    RC_FIELD(ZoCpu, jit_cache), RC_FIELD(ZoCpu, insn_count), RC_FIELD(ZoCpu, watch),
    RC_FIELD(RcApi, version), RC_FIELD(RcApi, image_base), RC_FIELD(RcApi, step), RC_FIELD(RcApi, call),
    RC_FIELD(RcApi, tail), RC_FIELD(RcApi, bail), RC_FIELD(RcApi, trace),
    RC_FIELD(RcFunction, offset), RC_FIELD(RcFunction, size), RC_FIELD(RcFunction, hash),
    RC_FIELD(RcFunction, fn), RC_FIELD(RcFunction, slot),
};
const size_t rc_layout_count = sizeof rc_layout_fields / sizeof rc_layout_fields[0];
/* Read by position: index 1 must stay ZoCpu. */
const size_t rc_layout_sizes[4] = {sizeof(ZoVec), sizeof(ZoCpu), sizeof(RcApi), sizeof(RcFunction)};
/* No count is exported for this array. The test walks it with the length of its own list, so both
   need the same entries in the same order. */
const unsigned rc_layout_constants[] = {RAX, RCX, RDX, RBX, RSP, RBP, RSI, RDI,
                                        F_CF, F_ZF, F_SF, F_OF, F_DF, F_ARITH};
