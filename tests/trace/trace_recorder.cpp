/*
 * Connects the tracer's callbacks to a Recorder and sets up the guest CPU and stack that the tests
 * trace with. A test calls prepared_cpu first, then builds the Recorder, whose constructor reads
 * rip to find the function's bounds, then calls run. During the run on_insn stores the current
 * address, which on_access stamps on each range it appends to sink. The stack and the thread's CPU
 * are shared, so a later prepared_cpu overwrites the state of an earlier one.
 */
#include "trace_recorder.h"

#include <gtest/gtest.h>
#include <string.h>

namespace {

uint64_t image_base() {
  static uint64_t base = place_guest(trace_guest_image, trace_guest_image_size, trace_guest_mem_size);
  return base;
}

constexpr uint64_t kStackSize = 256 * 1024;
alignas(64) uint8_t guest_stack[kStackSize];

void on_access(ZoTrace *t, int kind, uint64_t address, uint64_t size) {
  auto *r = reinterpret_cast<Recorder *>(t);
  r->sink->push_back({kind, address, size, r->current});
}

void on_call(ZoTrace *t, const ZoInsn *insn, uint64_t target, int kind) {
  auto *r = reinterpret_cast<Recorder *>(t);
  r->calls.push_back({target, kind});
  if (r->on_call) r->on_call(*r, insn, target, kind);
}

void on_unsupported(ZoTrace *t, const ZoInsn *insn) {
  reinterpret_cast<Recorder *>(t)->unsupported.push_back(insn->mnemonic);
}

void on_insn(ZoTrace *t, uint64_t address) {
  auto *r = reinterpret_cast<Recorder *>(t);
  r->insns.push_back(address);
  r->current = address;
}

}  // namespace

Recorder::Recorder(ZoCpu *cpu) {
  t.cpu = cpu;
  t.on_access = ::on_access;
  t.on_call = ::on_call;
  t.on_unsupported = ::on_unsupported;
  t.on_insn = ::on_insn;
  uint64_t size;
  // Symbols are sorted, so the traced function is [rip, rip + size) when rip is its start.
  t.lo = cpu->rip;
  // A start address with no sized symbol in the fixture image keeps this one-byte range, and the
  // caller must then set t.lo and t.hi before run, as the zlib test does.
  t.hi = cpu->rip + 1;
  for (unsigned long i = 0; i < trace_guest_sym_count; i++)
    if (image_base() + trace_guest_syms[i].offset == cpu->rip && (size = trace_guest_syms[i].size)) t.hi = cpu->rip + size;
}

std::vector<Access> Recorder::of_kind(int kind) const {
  std::vector<Access> out;
  for (const Access &a : accesses)
    if (a.kind == kind) out.push_back(a);
  return out;
}

uint64_t guest_fn(const char *name, uint64_t *size) {
  return guest_symbol(image_base(), trace_guest_syms, trace_guest_sym_count, name, size);
}

uint64_t guest_stack_low() { return (uint64_t)guest_stack; }
uint64_t guest_stack_size() { return kStackSize; }

ZoCpu *prepared_cpu(uint64_t fn, std::initializer_list<uint64_t> args) {
  ZoCpu *cpu = zocpu_current_cpu();
  static const int arg_regs[] = {ZO_RDI, ZO_RSI, ZO_RDX, ZO_RCX, ZO_R8, ZO_R9};
  int i = 0;
  for (uint64_t a : args) cpu->r[arg_regs[i++]] = a;
  // The array is 64-aligned and 262144 bytes long, so rsp is its start + 262072 and 64 bytes stay
  // free above the marker's slot.
  cpu->r[ZO_RSP] = (uint64_t)guest_stack + kStackSize - 64 - 8;  // rsp + 8 aligned to 16
  uint64_t marker = ZO_RETURN_MARKER + 16;
  memcpy((void *)cpu->r[ZO_RSP], &marker, 8);
  cpu->rip = fn;
  cpu->flags = 2;
  return cpu;
}
