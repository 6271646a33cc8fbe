#include "x87_harness.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <sys/mman.h>

#include "guest_image.h"
#include "zocpu.h"

TARV_GUEST_DECLARE(x87_snippets)

#if defined(__x86_64__)
extern "C" void x87_native_run(X87State *s);
#endif

namespace {

uint8_t *image_base() {
  static uint8_t *base = [] {
    size_t size = (x87_snippets_mem_size + 4095) & ~(size_t)4095;
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) abort();
    memcpy(p, x87_snippets_image, x87_snippets_image_size);
    zocpu_add_guest_code((uint64_t)p, size);
    return (uint8_t *)p;
  }();
  return base;
}

}  // namespace

uint64_t x87_snippet(const char *name) {
  for (unsigned long i = 0; i < x87_snippets_sym_count; i++)
    if (strcmp(x87_snippets_syms[i].name, name) == 0) return (uint64_t)image_base() + x87_snippets_syms[i].offset;
  ADD_FAILURE() << "no snippet " << name;
  return 0;
}

void x87_model_run(X87State *s) {
  ZoCpu cpu;
  memset(&cpu, 0, sizeof cpu);
  cpu.fcw = s->fcw;
  cpu.mxcsr = s->mxcsr;
  cpu.flags = s->flags;
  cpu.r[ZO_RAX] = s->rax;
  cpu.r[ZO_RDI] = s->mem;
  cpu.top = (int32_t)((8 - s->depth_in) & 7);
  cpu.fsw = s->fsw & (kC0 | kC1 | kC2 | kC3);
  for (uint32_t i = 0; i < s->depth_in; i++) cpu.st[(cpu.top + (int)i) & 7] = s->st[i];
  for (int i = 0; i < 16; i++) memcpy(cpu.v[i].b, s->xmm[i], 16);
  const ZoBlock *block = zocpu_block(s->code);
  uint64_t at = s->code;
  for (uint32_t k = 0; k < block->count; k++) {
    const ZoInsn *insn = &block->insns[k];
    if (insn->ends) break;  // the snippet's ret
    cpu.rip = at;
    ASSERT_EQ(zocpu_exec_x87(&cpu, insn), 1) << "declined " << zocpu_mnemonic_name(insn->mnemonic);
    at += insn->length;
  }
  s->rax = cpu.r[ZO_RAX];
  s->flags = cpu.flags;
  s->fcw = cpu.fcw;
  s->fsw = (uint16_t)((cpu.fsw & ~kTop) | ((cpu.top & 7) << 11));
  s->mxcsr = cpu.mxcsr;
  for (int i = 0; i < 16; i++) memcpy(s->xmm[i], cpu.v[i].b, 16);
  for (uint32_t i = 0; i < s->depth_out; i++) s->st[i] = cpu.st[(cpu.top + (int)i) & 7];
}

bool x87_have_native() {
#if defined(__x86_64__)
  return true;
#else
  return false;
#endif
}

void x87_native(X87State *s) {
#if defined(__x86_64__)
  x87_native_run(s);
#else
  ADD_FAILURE() << "no real x86-64 CPU on this host";
#endif
}

uint64_t bits_of(double x) {
  uint64_t b;
  memcpy(&b, &x, 8);
  return b;
}

double double_of(uint64_t b) {
  double x;
  memcpy(&x, &b, 8);
  return x;
}

bool is_subnormal(double x) { return x != 0 && fabs(x) < 0x1p-1022; }

double special_value(Rng &rng) {
  static const double values[] = {
      0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 1.5, 2.5, -2.5, 3.5, 3.7, -3.9, 7.0, 1e-300, 1e300, -1e300,
      INFINITY, -INFINITY, NAN, -NAN, double_of(0x7FF0000000000001ull) /* signalling */,
      0x1p-1022, 0x1p-1074, -0x1p-1050, 0x1.fffffffffffffp1023, -0x1.fffffffffffffp1023,
      32767.0, 32767.5, -32768.0, -32768.5, 65535.0, 2147483647.0, 2147483647.5, -2147483648.0,
      -2147483648.5, 4294967295.0, 0x1p52, 0x1p52 - 0.5, 0x1p53, 0x1p63 - 1024, -0x1p63, 0x1p63,
      0.1, 1.0 / 3, 3.141592653589793, 1e22};
  return values[rng.below((int)(sizeof values / sizeof values[0]))];
}

double random_double(Rng &rng, int max_exponent) {
  if (rng.below(4) == 0) return special_value(rng);
  int e = rng.below(2 * max_exponent + 1) - max_exponent;
  double m = 1.0 + rng.uniform();
  double x = ldexp(m, e);
  return rng.below(2) ? -x : x;
}

int input_count(int native_count) {
#if defined(__SANITIZE_ADDRESS__) || !defined(__x86_64__)
  return native_count / 8 + 1;
#else
  return native_count;
#endif
}
