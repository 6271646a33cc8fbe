// The run loop, the instruction-boundary hooks and guest calls from the host.
#include <Zydis/Zydis.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include "decode.h"
#include "interp.h"
#include "memory.h"
#include "native.h"
#include "record/record_filter.h"
#include "thread.h"

namespace zo {
namespace {

int tables_ready;
thread_local uint32_t recomp_pending;  // direct entries into recompiled code not yet counted

[[noreturn]] void misuse(const char *text) {
  fputs(text, stderr);
  abort();
}

void ensure_tables() {
  if (__atomic_load_n(&tables_ready, __ATOMIC_ACQUIRE)) return;
  init_condition_tables();
  __atomic_store_n(&tables_ready, 1, __ATOMIC_RELEASE);
}

inline uint64_t return_marker(int depth) { return ZO_RETURN_MARKER + 16ull * (uint64_t)depth; }

// Pops the guest return address with the ordering of an 8-byte guest load.
inline uint64_t pop_return(ZoCpu *cpu) { return pop(cpu); }

bool is_locked_or_memory_xchg(const ZoInsn *insn) {
  if (insn->lock) return true;
  return insn->mnemonic == ZYDIS_MNEMONIC_XCHG &&
         (insn->ops[0].kind == ZO_OP_MEM || insn->ops[1].kind == ZO_OP_MEM);
}

__attribute__((noinline)) uint64_t step_native(ZoCpu *cpu, const void *fn) {
  __atomic_fetch_add(&zocpu_native_calls, 1, __ATOMIC_RELAXED);
  host_call(cpu, (uint64_t)fn, cpu->r[ZO_RSP] + 8);
  return pop_return(cpu);
}

__attribute__((noinline)) uint64_t step_recomp(ZoCpu *cpu, RcFn fn) {
  if (++recomp_pending == 4096) {
    __atomic_fetch_add(&zocpu_recomp_calls, 4096, __ATOMIC_RELAXED);
    recomp_pending = 0;
  }
  fn(cpu);
  return cpu->rip;
}

// The hooks that may take over an instruction boundary; true when one did (next is set).
__attribute__((noinline)) bool step_hooks(ZoCpu *cpu, const ZoInsn *insn, uint64_t *next) {
  uint64_t rip = cpu->rip;
  bool targeted = false;
  if (zocpu_record_armed) {
    if (zocpu_record_wants(rip, insn)) {
      *next = zocpu_record_call(cpu);
      return true;
    }
    targeted = zocpu_record_target(rip) != 0;
  }
  if (targeted) return false;
  if (zocpu_native_count)
    if (const void *fn = native_lookup(rip)) {
      *next = step_native(cpu, fn);
      return true;
    }
  if (zocpu_recomp_count)
    if (RcFn fn = zocpu_recomp_at(rip); fn && zocpu_recomp_thread_ok()) {
      *next = step_recomp(cpu, fn);
      return true;
    }
  return false;
}

inline uint64_t step_plain(ZoCpu *cpu, const ZoInsn *insn) {
  if (__builtin_expect(insn->lock, 0) || __builtin_expect(insn->mnemonic == ZYDIS_MNEMONIC_XCHG, 0)) {
    if (is_locked_or_memory_xchg(insn)) {
      fence_full();
      uint64_t next = step(cpu, insn);
      fence_full();
      return next;
    }
  }
  return step(cpu, insn);
}

inline uint64_t step_hooked(ZoCpu *cpu, const ZoInsn *insn) {
  if (__builtin_expect(zocpu_probe_count != 0, 0)) zocpu_run_probe(cpu, insn);
  if (__builtin_expect((zocpu_record_armed | zocpu_native_count | zocpu_recomp_count) != 0, 0)) {
    // With bindings only (the usual case once a loader has bound imports) the lookup stays inline.
    if ((zocpu_record_armed | zocpu_recomp_count) == 0) {
      if (const void *fn = native_lookup(cpu->rip)) return step_native(cpu, fn);
    } else {
      uint64_t next;
      if (step_hooks(cpu, insn, &next)) return next;
    }
  }
  return step_plain(cpu, insn);
}

// rip left guest code through a jump or a return: a host function reached by a tail jump, whose
// stack arguments start above the return address.
__attribute__((noinline)) void leave_to_host(ZoCpu *cpu) {
  if (zocpu_return_hook) zocpu_return_hook(cpu);
  host_call(cpu, cpu->rip, cpu->r[ZO_RSP] + 8);
  cpu->rip = pop_return(cpu);
}

// Whether any instruction-boundary hook may act inside the block that starts at rip.
inline bool hooks_may_act(uint64_t rip) {
  if (__builtin_expect(zocpu_recomp_count != 0, 0) && block_pages_marked(recomp_pages, rip)) return true;
  if (__builtin_expect(zocpu_record_armed != 0, 0) && record_block_may_target(rip)) return true;
  return (zocpu_native_count && block_pages_marked(native_pages, rip)) ||
         (zocpu_probe_count && block_pages_marked(probe_pages, rip));
}

// Runs the block's records in place until a control transfer, the block's end or the stop.
template <bool Hooked>
inline void run_block(ZoCpu *cpu, const ZoBlock *block, uint64_t stop) {
  const ZoInsn *insn = block->insns, *end = insn + block->count;
  uint64_t rip = cpu->rip, executed = 0;
  for (;;) {
    uint64_t next = Hooked ? step_hooked(cpu, insn) : step_plain(cpu, insn);
    executed += 1;
    cpu->rip = next;
    if (insn->ends || next != rip + insn->length || ++insn == end || next == stop) break;
    rip = next;
  }
  cpu->insn_count += executed;
}

// The usual case: the block's planned handlers, each entry running on into the next.
inline void run_plan(ZoCpu *cpu, const ZoBlock *block, const uintptr_t *plan) {
  cpu->rip = ((PlanHandler)__atomic_load_n(plan, __ATOMIC_RELAXED))(cpu, block->insns, plan, cpu->rip);
  cpu->insn_count += block->count;
}

// The blocks this thread entered recently, by start address: a hit skips the range check and the
// shared table. Emptied when code is invalidated (guest ranges are only ever added).
struct RecentBlocks {
  uint64_t epoch;
  struct {
    uint64_t start;
    const ZoBlock *block;
  } slot[1024];
};
thread_local RecentBlocks recent_blocks;

// The block at rip when rip is guest code, else null.
inline const ZoBlock *guest_block_at(uint64_t rip) {
  RecentBlocks &recent = recent_blocks;
  uint64_t epoch = __atomic_load_n(&code_epoch, __ATOMIC_ACQUIRE);  // before any lookup it vouches for
  if (__builtin_expect(recent.epoch != epoch, 0)) {
    memset(recent.slot, 0, sizeof recent.slot);
    recent.epoch = epoch;
  }
  auto &s = recent.slot[(rip ^ (rip >> 10)) & 1023];
  if (__builtin_expect(s.start == rip && s.block, 1)) return s.block;
  if (!zocpu_is_guest(rip)) return nullptr;
  s.block = lookup_block(rip);
  s.start = rip;
  return s.block;
}

void run_guest_block(ZoCpu *cpu, const ZoBlock *block, uint64_t rip, uint64_t stop) {
  if (__builtin_expect(hooks_may_act(rip), 0)) return run_block<true>(cpu, block, stop);
  const uintptr_t *plan = block_plan(block);
  if (__builtin_expect(__atomic_load_n(&plan[0], __ATOMIC_ACQUIRE) == 0, 0)) build_plan(block);
  // A stop inside the block ends the run where the plan may have left flags for later
  // instructions to overwrite: step it one checked instruction at a time instead.
  uint64_t end = __atomic_load_n(&plan[block->count], __ATOMIC_RELAXED);
  if (__builtin_expect(stop - rip - 1 < end - rip - 1, 0)) return run_block<false>(cpu, block, stop);
  run_plan(cpu, block, plan);
}

void interpret(ZoCpu *cpu, uint64_t stop) {
  uint64_t rip = cpu->rip;
  while (rip != stop) {
    if (const ZoBlock *block = guest_block_at(rip))
      run_guest_block(cpu, block, rip, stop);
    else if (rip == ZO_GUARD_MARKER)
      zocpu_guard_return(cpu);
    else
      leave_to_host(cpu);
    rip = cpu->rip;
  }
}

void check_argument_count(int n) {
  if (n > 6) misuse("zocpu: more than 6 arguments to a guest call\n");
  if (n < 0) misuse("zocpu: negative argument count to a guest call\n");
}

void check_guest(uint64_t f) {
  if (!zocpu_is_guest(f)) {
    fprintf(stderr, "zocpu: call of %p, not guest code\n", (void *)f);
    abort();
  }
}

void load_arguments(ZoCpu *cpu, int n, const uint64_t *args) {
  static const uint8_t order[6] = {ZO_RDI, ZO_RSI, ZO_RDX, ZO_RCX, ZO_R8, ZO_R9};
  for (int i = 0; i < n; i++) cpu->r[order[i]] = args[i];
}

// Pushes the marker of the new depth at rsp and runs f to it; rax is the result.
uint64_t run_to_marker(ZoCpu *cpu, uint64_t f, uint64_t rsp) {
  uint64_t marker = return_marker(cpu->depth);
  cpu->r[ZO_RSP] = rsp;
  store(rsp, 8, marker);
  cpu->rip = f;
  zocpu_run(cpu, marker);
  return cpu->r[ZO_RAX];
}

// A record saved around a nested call; the thread's counters and infrastructure stay current.
void restore_outer(ZoCpu *cpu, const ZoCpu &saved) {
  uint64_t insn_count = cpu->insn_count;
  void *jit_cache = cpu->jit_cache;
  *cpu = saved;
  cpu->insn_count = insn_count;
  cpu->jit_cache = jit_cache;
}

void load_vector_arguments(ZoCpu *cpu, const void *xmm_args) {
  for (int i = 0; i < 8; i++) memcpy(cpu->v[i].b, (const uint8_t *)xmm_args + 16 * i, 16);
}

void copy_results(const ZoCpu *cpu, uint64_t out[2], void *out_vec) {
  if (out) {
    out[0] = cpu->r[ZO_RAX];
    out[1] = cpu->r[ZO_RDX];
  }
  if (out_vec) {
    memcpy(out_vec, cpu->v[0].b, 16);
    memcpy((uint8_t *)out_vec + 16, cpu->v[1].b, 16);
  }
}

}  // namespace
}  // namespace zo

using namespace zo;

extern "C" {

uint32_t zocpu_native_count;
uint64_t zocpu_native_calls;
void (*zocpu_return_hook)(ZoCpu *cpu);

void zocpu_run(ZoCpu *cpu, uint64_t stop) {
  ensure_tables();
  if (zocpu_jit_run(cpu, stop)) return;
  interpret(cpu, stop);
}

uint64_t zocpu_step(ZoCpu *cpu, const ZoInsn *insn) { return step_hooked(cpu, insn); }

uint64_t zocpu_step_insn(ZoCpu *cpu, const ZoInsn *insn) {
  ensure_tables();
  return step_plain(cpu, insn);
}

void zocpu_call_native(ZoCpu *cpu, const void *host_function) {
  __atomic_fetch_add(&zocpu_native_calls, 1, __ATOMIC_RELAXED);
  host_call(cpu, (uint64_t)host_function, cpu->r[ZO_RSP]);
}

void zocpu_call_host_at_rip(ZoCpu *cpu) {
  host_call(cpu, cpu->rip, cpu->r[ZO_RSP] + 8);
  cpu->rip = pop_return(cpu);
}

uint64_t zocpu_call(uint64_t f, int n, const uint64_t *args) {
  check_guest(f);
  ZoCpu *cpu = current_cpu();
  if (cpu->depth == 0) {
    uint64_t base = outer_stack_base();
    cpu->stack_top = base + ZO_OUTER_STACK_SIZE;
    cpu->depth += 1;
    check_argument_count(n);
    load_arguments(cpu, n, args);
    uint64_t result = run_to_marker(cpu, f, ((base + 0xFFFC0) & ~15ull) - 8);
    cpu->depth -= 1;
    return result;
  }
  ZoCpu saved = *cpu;
  cpu->depth += 1;
  check_argument_count(n);
  load_arguments(cpu, n, args);
  uint64_t result = run_to_marker(cpu, f, ((cpu->r[ZO_RSP] - 192) & ~15ull) - 8);
  restore_outer(cpu, saved);
  return result;
}

void zocpu_call_full(uint64_t f, const uint64_t args[6], const void *xmm_args, uint64_t out[2], void *out_vec) {
  check_guest(f);
  ZoCpu *cpu = current_cpu();
  if (cpu->depth == 0) {
    if (xmm_args) load_vector_arguments(cpu, xmm_args);
    zocpu_call(f, 6, args);
    copy_results(cpu, out, out_vec);
    return;
  }
  ZoCpu saved = *cpu;
  cpu->depth += 1;
  load_arguments(cpu, 6, args);
  if (xmm_args) load_vector_arguments(cpu, xmm_args);
  run_to_marker(cpu, f, (cpu->r[ZO_RSP] & ~15ull) - 200);
  copy_results(cpu, out, out_vec);
  restore_outer(cpu, saved);
}

uint64_t zocpu_call_on_stack(uint64_t f, int n, const uint64_t *args, uint64_t stack_base, uint64_t stack_size) {
  ZoCpu *cpu = current_cpu();
  check_argument_count(n);
  // Inside a guest call the outer record, its stack top included, comes back afterwards.
  bool nested = cpu->depth > 0;
  ZoCpu saved;
  if (nested) saved = *cpu;
  cpu->depth += 1;
  cpu->stack_top = stack_base + stack_size;
  load_arguments(cpu, n, args);
  uint64_t result = run_to_marker(cpu, f, ((stack_base + stack_size) & ~15ull) - 72);
  if (nested)
    restore_outer(cpu, saved);
  else
    cpu->depth -= 1;
  return result;
}

void zocpu_report(void) {
  uint64_t blocks = 0, insns = 0, translated = 0, fallbacks = 0;
  zocpu_decode_stats(&blocks, &insns);
  zocpu_jit_stats(&translated, &fallbacks);
  printf("zocpu: %llu threads, %llu blocks / %llu instructions decoded, %llu blocks translated, %llu instructions "
         "interpreted from translated code\n",
         (unsigned long long)__atomic_load_n(&zocpu_cpus_created, __ATOMIC_RELAXED), (unsigned long long)blocks,
         (unsigned long long)insns, (unsigned long long)translated, (unsigned long long)fallbacks);
}

}  // extern "C"
