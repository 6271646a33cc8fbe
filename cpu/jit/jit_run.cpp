// The JIT's framework: switches and tables, the code buffer and its stubs, block translation,
// chaining, the per-thread indirect-branch cache, invalidation and the run loop. Only the buffer,
// the stubs and the run loop need an arm64 host; tables and translation build everywhere.
#include <Zydis/Zydis.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "jit/jit.h"
#include "jit/jit_align.h"
#include "jit/jit_records.h"
#include "interp.h"
#include "platform.h"

// Called from the stubs with the state stored in the ZoCpu; non-zero: leave translated code.
extern "C" int jit_native(ZoCpu *cpu, const void *fn);
// The fallback stub's profile note (only while ZO_JIT_PROFILE is on).
extern "C" void jit_fallback_noted(const ZoInsn *insn);
extern "C" int jit_recomp(ZoCpu *cpu, RcFn fn);

namespace zo {
using namespace a64;

JitSwitches jit_switches;
JitDeny jit_deny;
uint8_t cc_of[kMnemonics];
uint8_t cc_kind[kMnemonics];
JitStubs jit_stubs;
uint64_t jit_run_passes, jit_chain_patches;
JitLoopCounts jit_loop_counts;
uint64_t jit_interpreted[kMnemonics];
thread_local bool jit_paused;
uint8_t *code_base, *code_next;  // read lock-free by the fault functions (code_next: release stores)

namespace {

constexpr size_t kCodeBufferBytes = 0x8000000;
constexpr uint32_t kStagingWords = 1u << 16;       // far above the largest block of 64 records
constexpr uint32_t kScratchWords = 32768 / 4;      // zocpu_jit_translates' never-run area

int jit_state;  // 0 not decided, 1 on, 2 off (acquire/release)
int tables_ready;
uint8_t *code_end;
uint64_t scratch_pc;
uint64_t translated_blocks, fallback_insns;
uint32_t staging[kStagingWords];

void bump(uint64_t *counter) {
  __atomic_store_n(counter, __atomic_load_n(counter, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
}

void note_interpreted(const ZoInsn *insn) {
  if (jit_switches.profile) __atomic_fetch_add(&jit_interpreted[insn->mnemonic], 1, __ATOMIC_RELAXED);
}

// ---- switches and tables -----------------------------------------------------------------
bool first_is(const char *name, char c) {
  const char *v = getenv(name);
  return v && v[0] == c;
}
bool on_unless_other(const char *name) {
  const char *v = getenv(name);
  return !v || v[0] == '1';
}

void read_watch() {
  const char *v = getenv("ZO_JIT_WATCH");
  if (!v || !*v) return;
  char *end;
  jit_switches.watch = true;
  jit_switches.watch_address = strtoull(v, &end, 0);
  while (*end == ':' && jit_switches.watch_disp_count < 8)
    jit_switches.watch_disp[jit_switches.watch_disp_count++] = strtoull(end + 1, &end, 0);
  if (const char *l = getenv("ZO_JIT_WATCH_LOAD")) jit_switches.watch_load = strtoull(l, nullptr, 0);
}

void read_switches() {
  jit_switches.flags_abi = on_unless_other("ZO_JIT_FLAGS_ABI");
  jit_switches.stack_plain = first_is("ZO_JIT_STACK_PLAIN", '1');
  jit_switches.unordered = first_is("ZO_JIT_UNORDERED", '1');
  jit_switches.align_check = on_unless_other("ZO_JIT_ALIGN_CHECK");
  jit_switches.plain_push = on_unless_other("ZO_JIT_PLAIN_PUSH");
  jit_switches.fault_map = first_is("ZO_JIT_FAULT_MAP", '1');
  jit_switches.profile = first_is("ZO_JIT_PROFILE", '1');
  jit_switches.dump = getenv("ZO_JIT_DUMP");
  jit_switches.map = getenv("ZO_JIT_MAP");
  jit_switches.vec_plain = first_is("ZO_JIT_VEC_PLAIN", '1');
  read_watch();
}

void init_cc() {
  static const ZydisMnemonic order[3][16] = {
      {ZYDIS_MNEMONIC_JO, ZYDIS_MNEMONIC_JNO, ZYDIS_MNEMONIC_JB, ZYDIS_MNEMONIC_JNB, ZYDIS_MNEMONIC_JZ,
       ZYDIS_MNEMONIC_JNZ, ZYDIS_MNEMONIC_JBE, ZYDIS_MNEMONIC_JNBE, ZYDIS_MNEMONIC_JS, ZYDIS_MNEMONIC_JNS,
       ZYDIS_MNEMONIC_JP, ZYDIS_MNEMONIC_JNP, ZYDIS_MNEMONIC_JL, ZYDIS_MNEMONIC_JNL, ZYDIS_MNEMONIC_JLE,
       ZYDIS_MNEMONIC_JNLE},
      {ZYDIS_MNEMONIC_SETO, ZYDIS_MNEMONIC_SETNO, ZYDIS_MNEMONIC_SETB, ZYDIS_MNEMONIC_SETNB, ZYDIS_MNEMONIC_SETZ,
       ZYDIS_MNEMONIC_SETNZ, ZYDIS_MNEMONIC_SETBE, ZYDIS_MNEMONIC_SETNBE, ZYDIS_MNEMONIC_SETS, ZYDIS_MNEMONIC_SETNS,
       ZYDIS_MNEMONIC_SETP, ZYDIS_MNEMONIC_SETNP, ZYDIS_MNEMONIC_SETL, ZYDIS_MNEMONIC_SETNL, ZYDIS_MNEMONIC_SETLE,
       ZYDIS_MNEMONIC_SETNLE},
      {ZYDIS_MNEMONIC_CMOVO, ZYDIS_MNEMONIC_CMOVNO, ZYDIS_MNEMONIC_CMOVB, ZYDIS_MNEMONIC_CMOVNB,
       ZYDIS_MNEMONIC_CMOVZ, ZYDIS_MNEMONIC_CMOVNZ, ZYDIS_MNEMONIC_CMOVBE, ZYDIS_MNEMONIC_CMOVNBE,
       ZYDIS_MNEMONIC_CMOVS, ZYDIS_MNEMONIC_CMOVNS, ZYDIS_MNEMONIC_CMOVP, ZYDIS_MNEMONIC_CMOVNP,
       ZYDIS_MNEMONIC_CMOVL, ZYDIS_MNEMONIC_CMOVNL, ZYDIS_MNEMONIC_CMOVLE, ZYDIS_MNEMONIC_CMOVNLE}};
  memset(cc_of, 0xFF, sizeof cc_of);
  memset(cc_kind, 0, sizeof cc_kind);
  for (int k = 0; k < 3; k++)
    for (int c = 0; c < 16; c++) {
      cc_of[order[k][c]] = (uint8_t)c;
      cc_kind[order[k][c]] = (uint8_t)(k + 1);
    }
}

int mnemonic_named(const char *name) {
  for (int m = 1; m < kMnemonics; m++) {
    const char *s = ZydisMnemonicGetString((ZydisMnemonic)m);
    if (s && strcmp(s, name) == 0) return m;
  }
  return 0;
}

void deny_token(const char *t) {
  if (!strcmp(t, "vector")) jit_deny.vector = true;
  else if (!strcmp(t, "chain")) jit_deny.chain = true;
  else if (!strcmp(t, "mem")) jit_deny.mem = true;
  else if (!strcmp(t, "stack")) jit_deny.stack = true;
  else if (!strcmp(t, "icache")) jit_deny.icache = true;
  else if (t[0] == '@') {
    if (jit_deny.at_count < 64) jit_deny.at[jit_deny.at_count++] = strtoull(t + 1, nullptr, 16);
  } else {
    uint8_t kind = 1;
    const char *name = t;
    if (!strncmp(t, "m:", 2)) kind = 2, name = t + 2;
    else if (!strncmp(t, "r:", 2)) kind = 3, name = t + 2;
    int m = mnemonic_named(name);
    if (m) jit_deny.mnemonic[m] = kind;
    else printf("CPU: ZO_JIT_DENY: unknown mnemonic %s\n", name);
  }
}

void init_deny() {
  const char *v = getenv("ZO_JIT_DENY");
  if (!v || !*v) return;
  char copy[1024];
  strncpy(copy, v, sizeof copy - 1);
  copy[sizeof copy - 1] = 0;
  char *save = nullptr;
  for (char *t = strtok_r(copy, ", ", &save); t; t = strtok_r(nullptr, ", ", &save)) deny_token(t);
  printf("CPU: ZO_JIT_DENY=%s\n", v);
  fflush(stdout);
}

}  // namespace

void jit_init_tables() {
  if (__atomic_load_n(&tables_ready, __ATOMIC_ACQUIRE)) return;
  std::lock_guard<std::mutex> hold(jit_lock);
  if (tables_ready) return;
  read_switches();
  init_condition_tables();  // the fallback's handlers are chosen at translation
  init_cc();
  init_deny();
  __atomic_store_n(&tables_ready, 1, __ATOMIC_RELEASE);
}

void jit_prepare_offline(uint64_t pc) {
  jit_init_tables();
  jit_stubs = {pc, pc, pc, pc, pc, pc, pc, pc};
}

// ---- flags: RFLAGS <-> the JIT's three registers -----------------------------------------
namespace {

constexpr uint64_t kKeptFlags = 0xFFFF72A;

// Inlined: the fallback converts twice per interpreted instruction, and a call is an indirect
// return under emulation.
[[gnu::always_inline]] inline void x86_to_jit(ZoCpu *c) {
  uint64_t f = c->flags;
  c->jit_flags = ((f & kKeptFlags) | (f & F_CF) << 29 | (uint64_t)((f >> 6) & 1) << 30 |
                  (uint64_t)((f >> 7) & 1) << 31 | (uint64_t)((f >> 11) & 1) << 28) ^ (1ull << 29);
  c->jit_parity = (f & F_PF) ? 0 : 1;
  c->jit_aux = c->jit_parity | (f & F_AF);
}

[[gnu::always_inline]] inline void jit_to_x86(ZoCpu *c) {
  uint64_t j = c->jit_flags;
  uint64_t f = j & kKeptFlags;
  if (!((j >> 29) & 1)) f |= F_CF;
  if ((j >> 30) & 1) f |= F_ZF;
  if ((j >> 31) & 1) f |= F_SF;
  if ((j >> 28) & 1) f |= F_OF;
  // Parity by a 16-entry bit table: a population count is a vector sequence on arm64.
  unsigned low = (unsigned)c->jit_parity & 0xFF;
  low ^= low >> 4;
  if (!((0x6996u >> (low & 15)) & 1)) f |= F_PF;
  f |= (c->jit_parity ^ c->jit_aux) & F_AF;
  c->flags = f;
}

// ---- live flags ----------------------------------------------------------------------------
bool is_call_or_ret(const ZoInsn *i) { return i->mnemonic == ZYDIS_MNEMONIC_CALL || i->mnemonic == ZYDIS_MNEMONIC_RET; }

uint32_t flags_in(uint64_t address) {
  if (!zocpu_is_guest(address)) return F_ARITH;
  const ZoBlock *b = zocpu_block(address);
  if (!b->count) return F_ARITH;
  uint32_t result = 0, killed = 0;
  for (uint32_t i = 0; i < b->count; i++) {
    const ZoInsn *insn = &b->insns[i];
    result |= jit_flags_read(insn) & ~killed;
    killed |= jit_flags_killed(insn);
    if (killed == F_ARITH) return result;
    if (insn->ends) {
      if (is_call_or_ret(insn) && jit_switches.flags_abi) return result;
      return result | (F_ARITH & ~killed);
    }
  }
  return result | (F_ARITH & ~killed);
}

// The guest addresses a block continues at directly, its last instruction at last_address: a
// jump's target, a conditional jump's two ways, the next block after a block cut at its length.
int direct_successors(const ZoBlock *b, uint64_t last_address, uint64_t next[2]) {
  const ZoInsn *last = &b->insns[b->count - 1];
  bool direct = last->nops >= 1 && last->ops[0].kind == ZO_OP_IMM;
  int n = 0;
  if (cc_kind[last->mnemonic] == 1 && direct) {
    next[n++] = last_address + last->ops[0].value;
    next[n++] = last_address + last->length;
  } else if (last->mnemonic == ZYDIS_MNEMONIC_JMP && direct) {
    next[n++] = last_address + last->ops[0].value;
  } else if (!last->ends) {
    next[n++] = last_address + last->length;
  }
  return n;
}

uint32_t live_after_block(const ZoBlock *b, uint64_t last_address) {
  const ZoInsn *last = &b->insns[b->count - 1];
  if (last->ends && is_call_or_ret(last) && jit_switches.flags_abi) return 0;
  uint64_t next[2];
  int n = direct_successors(b, last_address, next);
  if (n == 0) return F_ARITH;  // an indirect transfer, a return: anything may follow
  uint32_t live = 0;
  for (int k = 0; k < n; k++) live |= flags_in(next[k]);
  return live;
}

// Whether an instruction-boundary hook may take over at address (then the block ends before it).
bool hooked(uint64_t address) {
  if (zocpu_record_armed && zocpu_record_target(address)) return true;
  if (zocpu_native_count && zocpu_native_at(address)) return true;
  if (zocpu_probe_count && zocpu_probe_at(address)) return true;
  if (zocpu_recomp_count && zocpu_recomp_at(address)) return true;
  return false;
}

}  // namespace

uint32_t jit_flags_read(const ZoInsn *insn) {
  switch (insn->mnemonic) {
    case 0: case ZYDIS_MNEMONIC_HLT: case ZYDIS_MNEMONIC_INT: case ZYDIS_MNEMONIC_INT1: case ZYDIS_MNEMONIC_INT3:
    case ZYDIS_MNEMONIC_LAHF: case ZYDIS_MNEMONIC_PUSHF: case ZYDIS_MNEMONIC_PUSHFD: case ZYDIS_MNEMONIC_PUSHFQ:
    case ZYDIS_MNEMONIC_SYSCALL: case ZYDIS_MNEMONIC_UD2:
      return F_ARITH;
    default:
      return insn->flags_read;
  }
}

uint32_t jit_flags_killed(const ZoInsn *insn) {
  switch (insn->mnemonic) {
    case ZYDIS_MNEMONIC_RCL: case ZYDIS_MNEMONIC_RCR: case ZYDIS_MNEMONIC_ROL: case ZYDIS_MNEMONIC_ROR:
    case ZYDIS_MNEMONIC_SAR: case ZYDIS_MNEMONIC_SHL: case ZYDIS_MNEMONIC_SHLD: case ZYDIS_MNEMONIC_SHR:
    case ZYDIS_MNEMONIC_SHRD: {
      // A count of zero leaves the flags alone: by a register it may be, by an immediate it can be.
      const ZoOperand *count = &insn->ops[insn->nops >= 3 ? 2 : 1];
      if (insn->nops < 2) return insn->flags_written;
      if (count->kind == ZO_OP_REG) return 0;
      if (count->kind == ZO_OP_IMM && (count->value & (insn->ops[0].size == 8 ? 63 : 31)) == 0) return 0;
      return insn->flags_written;
    }
    default:
      return insn->flags_written;
  }
}

namespace {

// ---- stubs (arm64 hosts) -------------------------------------------------------------------
void store_state(JitEmitter *e) {
  for (int k = 0; k < 8; k++) stp(e, G[2 * k], G[2 * k + 1], kCpuReg, kOffR + 16 * k);
  for (int i = 0; i < 16; i++) str_q(e, 16 + i, kCpuReg, kOffV + 32 * i);
  str(e, 3, kFlagsReg, kCpuReg, kOffJitFlags);
  str(e, 3, kParityReg, kCpuReg, kOffJitParity);
  str(e, 3, kAuxReg, kCpuReg, kOffJitAux);
}

void load_state(JitEmitter *e) {
  for (int k = 0; k < 8; k++) ldp(e, G[2 * k], G[2 * k + 1], kCpuReg, kOffR + 16 * k);
  for (int i = 0; i < 16; i++) ldr_q(e, 16 + i, kCpuReg, kOffV + 32 * i);
  ldr(e, 3, kFlagsReg, kCpuReg, kOffJitFlags);
  ldr(e, 3, kParityReg, kCpuReg, kOffJitParity);
  ldr(e, 3, kAuxReg, kCpuReg, kOffJitAux);
}

void restore_and_return(JitEmitter *e) {
  for (int k = 0; k < 5; k++) ldp(e, 19 + 2 * k, 20 + 2 * k, SP, 16 + 16 * k);
  ldp(e, FP, LR, SP, 96, POST);
  ret(e);
}

// A call out of translated code into C: state stored, cpu and x17 as arguments, state reloaded.
void glue_stub(JitEmitter *e, const void *fn) {
  store_state(e);
  str(e, 3, 16, kCpuReg, kOffRip);
  stp(e, FP, LR, SP, -16, PRE);
  mov(e, true, 0, kCpuReg);
  mov(e, true, 1, 17);
  a64_mov_imm(e, 16, (uint64_t)fn);
  blr(e, 16);
  ldp(e, FP, LR, SP, 16, POST);
  load_state(e);
  ret(e);
}

// The flags of the guest RFLAGS image from x8/x7/x6 into ZoCpu.flags, as jit_to_x86 does.
void emit_flags_to_x86(JitEmitter *e) {
  a64_mov_imm(e, 1, kKeptFlags);
  and_(e, true, 0, kFlagsReg, 1);
  ubfx(e, true, 2, kFlagsReg, 29, 1);
  eor_imm(e, true, 2, 2, 1);
  orr(e, true, 0, 0, 2);  // CF = NOT bit 29
  ubfx(e, true, 2, kFlagsReg, 30, 1);
  orr(e, true, 0, 0, 2, LSL, 6);  // ZF
  ubfx(e, true, 2, kFlagsReg, 31, 1);
  orr(e, true, 0, 0, 2, LSL, 7);  // SF
  ubfx(e, true, 2, kFlagsReg, 28, 1);
  orr(e, true, 0, 0, 2, LSL, 11);  // OF
  and_imm(e, false, 2, kParityReg, 0xFF);
  eor(e, false, 2, 2, 2, LSR, 4);
  and_imm(e, false, 2, 2, 15);
  movz(e, false, 3, 0x6996);
  lsrv(e, false, 3, 3, 2);
  eor_imm(e, false, 3, 3, 1);
  and_imm(e, false, 3, 3, 1);
  orr(e, true, 0, 0, 3, LSL, 2);  // PF: the low byte of x7 has even parity
  eor(e, true, 2, kParityReg, kAuxReg);
  and_imm(e, true, 2, 2, F_AF);
  orr(e, true, 0, 0, 2);  // AF
  str(e, 3, 0, kCpuReg, kOffFlags);
}

// ZoCpu.flags into x8/x7/x6 and their ZoCpu mirrors, as x86_to_jit does.
void emit_flags_from_x86(JitEmitter *e) {
  ldr(e, 3, 0, kCpuReg, kOffFlags);
  a64_mov_imm(e, 1, kKeptFlags);
  and_(e, true, kFlagsReg, 0, 1);
  ubfx(e, true, 2, 0, 0, 1);
  eor_imm(e, true, 2, 2, 1);
  bfi(e, true, kFlagsReg, 2, 29, 1);  // NOT CF
  ubfx(e, true, 2, 0, 6, 1);
  bfi(e, true, kFlagsReg, 2, 30, 1);
  ubfx(e, true, 2, 0, 7, 1);
  bfi(e, true, kFlagsReg, 2, 31, 1);
  ubfx(e, true, 2, 0, 11, 1);
  bfi(e, true, kFlagsReg, 2, 28, 1);
  ubfx(e, true, kParityReg, 0, 2, 1);
  eor_imm(e, true, kParityReg, kParityReg, 1);  // 1 - PF
  and_imm(e, true, 2, 0, F_AF);
  orr(e, true, kAuxReg, kParityReg, 2);
  str(e, 3, kFlagsReg, kCpuReg, kOffJitFlags);
  str(e, 3, kParityReg, kCpuReg, kOffJitParity);
  str(e, 3, kAuxReg, kCpuReg, kOffJitAux);
}

// The fallback: the interpreter's handler for the instruction's form (chosen at translation, in
// x0) called straight from the stub, the flag conversions and the counting done here, so that an
// interpreted instruction costs one call and one return (each return is an indirect branch, the
// dearest instruction under emulation). Hooks end blocks, so the handler needs no hook checks.
// x19-x22 are free once the state is stored and survive the call: the record, the guest address,
// the next address, the handler. Without convert_flags, ZoCpu.flags is neither written before nor
// read after the call: x8/x7/x6 come back as they were.
void emit_fallback_stub(JitEmitter *e, bool convert_flags) {
  store_state(e);
  str(e, 3, 16, kCpuReg, kOffRip);
  stp(e, FP, LR, SP, -16, PRE);
  mov(e, true, 19, 17);
  mov(e, true, 20, 16);
  mov(e, true, 22, 0);
  if (convert_flags) emit_flags_to_x86(e);
  mov(e, true, 0, kCpuReg);
  mov(e, true, 1, 19);
  blr(e, 22);
  mov(e, true, 21, 0);
  if (convert_flags) emit_flags_from_x86(e);
  // fallback_insns += 1 (a load and a store, as every counter here)
  a64_mov_imm(e, 1, (uint64_t)&fallback_insns);
  ldr(e, 3, 2, 1, 0);
  add_imm(e, true, 2, 2, 1);
  str(e, 3, 2, 1, 0);
  a64_mov_imm(e, 1, (uint64_t)&jit_switches.profile);
  ldr(e, 0, 1, 1, 0);
  uint32_t no_profile = e->cursor;
  emit_word(e, 0);  // cbz w1 over the profile call, patched below
  mov(e, true, 0, 19);
  a64_mov_imm(e, 16, (uint64_t)jit_fallback_noted);
  blr(e, 16);
  patch_word(e, no_profile, cb_word(false, false, 1, (int64_t)e->cursor - no_profile));
  // The instruction went elsewhere: the run loop goes on from next.
  ldr(e, 0, 1, 19, offsetof(ZoInsn, length));
  add(e, true, 1, 20, 1);
  cmp(e, true, 21, 1);
  b_cond(e, EQ, jit_here(e) + 16);
  str(e, 3, 21, kCpuReg, kOffRip);
  ldp(e, FP, LR, SP, 16, POST);
  b(e, jit_stubs.exit_restore);
  ldp(e, FP, LR, SP, 16, POST);
  load_state(e);
  ret(e);
}

void emit_stubs(JitEmitter *e) {
  jit_stubs.enter = jit_here(e);
  stp(e, FP, LR, SP, -96, PRE);
  for (int k = 0; k < 5; k++) stp(e, 19 + 2 * k, 20 + 2 * k, SP, 16 + 16 * k);
  mov_sp(e, FP, SP);
  mov(e, true, kCpuReg, 0);
  load_state(e);
  br(e, 1);

  jit_stubs.exit = jit_here(e);
  store_state(e);
  jit_stubs.exit_restore = jit_here(e);
  restore_and_return(e);

  // An empty cache entry leads here: the target goes back to the run loop.
  jit_stubs.miss = jit_here(e);
  str(e, 3, 16, kCpuReg, kOffRip);
  b(e, jit_stubs.exit);

  jit_stubs.fallback = jit_here(e);
  emit_fallback_stub(e, true);
  jit_stubs.native = jit_here(e);
  glue_stub(e, (const void *)jit_native);
  jit_stubs.recomp = jit_here(e);
  glue_stub(e, (const void *)jit_recomp);
  jit_stubs.fallback_flagless = jit_here(e);
  emit_fallback_stub(e, false);
}

bool jit_start() {
  if (first_is("ZO_JIT", '0')) return false;
  if (!kHostHasJit) return false;
  code_base = (uint8_t *)code_buffer_map(kCodeBufferBytes);
  if (!code_base) return false;
  code_end = code_base + kCodeBufferBytes;
  JitEmitter e;
  jit_emitter_init(&e, staging, kStagingWords, (uint64_t)code_base);
  emit_stubs(&e);
  code_buffer_write(code_base, staging, 4ull * e.cursor);
  scratch_pc = (uint64_t)code_base + 4ull * e.cursor;
  __atomic_store_n(&code_next, code_base + 4ull * e.cursor + 4ull * kScratchWords, __ATOMIC_RELEASE);
  return true;
}

bool jit_on() {
  int s = __atomic_load_n(&jit_state, __ATOMIC_ACQUIRE);
  if (__builtin_expect(s != 0, 1)) return s == 1;
  std::lock_guard<std::mutex> hold(jit_lock);
  if (jit_state == 0) {
    bool on = jit_start();
    puts(on ? "CPU: guest code translated to arm64 (JIT; ZO_JIT=0: interpreter)" : "CPU: JIT off; guest code is interpreted");
    fflush(stdout);
    __atomic_store_n(&jit_state, on ? 1 : 2, __ATOMIC_RELEASE);
  }
  return jit_state == 1;
}

// ---- block translation -------------------------------------------------------------------
[[noreturn]] void buffer_full() {
  fputs("STOP: zocpu JIT: code buffer full\n", stderr);
  abort();
}

// What translation knows of a block before emitting it.
struct BlockPlan {
  uint32_t n;
  uint64_t addr[ZO_BLOCK_MAX_INSNS];
  bool stop_before[ZO_BLOCK_MAX_INSNS];  // a hook takes over there: the block ends before it
  uint32_t live[ZO_BLOCK_MAX_INSNS];     // flags live after each instruction
};

void plan_block(const ZoBlock *block, BlockPlan *p) {
  uint32_t n = p->n = block->count;
  uint64_t a = block->start;
  for (uint32_t i = 0; i < n; i++) {
    p->addr[i] = a;
    a += block->insns[i].length;
    p->stop_before[i] = i > 0 && hooked(p->addr[i]);
  }
  // A hook's step may read every flag.
  uint32_t after = live_after_block(block, p->addr[n - 1]);
  for (uint32_t i = n; i-- > 0;) {
    p->live[i] = after;
    const ZoInsn *insn = &block->insns[i];
    after = p->stop_before[i] ? F_ARITH : (after & ~jit_flags_killed(insn)) | jit_flags_read(insn);
  }
}

// The interpreter's step of the instruction at e->guest, its code noted in spans.
void fallback_with_span(JitEmitter *e, const ZoInsn *insn, uint32_t live, JitSpanList *spans) {
  uint32_t at = e->cursor;
  emit_fallback_call(e, insn, live);
  jit_span_add(spans, jit_address_of(e, at), jit_here(e), e->guest);
}

// The block's instructions and its final exit, each instruction's code noted in spans. False when
// the first instruction is left to the interpreter and ends the block (then the block gets no
// code). With a guard, accesses through the registers it tested carry no test of their own.
bool emit_body(JitEmitter *e, const ZoBlock *block, const BlockPlan &p, const JitEntryGuard *guard,
               JitSpanList *spans) {
  e->flags_pending = 0;
  for (uint32_t i = 0; i < p.n; i++) {
    const ZoInsn *insn = &block->insns[i];
    e->guest = p.addr[i];
    if (p.stop_before[i]) {
      flush_flags(e);
      exit_to(e, p.addr[i]);
      return true;
    }
    for (int r = 0; r < 16; r++) e->aligned[r] = guard && (guard->unwritten[i] >> r & 1) ? guard->mask[r] : 0;
    uint32_t cursor = e->cursor, slow = e->slow_count;
    uint8_t pending = e->flags_pending, pending_result = e->flags_pending_result;
    uint32_t pending_live = e->flags_pending_live;
    int ok = 1;
    int ends = translate_insn(e, insn, p.live[i], &ok);
    if (ok) {
      dump_insn(insn, p.addr[i]);
      jit_span_add(spans, jit_address_of(e, cursor), jit_here(e), p.addr[i]);
      if (ends) return true;
      continue;
    }
    e->cursor = cursor;
    e->slow_count = slow;
    e->flags_pending = pending;  // as before the discarded code
    e->flags_pending_result = pending_result;
    e->flags_pending_live = pending_live;
    flush_flags(e);
    if (insn->ends) {
      if (i == 0) return false;
      // Past the end of guest code (the decoder's undecodable last record) the run loop would
      // take the address for a host function: the interpreter steps it here instead (and stops).
      if (!zocpu_is_guest(p.addr[i])) fallback_with_span(e, insn, p.live[i], spans);
      exit_to(e, p.addr[i]);
      return true;
    }
    fallback_with_span(e, insn, p.live[i], spans);
  }
  e->guest = p.addr[p.n - 1];
  flush_flags(e);
  exit_to(e, p.addr[p.n - 1] + block->insns[p.n - 1].length);
  return true;
}

// The entry test: each guarded register is tested, and any misaligned one branches to the copy
// of the block whose accesses test themselves. Returns the branches to patch.
uint32_t emit_entry_guard(JitEmitter *e, const JitEntryGuard &guard, uint32_t *branches) {
  uint32_t count = 0;
  for (int r = 0; r < 16; r++) {
    if (!guard.mask[r]) continue;
    tst_imm(e, true, G[r], guard.mask[r]);
    branches[count++] = e->cursor;
    emit_word(e, bcond_word(0, NE));
  }
  return count;
}

// Under jit_lock. Returns the block's code, or null (then no_jit is set).
void *translate_locked(ZoBlock *block) {
  void *done = __atomic_load_n(&block->code, __ATOMIC_ACQUIRE);
  if (done || block->no_jit) return done;
  if (block->count == 0 || hooked(block->start)) {
    block->no_jit = 1;
    return nullptr;
  }
  static BlockPlan plan;  // under jit_lock
  static JitEntryGuard guard;
  plan_block(block, &plan);
  plan_entry_guard(block, plan.addr, plan.n, &guard);
  uint32_t room = (uint32_t)((code_end - code_next) / 4);
  JitEmitter e;
  jit_emitter_init(&e, staging, room < kStagingWords ? room : kStagingWords, (uint64_t)code_next);
  // The exit that invalidation redirects the entry word to.
  movz(&e, true, 16, (uint32_t)(block->start & 0xFFFF));
  for (int s = 16; s < 64; s += 16) movk(&e, true, 16, (uint32_t)(block->start >> s) & 0xFFFF, s);
  str(&e, 3, 16, kCpuReg, kOffRip);
  b(&e, jit_stubs.exit);
  uint32_t entry = e.cursor;
  nop(&e);  // the patchable entry word
  JitSpanList spans;
  jit_spans_begin(&spans);
  uint32_t branches[16], guarded = guard.any() ? emit_entry_guard(&e, guard, branches) : 0;
  if (!emit_body(&e, block, plan, guarded ? &guard : nullptr, &spans)) {
    jit_spans_discard(&spans);
    block->no_jit = 1;
    return nullptr;
  }
  if (guarded) {
    for (uint32_t k = 0; k < guarded; k++)
      patch_word(&e, branches[k], bcond_word((int64_t)e.cursor - branches[k], NE));
    emit_body(&e, block, plan, nullptr, &spans);
  }
  // Slow paths are three words each, in the order they were recorded.
  for (uint32_t k = 0; k < e.slow_count; k++) {
    uint64_t at = jit_here(&e) + 12ull * k;
    jit_span_add(&spans, at, at + 12, e.slow[k].guest);
  }
  emit_slow_paths(&e);
  if (jit_overflowed(&e)) {
    if (room <= kStagingWords) buffer_full();
    jit_spans_discard(&spans);
    block->no_jit = 1;  // cannot happen: a block of 64 records fits the staging area many times
    return nullptr;
  }
  code_buffer_write(code_next, staging, 4ull * e.cursor);
  void *code = code_next + 4ull * entry;
  __atomic_store_n(&code_next, code_next + 4ull * e.cursor, __ATOMIC_RELEASE);
  bump(&translated_blocks);
  jit_publish_range(block, (uint64_t)code, (uint64_t)code_next, &spans);
  map_block((uint64_t)code, (uint64_t)code_next, block->start);
  __atomic_store_n(&block->code, code, __ATOMIC_SEQ_CST);
  return code;
}

// The blocks a block continues at directly that are guest code (translation ahead follows them).
int guest_successors(const ZoBlock *block, uint64_t next[2]) {
  if (block->count == 0) return 0;
  uint64_t last = block->start;
  for (uint32_t i = 0; i + 1 < block->count; i++) last += block->insns[i].length;
  int kept = 0;
  for (int k = 0, n = direct_successors(block, last, next); k < n; k++)
    if (zocpu_is_guest(next[k])) next[kept++] = next[k];
  return kept;
}

constexpr int kCycleBlocks = 4;

// A path of at most kCycleBlocks blocks from at back to start (the blocks on it, start excluded).
bool cycle_to(uint64_t start, uint64_t at, int left, std::vector<uint64_t> *path) {
  if (left == 0) return false;
  uint64_t next[2];
  int n = guest_successors(zocpu_block(at), next);
  for (int k = 0; k < n; k++)
    if (next[k] == start) return true;
  for (int k = 0; k < n; k++) {
    if (std::find(path->begin(), path->end(), next[k]) != path->end()) continue;
    path->push_back(next[k]);
    if (cycle_to(start, next[k], left - 1, path)) return true;
    path->pop_back();
  }
  return false;
}

// The other blocks of a small loop through this one, translated first and in the loop's order.
void translate_loop_of(const ZoBlock *block) {
  std::vector<uint64_t> path;
  if (!cycle_to(block->start, block->start, kCycleBlocks, &path)) return;
  for (uint64_t a : path) {
    ZoBlock *b = zocpu_block(a);
    if (!__atomic_load_n(&b->code, __ATOMIC_ACQUIRE) && !b->no_jit) translate_locked(b);
  }
}

// A block's successors, translated right after it so that the blocks of a loop lie together in the
// buffer (under emulation a branch within one 4 KiB page is chained directly).
void translate_successors(const ZoBlock *block, int depth) {
  if (depth == 0) return;
  uint64_t next[2];
  for (int k = 0, n = guest_successors(block, next); k < n; k++) {
    ZoBlock *b = zocpu_block(next[k]);
    if (__atomic_load_n(&b->code, __ATOMIC_ACQUIRE) || b->no_jit) continue;
    if (!translate_locked(b)) continue;
    translate_loop_of(b);
    translate_successors(b, depth - 1);
  }
}

constexpr int kAheadLevels = 2;
constexpr uint64_t kPageBytes = 4096, kPageRoomBytes = 1024;

// A block translated with its successors starts a new page when little of the current one is left.
void start_on_roomy_page() {
  uint64_t next = (uint64_t)code_next, left = kPageBytes - (next & (kPageBytes - 1));
  if (left < kPageRoomBytes && next + left < (uint64_t)code_end)
    __atomic_store_n(&code_next, code_next + left, __ATOMIC_RELEASE);
}

void *translate(ZoBlock *block) {
  std::lock_guard<std::mutex> hold(jit_lock);
  if (!__atomic_load_n(&block->code, __ATOMIC_ACQUIRE) && !block->no_jit) start_on_roomy_page();
  void *code = translate_locked(block);
  if (code) {
    translate_loop_of(block);
    translate_successors(block, kAheadLevels);
  }
  return code;
}

// A chain word is an exit's slot (b .+4), replaced by a branch to the code, or a b.cond whose target
// is that slot: the b.cond then branches to the code itself when it reaches (the slot otherwise).
void patch_chain(void *chain_word, void *code) {
  std::lock_guard<std::mutex> hold(jit_lock);
  auto *slot = (uint8_t *)chain_word;
  uint32_t word;
  memcpy(&word, slot, 4);
  if ((word & 0xFF000010u) == 0x54000000u) {
    int64_t distance = (int64_t)((uint64_t)code - (uint64_t)slot);
    if (distance >= -(1ll << 20) && distance < (1ll << 20)) {
      word = bcond_word(distance / 4, (Cond)(word & 0xF));
      code_buffer_write(slot, &word, 4);
      bump(&jit_chain_patches);
      return;
    }
    slot += 4 * (int64_t)((int32_t)(word << 8) >> 13);  // imm19: the exit's own slot
  }
  int64_t distance = (int64_t)((uint64_t)code - (uint64_t)slot);
  if (distance < -(1ll << 27) || distance >= (1ll << 27)) return;
  word = b_word(distance / 4);
  code_buffer_write(slot, &word, 4);
  bump(&jit_chain_patches);
}

JitCacheEntry *new_cache() {
  auto *c = (JitCacheEntry *)malloc(sizeof(JitCacheEntry) * kJitCacheEntries);
  if (!c) abort();
  // Empty entries lead to the miss path, so no target (address 0 included) matches a null host address.
  for (uint32_t i = 0; i < kJitCacheEntries; i++) c[i] = {0, jit_stubs.miss};
  return c;
}

// Hooks are compiled into blocks (a block ends before one); when bindings, probes, recompiled
// functions or the recorder change, every translation is dropped and made afresh.
uint64_t hooks_seen;
void retranslate_if_hooks_changed() {
  uint64_t now = (uint64_t)zocpu_native_count | (uint64_t)zocpu_probe_count << 24 |
                 (uint64_t)zocpu_recomp_count << 40 | (uint64_t)(zocpu_record_armed != 0) << 63;
  if (__atomic_load_n(&hooks_seen, __ATOMIC_ACQUIRE) == now) return;
  __atomic_store_n(&hooks_seen, now, __ATOMIC_RELEASE);
  if (__atomic_load_n(&translated_blocks, __ATOMIC_RELAXED)) zocpu_invalidate(0, ~0ull);
}

using EnterFn = void (*)(ZoCpu *, void *);

void run_translated(ZoCpu *cpu, uint64_t stop) {
  EnterFn enter = (EnterFn)jit_stubs.enter;
  bool left_code = false;  // the previous pass ran translated code
  while (cpu->rip != stop) {
    uint64_t rip = cpu->rip;
    if (left_code) bump(cpu->jit_chain ? &jit_loop_counts.direct : &jit_loop_counts.other);
    left_code = false;
    if (rip == ZO_GUARD_MARKER) {
      cpu->jit_chain = nullptr;
      jit_to_x86(cpu);
      zocpu_guard_return(cpu);
      x86_to_jit(cpu);
    } else if (zocpu_is_guest(rip)) {
      ZoBlock *block = zocpu_block(rip);
      void *code = __atomic_load_n(&block->code, __ATOMIC_ACQUIRE);
      if (!code && !block->no_jit) code = translate(block);
      if (code) {
        if (cpu->jit_chain && !jit_deny.chain) patch_chain(cpu->jit_chain, code);
        ((JitCacheEntry *)cpu->jit_cache)[(rip >> 2) & (kJitCacheEntries - 1)] = {rip, (uint64_t)code};
        cpu->jit_chain = nullptr;
        bump(&jit_run_passes);
        enter(cpu, code);
        left_code = true;
      } else {
        cpu->jit_chain = nullptr;
        jit_to_x86(cpu);
        cpu->rip = zocpu_step(cpu, &block->insns[0]);
        x86_to_jit(cpu);
        bump(&jit_loop_counts.stepped);
        profile_note(&block->insns[0]);
        note_interpreted(&block->insns[0]);
      }
    } else {
      // A host function, or an address that is neither (the host call stops on those).
      cpu->jit_chain = nullptr;
      jit_to_x86(cpu);
      if (zocpu_return_hook) zocpu_return_hook(cpu);
      zocpu_call_host_at_rip(cpu);
      x86_to_jit(cpu);
      bump(&jit_loop_counts.host);
    }
  }
}

}  // namespace

}  // namespace zo

using namespace zo;

extern "C" {

void jit_fallback_noted(const ZoInsn *insn) {
  profile_note(insn);
  note_interpreted(insn);
}

int jit_native(ZoCpu *cpu, const void *fn) {
  jit_to_x86(cpu);
  zocpu_call_native(cpu, fn);
  x86_to_jit(cpu);
  return 0;
}

int jit_recomp(ZoCpu *cpu, RcFn fn) {
  jit_to_x86(cpu);
  if (zocpu_recomp_thread_ok()) {
    static thread_local uint32_t pending;
    if (++pending == 4096) {
      __atomic_fetch_add(&zocpu_recomp_calls, 4096, __ATOMIC_RELAXED);
      pending = 0;
    }
    fn(cpu);
  } else {
    constexpr uint64_t kStop = 0x700000000D00ull;
    uint64_t rsp = cpu->r[ZO_RSP];
    uint64_t back = zo_load(rsp, 8);
    zo_store(rsp, 8, kStop);
    zocpu_run(cpu, kStop);
    cpu->rip = back;
  }
  x86_to_jit(cpu);
  return 0;
}

int zocpu_jit_run(ZoCpu *cpu, uint64_t stop) {
  if (!kHostHasJit || jit_paused || !jit_on()) return 0;
  // Translated blocks run to their end: a stop inside guest code is for the interpreter.
  if (zocpu_is_guest(stop)) return 0;
  jit_init_tables();
  retranslate_if_hooks_changed();
  if (!cpu->jit_cache) cpu->jit_cache = new_cache();
  x86_to_jit(cpu);
  cpu->jit_chain = nullptr;
  run_translated(cpu, stop);
  jit_to_x86(cpu);
  return 1;
}

int zocpu_jit_pause(int paused) {
  jit_paused = paused != 0;
  if (paused) return __atomic_load_n(&jit_state, __ATOMIC_ACQUIRE) == 1;  // leaves an undecided JIT alone
  return kHostHasJit && jit_on();
}

void zocpu_jit_stats(uint64_t *blocks, uint64_t *fallbacks) {
  if (blocks) *blocks = __atomic_load_n(&translated_blocks, __ATOMIC_RELAXED);
  if (fallbacks) *fallbacks = __atomic_load_n(&fallback_insns, __ATOMIC_RELAXED);
}

int zocpu_jit_translates(const ZoInsn *insn, uint64_t address) {
  if (!kHostHasJit || !jit_on()) return 0;
  jit_init_tables();
  std::lock_guard<std::mutex> hold(jit_lock);
  JitEmitter e;
  jit_emitter_init(&e, staging, kScratchWords, scratch_pc);
  e.guest = address;
  int ok = 1;
  translate_insn(&e, insn, F_CF, &ok);
  return ok;
}

}  // extern "C"
