/* C twins of the bridge tests' guest functions, written the way generated code uses RcApi. */
#include <string.h>

#include "fixture_lib.h"

static const RcApi *rc;
static uint64_t guest[G_COUNT];
static void (*nested)(ZoCpu *cpu, uint64_t f);
static RcFunction table[64];
static size_t rows;
static RcFn slots[FX_COUNT];
uint64_t fixture_runs[FX_COUNT];

static void ret(ZoCpu *c) {
  uint64_t t;
  memcpy(&t, (const void *)c->r[ZO_RSP], 8);
  c->r[ZO_RSP] += 8;
  c->rip = t;
}

/* A call the way generated code makes it: through the callee's pointer when filled. */
static void call(ZoCpu *c, int fn, uint64_t target, uint64_t return_address) {
  if (slots[fn]) {
    c->r[ZO_RSP] -= 8;
    memcpy((void *)c->r[ZO_RSP], &return_address, 8);
    c->rip = target;
    slots[fn](c);
  } else {
    rc->call(c, target, return_address);
  }
}

static void f_add_one(ZoCpu *c) {
  fixture_runs[FX_ADD_ONE]++;
  c->r[ZO_RAX] = c->r[ZO_RDI] + 1;
  ret(c);
}

static void f_move_ebx(ZoCpu *c) {
  fixture_runs[FX_MOVE_EBX]++;
  c->r[ZO_RAX] = (uint32_t)c->r[ZO_RBX];
  ret(c);
}

/* The C form of a thread-pointer load reads the thread pointer itself. */
static void f_read_tp(ZoCpu *c) {
  fixture_runs[FX_READ_TP]++;
  c->r[ZO_RAX] = c->tcb;
  ret(c);
}

static void f_add_two(ZoCpu *c) {
  fixture_runs[FX_ADD_TWO]++;
  call(c, FX_ADD_ONE, guest[G_ADD_ONE], guest[G_ADD_TWO_RET1]);
  c->r[ZO_RDI] = c->r[ZO_RAX];
  call(c, FX_ADD_ONE, guest[G_ADD_ONE], guest[G_ADD_TWO_RET2]);
  ret(c);
}

static void f_call_stub(ZoCpu *c) {
  fixture_runs[FX_CALL_STUB]++;
  rc->call(c, guest[G_IMPORT_STUB], guest[G_CALL_STUB_RET]);
  ret(c);
}

static void f_tail_add_one(ZoCpu *c) {
  fixture_runs[FX_TAIL_ADD_ONE]++;
  c->rip = guest[G_ADD_ONE];
  rc->tail(c);
}

static void f_bail_half(ZoCpu *c) {
  fixture_runs[FX_BAIL_HALF]++;
  const uint64_t entry_rsp = c->r[ZO_RSP];
  c->r[ZO_RAX] = c->r[ZO_RDI] + 5;
  c->rip = guest[G_BAIL_REST];
  rc->bail(c, entry_rsp);
}

/* Steps rcl with the carry set, as generated code steps an instruction without a template. */
static void f_step_rcl(ZoCpu *c) {
  fixture_runs[FX_STEP_RCL]++;
  c->r[ZO_RAX] = c->r[ZO_RDI];
  c->flags |= F_CF;
  c->rip = guest[G_STEP_RCL_INSN];
  uint64_t next = rc->step(c);
  c->rip = next;
  ret(c);
}

static void f_step_ud2(ZoCpu *c) {
  fixture_runs[FX_STEP_UD2]++;
  c->rip = guest[G_STEP_UD2];
  rc->step(c);
}

static void f_lj_outer(ZoCpu *c) {
  fixture_runs[FX_LJ_OUTER]++;
  rc->call(c, guest[G_LJ_SETJMP_CALLER], guest[G_LJ_OUTER_RET]);
  c->r[ZO_RAX] = (uint32_t)(c->r[ZO_RAX] + 1);
  ret(c);
}

static void f_lj_middle(ZoCpu *c) {
  fixture_runs[FX_LJ_MIDDLE]++;
  rc->call(c, guest[G_LJ_JUMPER], guest[G_LJ_MIDDLE_RET]);
  ret(c);
}

/* The same through a host function that calls back into the guest (a nested guest call). */
static void f_lj_middle_nested(ZoCpu *c) {
  fixture_runs[FX_LJ_MIDDLE_NESTED]++;
  nested(c, guest[G_LJ_JUMPER]);
  ret(c);
}

static void f_deep_c(ZoCpu *c) {
  fixture_runs[FX_DEEP_C]++;
  rc->call(c, guest[G_DEEP_G], guest[G_DEEP_C_RET]);
  c->r[ZO_RAX] += 1;
  ret(c);
}

static const RcFn twins[FX_COUNT] = {
    f_add_one, f_move_ebx, f_read_tp, f_add_two, f_call_stub, f_tail_add_one, f_bail_half,
    f_step_rcl, f_step_ud2, f_lj_outer, f_lj_middle, f_lj_middle_nested, f_deep_c,
};

void fixture_set(const FixtureRow *r, size_t count, const uint64_t g[G_COUNT], void (*nested_call)(ZoCpu *, uint64_t)) {
  memcpy(guest, g, sizeof guest);
  nested = nested_call;
  rows = count < 64 ? count : 64;
  for (size_t i = 0; i < rows; i++) {
    RcFunction row = {r[i].offset, r[i].size, r[i].hash, twins[r[i].fn], r[i].with_slot ? &slots[r[i].fn] : NULL};
    table[i] = row;
  }
}

RcFn fixture_slot(int fn) { return slots[fn]; }

const RcFunction *zo_recomp_init(const RcApi *api, size_t *count) {
  rc = api;
  *count = rows;
  return table;
}
