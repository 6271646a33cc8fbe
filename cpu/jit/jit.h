// Internal interface of the arm64 JIT: register roles, switches, stubs and the pieces the block
// driver (jit_run.cpp) and the instruction translation (jit_int.cpp) share.
#pragma once
#include <Zydis/Zydis.h>
#include <stddef.h>

#include <mutex>

#include "jit/a64.h"
#include "zocpu.h"

namespace zo {

constexpr int kMnemonics = ZYDIS_MNEMONIC_MAX_VALUE + 1;

// Host register of each guest register, in guest order.
constexpr int G[16] = {19, 20, 21, 22, 23, 24, 25, 26, 9, 10, 11, 12, 13, 14, 15, 27};
constexpr int kCpuReg = 28, kFlagsReg = 8, kParityReg = 7, kAuxReg = 6;

// ZoCpu offsets that generated code uses, each checked against the encoding that carries it.
constexpr uint32_t kOffR = offsetof(ZoCpu, r);
constexpr uint32_t kOffRip = offsetof(ZoCpu, rip);
constexpr uint32_t kOffFlags = offsetof(ZoCpu, flags);
constexpr uint32_t kOffV = offsetof(ZoCpu, v);
constexpr uint32_t kOffFsBase = offsetof(ZoCpu, fs_base);
constexpr uint32_t kOffGsBase = offsetof(ZoCpu, gs_base);
constexpr uint32_t kOffJitFlags = offsetof(ZoCpu, jit_flags);
constexpr uint32_t kOffJitParity = offsetof(ZoCpu, jit_parity);
constexpr uint32_t kOffJitAux = offsetof(ZoCpu, jit_aux);
constexpr uint32_t kOffJitChain = offsetof(ZoCpu, jit_chain);
constexpr uint32_t kOffJitCache = offsetof(ZoCpu, jit_cache);
constexpr uint32_t kOffWatch = offsetof(ZoCpu, watch);
static_assert(kOffR % 8 == 0 && kOffR + 120 <= 504, "ZoCpu.r: ldp/stp of register pairs");
static_assert(kOffV % 16 == 0 && (kOffV + 15 * 32) / 16 < 4096, "ZoCpu.v: ldr/str q");
constexpr bool fits_ldr_x(uint32_t off) { return off % 8 == 0 && off / 8 < 4096; }
static_assert(fits_ldr_x(kOffRip) && fits_ldr_x(kOffFlags) && fits_ldr_x(kOffFsBase) && fits_ldr_x(kOffGsBase) &&
                  fits_ldr_x(kOffJitFlags) && fits_ldr_x(kOffJitParity) && fits_ldr_x(kOffJitAux) &&
                  fits_ldr_x(kOffJitChain) && fits_ldr_x(kOffJitCache) && fits_ldr_x(kOffWatch),
              "ZoCpu fields: ldr/str x with a scaled offset");

// The per-thread indirect-branch cache.
struct JitCacheEntry {
  uint64_t guest;
  uint64_t host;
};
constexpr uint32_t kJitCacheEntries = 16384;
static_assert(sizeof(JitCacheEntry) == 16, "cache entries are indexed by << 4");

// Switches, read once per process.
struct JitSwitches {
  bool flags_abi = true;     // ZO_JIT_FLAGS_ABI
  bool stack_plain = false;  // ZO_JIT_STACK_PLAIN
  bool unordered = false;    // ZO_JIT_UNORDERED
  bool align_check = true;   // ZO_JIT_ALIGN_CHECK
  bool plain_push = true;    // ZO_JIT_PLAIN_PUSH
  bool fault_map = false;    // ZO_JIT_FAULT_MAP
  bool profile = false;      // ZO_JIT_PROFILE
  const char *dump = nullptr, *map = nullptr;  // ZO_JIT_DUMP, ZO_JIT_MAP
  bool vec_plain = false;    // ZO_JIT_VEC_PLAIN
  bool watch = false;        // ZO_JIT_WATCH
  uint64_t watch_address = 0;
  uint64_t watch_disp[8] = {};
  int watch_disp_count = 0;
  uint64_t watch_load = 0;   // ZO_JIT_WATCH_LOAD (0: none)
};
extern JitSwitches jit_switches;

// Deny state (ZO_JIT_DENY).
struct JitDeny {
  uint8_t mnemonic[kMnemonics];  // 0 translate, 1 never, 2 not with memory, 3 not without
  bool vector, chain, mem, stack, icache;
  uint64_t at[64];
  int at_count;
};
extern JitDeny jit_deny;

// Condition number (0-15) and kind (1 jcc, 2 setcc, 3 cmovcc) per mnemonic; 0xFF / 0 otherwise.
extern uint8_t cc_of[kMnemonics];
extern uint8_t cc_kind[kMnemonics];

// Host addresses of the fixed code every block branches to.
// fallback_flagless is the fallback without the flag conversions, for an instruction that reads no
// flags and whose written flags are dead.
struct JitStubs {
  uint64_t enter, exit, exit_restore, miss, fallback, native, recomp, fallback_flagless;
};
extern JitStubs jit_stubs;

// Fills the condition and deny tables and reads the switches (once per process, idempotent).
void jit_init_tables();
// Points the stubs at pc for translations that are never run (tests on any host).
void jit_prepare_offline(uint64_t pc);

// Flags an instruction may read, and the flags it always overwrites.
uint32_t jit_flags_read(const ZoInsn *insn);
uint32_t jit_flags_killed(const ZoInsn *insn);

// Appends one instruction; returns 1 when its code ends the block. *ok = 0: refused (the caller
// discards what was appended).
int translate_insn(JitEmitter *e, const ZoInsn *insn, uint32_t live, int *ok);
// Moves pending host flags into x8 (and x7): before anything that may read x8 or change NZCV.
void flush_flags(JitEmitter *e);
// The fallback call for an instruction that is not translated, with the flags live after it: the
// interpreter's handler for its form is chosen here and called by the stub (x0).
void emit_fallback_call(JitEmitter *e, const ZoInsn *insn, uint32_t live = F_ARITH);
// Emits the pending misaligned-access slow paths after the block's exits.
void emit_slow_paths(JitEmitter *e);
void a64_mov_imm(JitEmitter *e, int n, uint64_t value);
void exit_to(JitEmitter *e, uint64_t target);
// exit_to, with chain_word (the exit's slot, or a b.cond that branches to the slot) as the word the
// run loop patches to chain the exit.
void exit_chained_at(JitEmitter *e, uint64_t target, uint32_t chain_word);
void exit_to_reg(JitEmitter *e, int n);

// Serialises start-up, translation, chain patches and invalidation (before insert_lock).
extern std::mutex jit_lock;
// Words of the exit before each block's entry that invalidation redirects the entry to.
constexpr uint32_t kInvalidationExitWords = 6;

// While set, this thread's runs are interpreted (benchmarks set it to measure both tiers in one run).
extern thread_local bool jit_paused;

// Internal counters: passes through the run loop into translated code, chain slots patched.
extern uint64_t jit_run_passes, jit_chain_patches;
// Why the run loop was reached, per pass: a direct exit (a chain slot not yet patched, or out of
// branch range), any other exit of translated code (indirect-cache miss, a fallback that left),
// a block stepped by the interpreter, a host function.
struct JitLoopCounts {
  uint64_t direct, other, stepped, host;
};
extern JitLoopCounts jit_loop_counts;
// Instructions left to the interpreter (fallback calls and stepped blocks) per mnemonic, counted
// while ZO_JIT_PROFILE is on.
extern uint64_t jit_interpreted[kMnemonics];

// Invalidation (decode.cpp calls these around zocpu_invalidate): takes jit_lock, collects the
// dropped blocks (called under insert_lock), then patches their entries and releases jit_lock.
void jit_invalidate_begin();
void jit_block_dropped(ZoBlock *block);
void jit_invalidate_end();
struct JitInvalidation {
  JitInvalidation() { jit_invalidate_begin(); }
  ~JitInvalidation() { jit_invalidate_end(); }
  JitInvalidation(const JitInvalidation &) = delete;
};

}  // namespace zo
