// Runs assembled instruction forms through the block cache and zo::step on any host: the bytes
// are copied into a page registered as guest code (never executed natively).
#pragma once
#include <string.h>

#include "forms.h"
#include "interp.h"
#include "zocpu.h"

constexpr uint64_t kGuestPageSize = 4096;

inline uint8_t *guest_page() {
  alignas(4096) static uint8_t page[kGuestPageSize];
  static bool registered = [] {
    zocpu_add_guest_code((uint64_t)page, sizeof page);
    zo::init_condition_tables();
    return true;
  }();
  (void)registered;
  return page;
}

// A fresh record with the architectural reset values.
inline ZoCpu fresh_cpu() {
  ZoCpu c;
  memset(&c, 0, sizeof c);
  c.flags = 2;
  c.mxcsr = 0x1F80;
  c.fcw = 0x037F;
  return c;
}

// Copies the form to the guest page, points rip at it and returns its decoded record.
inline const ZoInsn *place_form(ZoCpu *cpu, const std::string &name) {
  Form f = form_named(name);
  if (!f.bytes) return nullptr;
  uint8_t *page = guest_page();
  memset(page, 0xCC, kGuestPageSize);
  memcpy(page + 256, f.bytes, f.size);
  zocpu_invalidate((uint64_t)page, kGuestPageSize);
  cpu->rip = (uint64_t)page + 256;
  return &zocpu_block(cpu->rip)->insns[0];
}

// One instruction of the named form; returns the next address.
inline uint64_t step_form(ZoCpu *cpu, const std::string &name) {
  const ZoInsn *insn = place_form(cpu, name);
  return insn ? zo::step(cpu, insn) : 0;
}
