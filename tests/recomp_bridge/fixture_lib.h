/* A hand-written stand-in for a recompiled library: C twins of the guest functions in
 * tests/guest/recomp_bridge.S, with a table the test fills before the bridge loads it. */
#ifndef RECOMP_FIXTURE_LIB_H
#define RECOMP_FIXTURE_LIB_H
#include <stddef.h>
#include <stdint.h>

#include "zocpu.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The C twins. */
enum {
  FX_ADD_ONE, FX_MOVE_EBX, FX_READ_TP, FX_ADD_TWO, FX_CALL_STUB, FX_TAIL_ADD_ONE, FX_BAIL_HALF,
  FX_STEP_RCL, FX_STEP_UD2, FX_LJ_OUTER, FX_LJ_MIDDLE, FX_LJ_MIDDLE_NESTED, FX_DEEP_C, FX_COUNT
};

/* Guest addresses the twins call, jump to or push as return addresses. */
enum {
  G_ADD_ONE, G_ADD_TWO_RET1, G_ADD_TWO_RET2, G_IMPORT_STUB, G_CALL_STUB_RET, G_BAIL_REST,
  G_STEP_RCL_INSN, G_STEP_UD2, G_LJ_SETJMP_CALLER, G_LJ_OUTER_RET, G_LJ_JUMPER, G_LJ_MIDDLE_RET,
  G_DEEP_G, G_DEEP_C_RET, G_COUNT
};

typedef struct FixtureRow {
  uint64_t offset, size, hash;
  int fn;        /* FX_... */
  int with_slot; /* the row carries the twin's direct-call pointer */
} FixtureRow;

typedef void (*FixtureSetFn)(const FixtureRow *rows, size_t count, const uint64_t guest[G_COUNT],
                             void (*nested_call)(ZoCpu *cpu, uint64_t f));

#ifdef __cplusplus
}
#endif
#endif
