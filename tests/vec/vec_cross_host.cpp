#include "vec_cross_host.h"

#include <stdlib.h>
#include <string.h>

#include <random>

#include "guest_arena.h"
#include "guest_image.h"
#include "interp.h"
#include "vec_inputs.h"
#include "zocpu.h"

TARV_GUEST_DECLARE(vec_cases)
TARV_GUEST_DECLARE(mmx_cases)

namespace {

constexpr int kRoundsPerCase = 4;
constexpr size_t kMemSize = 256;

struct Fnv {
  uint64_t h = 0xcbf29ce484222325ull;
  void add(const void *p, size_t n) {
    for (size_t i = 0; i < n; i++) h = (h ^ ((const uint8_t *)p)[i]) * 0x100000001b3ull;
  }
  void add64(uint64_t x) { add(&x, 8); }
};

// Memory operands address [rsi] (and maskmovdqu [rdi]); rsp points into a scratch stack. Those
// registers hold host addresses, so the digest takes them relative to their buffers.
struct Run {
  alignas(64) uint8_t mem[kMemSize];
  alignas(64) uint8_t stack[4096];
};

void make_state(std::mt19937_64 &rng, CaseDomain dom, ZoCpu *cpu, Run *run) {
  Domain d = dom.kind;
  for (int i = 0; i < 16; i++) cpu->r[i] = rng();
  cpu->r[ZO_RCX] = pick_int64(rng);
  cpu->r[ZO_RSI] = (uint64_t)run->mem;
  cpu->r[ZO_RDI] = (uint64_t)run->mem + 128;
  cpu->r[ZO_RSP] = (uint64_t)run->stack + sizeof run->stack / 2;
  cpu->flags = 2 | (rng() & (F_CF | F_PF | F_AF | F_ZF | F_SF | F_OF));
  for (int i = 0; i < 16; i++) fill_vec(rng, d, &cpu->v[i]);
  for (size_t i = 0; i < kMemSize / 32; i++) {
    ZoVec v;
    fill_vec(rng, d, &v);
    memcpy(run->mem + 32 * i, v.b, 32);
  }
  if (d == Domain::BitField) fill_bit_field_controls(rng, &cpu->v[2]);
  if (d == Domain::String) pick_string_lengths(rng, &cpu->r[ZO_RAX], &cpu->r[ZO_RDX]);
  cpu->mxcsr = 0x1F80 | (uint32_t)(rng() % 4) << 13;
  if (d == Domain::Mxcsr) {
    uint32_t m = 0x1F80 | (uint32_t)(rng() % 4) << 13 | (uint32_t)(rng() & 0x3F);
    memcpy(run->mem + 4, &m, 4);
  }
  cpu->fcw = 0x037F;
}

uint64_t digest(const ZoCpu *cpu, const Run *run, uint64_t next, uint64_t start) {
  Fnv f;
  for (int i = 0; i < 16; i++) {
    uint64_t base = i == ZO_RSI ? (uint64_t)run->mem : i == ZO_RDI ? (uint64_t)run->mem + 128
                    : i == ZO_RSP ? (uint64_t)run->stack : 0;
    f.add64(cpu->r[i] - base);
  }
  f.add64(cpu->flags & F_ARITH);
  f.add64(cpu->mxcsr);
  f.add(cpu->v, sizeof cpu->v);
  f.add(run->mem, kMemSize);
  f.add64(next - start);
  return f.h;
}

// The string compares' register forms over every pair of lengths or terminator positions, as
// the x86-64 build checks them against the CPU; one digest for the whole sweep.
uint64_t string_length_sweep(std::mt19937_64 &rng, CaseDomain dom, uint64_t at, const ZoInsn *insn, ZoCpu *cpu,
                             Run *run) {
  bool explicit_length = strstr(zocpu_mnemonic_name(insn->mnemonic), "estr") != nullptr;
  int n = insn->ops[2].value & 1 ? 8 : 16;
  Fnv all;
  for (int la = 0; la <= n; la++)
    for (int lb = 0; lb <= n; lb++) {
      memset(cpu, 0, sizeof *cpu);
      make_state(rng, dom, cpu, run);
      place_string_lengths(rng, explicit_length, n, la, lb, &cpu->v[1], &cpu->v[2], &cpu->r[ZO_RAX], &cpu->r[ZO_RDX]);
      cpu->rip = at;
      all.add64(digest(cpu, run, zocpu_step(cpu, insn), at));
    }
  return all.h;
}

}  // namespace

std::vector<CaseDigest> run_case_digests() {
  uint64_t base = place_guest(vec_cases_image, vec_cases_image_size, vec_cases_mem_size);
  ZoCpu *cpu = (ZoCpu *)calloc(1, sizeof(ZoCpu));
  static Run run;
  std::mt19937_64 rng(0x63726f73);
  std::vector<CaseDigest> out;
  for (unsigned long i = 0; i < vec_cases_sym_count; i++) {
    const TarvGuestSym &s = vec_cases_syms[i];
    if (strncmp(s.name, "vc_", 3) != 0) continue;
    uint64_t at = base + s.offset;
    const ZoInsn *insn = &zocpu_block(at)->insns[0];
    CaseDomain dom = parse_domain(s.name);
    Fnv all;
    for (int k = 0; k < kRoundsPerCase; k++) {
      // Once through the step and once through the handler a block plan picks, from one state.
      std::mt19937_64 replay = rng;
      memset(cpu, 0, sizeof *cpu);
      make_state(rng, dom, cpu, &run);
      cpu->rip = at;
      uint64_t next = zocpu_step(cpu, insn);
      all.add64(digest(cpu, &run, next, at));
      memset(cpu, 0, sizeof *cpu);
      make_state(replay, dom, cpu, &run);
      cpu->rip = at;
      next = zo::select_handler(insn, true)(cpu, insn);
      all.add64(digest(cpu, &run, next, at));
    }
    out.push_back({s.name, all.h});
    if (dom.kind == Domain::String && strstr(s.name, "_xr_i"))
      out.push_back({std::string(s.name) + "@lengths", string_length_sweep(rng, dom, at, insn, cpu, &run)});
  }
  free(cpu);
  // MMX cases are whole functions (load, one instruction, store, emms) called as guest code, and
  // so is the x87 code after emms.
  uint64_t mmx_base = place_guest(mmx_cases_image, mmx_cases_image_size, mmx_cases_mem_size);
  for (unsigned long i = 0; i < mmx_cases_sym_count; i++) {
    const TarvGuestSym &s = mmx_cases_syms[i];
    if (strncmp(s.name, "mc_", 3) != 0 && strncmp(s.name, "mx_", 3) != 0) continue;
    Fnv all;
    for (int k = 0; k < kRoundsPerCase * 4; k++) {
      alignas(16) uint8_t in[64] = {}, result[80];
      fill_mmx_input(rng, in);
      memset(result, 0xA5, sizeof result);
      uint64_t args[2] = {(uint64_t)in, (uint64_t)result};
      zocpu_call(mmx_base + s.offset, 2, args);
      all.add(result, sizeof result);
    }
    out.push_back({s.name, all.h});
  }
  return out;
}
