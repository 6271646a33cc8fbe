// Where a snippet runs in the recompiler's tests: the CPU oracle's sandbox on x86-64 (so the
// same bytes also run natively), a guest page elsewhere; and the RcApi services a snippet calls,
// with the interpreter behind step and bail and calls and tails recorded.
#pragma once
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>

#include <map>

#include "zocpu.h"
#if !defined(__aarch64__)
#include "oracle.h"
#endif

namespace snippet {

constexpr size_t kMemory = 8192;  // data (first half) and stack (second half)

// ---- Where the form runs: the CPU oracle's sandbox on x86-64, a guest page elsewhere ----------
#if !defined(__aarch64__)
constexpr bool kHaveCpu = true;
inline void sandbox_init() { oracle_init(); }
const ZoInsn *place(const uint8_t *bytes, size_t n) { return oracle_place(bytes, n); }
inline uint64_t code_address() { return oracle_code_address(); }
inline uint64_t landing_address() { return oracle_landing_address(); }
uint8_t *memory() { return oracle_memory(); }
uint8_t *stack_middle() { return oracle_stack_middle(); }
#else
constexpr bool kHaveCpu = false;
inline uint8_t *g_code, *g_memory;
inline void sandbox_init() {
  if (g_code) return;
  g_code = (uint8_t *)mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  g_memory = (uint8_t *)mmap(nullptr, kMemory, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  zocpu_add_guest_code((uint64_t)g_code, 8192);
}
const ZoInsn *place(const uint8_t *bytes, size_t n) {
  memset(g_code, 0xCC, 8192);
  memcpy(g_code + 0x1000, bytes, n);
  zocpu_invalidate((uint64_t)g_code, 8192);
  return &zocpu_block((uint64_t)g_code + 0x1000)->insns[0];
}
inline uint64_t code_address() { return (uint64_t)g_code + 0x1000; }
inline uint64_t landing_address() { return (uint64_t)g_code + 0x1600; }
uint8_t *memory() { return g_memory; }
uint8_t *stack_middle() { return g_memory + kMemory * 3 / 4; }
#endif

struct State {
  uint64_t r[16];
  uint64_t flags;
  uint32_t mxcsr;
  ZoVec v[16];
};

// ---- The services a snippet calls: the interpreter steps, calls and tails are recorded ---------
inline uint64_t g_call_target;
inline bool g_bailed;

inline uint64_t svc_step(ZoCpu *c) { return zocpu_step_insn(c, &zocpu_block(c->rip)->insns[0]); }
inline void svc_call(ZoCpu *c, uint64_t target, uint64_t ret) {
  c->r[ZO_RSP] -= 8;
  memcpy((void *)c->r[ZO_RSP], &ret, 8);
  g_call_target = target;
}
inline void svc_tail(ZoCpu *) {}
// The translator finishing a one-instruction function: the instruction itself, stepped.
inline void svc_bail(ZoCpu *c, uint64_t) {
  g_bailed = true;
  c->rip = svc_step(c);
}

inline RcApi make_api() {
  RcApi api{};
  api.version = 4;
  api.image_base = code_address();
  api.step = svc_step;
  api.call = svc_call;
  api.tail = svc_tail;
  api.bail = svc_bail;
  return api;
}

// The snippet functions of one compiled table, by line number.
inline std::map<uint64_t, RcFn> functions_of(const RcFunction *(*init)(const RcApi *, size_t *), const RcApi *api) {
  std::map<uint64_t, RcFn> out;
  size_t n = 0;
  const RcFunction *t = init(api, &n);
  for (size_t i = 0; i < n; i++) out[t[i].offset] = t[i].fn;
  return out;
}

}  // namespace snippet
