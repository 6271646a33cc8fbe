// A small x86-64 shared object whose functions take the shapes that tiers translate differently:
// a jump table, calls between functions of the library, a setjmp caller (left to the translator
// by the recompiler), calls through import stubs, and one function the test build patches after
// recompiling, so its bytes no longer hash as translated and the translator runs it instead.
#include <setjmp.h>
#include <string.h>

static jmp_buf resume_point;

__attribute__((noinline)) unsigned long mix(unsigned long x) { return (x * 0x9E3779B97F4A7C15ul) ^ (x >> 29); }
__attribute__((noinline)) unsigned long leaf(unsigned long x) { return (x << 7) | (x >> 57); }

unsigned long jump_table(unsigned long k) {
  switch (k % 9) {
    case 0: return mix(k) + 1;
    case 1: return leaf(k) ^ 0x55;
    case 2: return k * 7 - 3;
    case 3: return mix(k ^ 0xff) >> 3;
    case 4: return leaf(k + 99);
    case 5: return ~k;
    case 6: return mix(leaf(k));
    case 7: return k / 3;
    default: return k + 0x1234;
  }
}

unsigned long call_chain(unsigned long n) {
  unsigned long s = 0;
  for (unsigned long i = 0; i < n; i++) s = mix(s + i) + jump_table(i + s) + leaf(i);
  return s;
}

// Only an argument of 0xdead reaches setjmp; every other call just computes.
unsigned long setjmp_caller(unsigned long n) {
  if (n == 0xdead && setjmp(resume_point)) return 1;
  return mix(n) ^ 7;
}

unsigned long import_stub(unsigned long n) {
  char text[64];
  memset(text, 'a' + (int)(n % 26), n % 60);
  text[n % 60] = 0;
  return strlen(text) * 1000 + (unsigned long)(strchr(text, 'q') != 0) + n;
}

unsigned long patched(unsigned long n) { return n * 3 + 11; }
