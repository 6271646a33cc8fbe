/* recomp/rc.h: everything the C that tarv-aot-recomp writes needs from the guest CPU library.
 *
 * Self-contained C11 (with GNU builtins): the record layouts are copies of cpu/zocpu.h, checked
 * field by field by the tests, and every helper is static inline so that the C compiler sees
 * through them. Guest memory is host memory. On arm64 every guest access follows the library's
 * ordering discipline (aligned loads acquire, aligned stores release, misaligned ones bracketed
 * by barriers, read-modify-writes as acquire-release atomics on the enclosing aligned unit); on
 * x86-64 the hardware order is already the guest's, so the accesses are plain moves that the
 * compiler may not reorder. */
#ifndef TARV_RECOMP_RC_H
#define TARV_RECOMP_RC_H

#include <sched.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#if !defined(__aarch64__) && !defined(__x86_64__)
#error "recompiled code runs on arm64 and x86-64 hosts"
#endif

#ifndef ZOCPU_H
/* ---- Records shared with the guest CPU library (layouts of cpu/zocpu.h) ----------------------- */

typedef union ZoVec {
  uint8_t b[32];
  int8_t sb[32];
  uint16_t w[16];
  int16_t sw[16];
  uint32_t d[8];
  int32_t sd[8];
  uint64_t q[4];
  int64_t sq[4];
  float f[8];
  double fd[4];
} ZoVec;

typedef struct ZoCpu {
  uint64_t r[16];
  uint64_t rip;
  uint64_t flags;
  ZoVec v[16];
  uint32_t mxcsr;
  uint64_t fs_base;
  uint64_t gs_base;
  uint64_t tcb;
  double st[8];
  int32_t top;
  uint16_t fcw;
  uint16_t fsw;
  int32_t depth;
  uint64_t stack_top;
  uint64_t jit_flags;
  uint64_t jit_parity;
  uint64_t jit_aux;
  void *jit_chain;
  void *jit_cache;
  uint64_t insn_count;
  void *watch;
} ZoCpu;

typedef void (*RcFn)(ZoCpu *cpu);

/* The services the library hands to recompiled code (version 4). */
typedef struct RcApi {
  uint32_t version;
  uint64_t image_base;
  uint64_t (*step)(ZoCpu *cpu);
  void (*call)(ZoCpu *cpu, uint64_t target, uint64_t return_address);
  void (*tail)(ZoCpu *cpu);
  void (*bail)(ZoCpu *cpu, uint64_t entry_rsp);
  void (*trace)(uint64_t offset, uint64_t *registers, ZoCpu *cpu);
} RcApi;

/* One row of the recompiled library's function table. */
typedef struct RcFunction {
  uint64_t offset;
  uint64_t size;
  uint64_t hash;
  RcFn fn;
  RcFn *slot;
} RcFunction;

#define F_CF 0x1u
#define F_PF 0x4u
#define F_AF 0x10u
#define F_ZF 0x40u
#define F_SF 0x80u
#define F_DF 0x400u
#define F_OF 0x800u
#define F_ARITH 0x8D5u
#endif /* ZOCPU_H */

enum { RAX = 0, RCX = 1, RDX = 2, RBX = 3, RSP = 4, RBP = 5, RSI = 6, RDI = 7 };

/* Kinds of the pending flag-setting operation in a recompiled function's lazy-flag locals. */
enum { FK_CPU = 0, FK_ADD = 1, FK_SUB = 2, FK_LOGIC = 3, FK_INC = 4, FK_DEC = 5 };

/* ---- Fatal stop ------------------------------------------------------------------------------- */

__attribute__((noreturn, cold, unused)) static void rc_stop(const char *message, uint64_t address) {
  fflush(NULL);
  fprintf(stderr, "STOP: recompiled code: %s at guest address %#llx\n", message,
          (unsigned long long)address);
  fflush(NULL);
  _exit(30);
}

/* ---- Flags ------------------------------------------------------------------------------------- */

static inline uint64_t rc_mask(int w) { return w >= 8 ? ~0ull : (1ull << (8 * w)) - 1; }
static inline uint64_t rc_sign(int w) { return 1ull << (8 * (w >= 8 ? 8 : w) - 1); }
static inline uint64_t rc_parity(uint64_t v) {
  return (__builtin_popcount((unsigned)(v & 0xff)) & 1) ? 0 : F_PF;
}

/* ZF, SF and PF taken from v at width w; the other bits as given. */
static inline uint64_t rc_szp(uint64_t flags, uint64_t v, int width) {
  v &= rc_mask(width);
  flags &= ~(uint64_t)(F_ZF | F_SF | F_PF);
  return flags | (v ? 0 : F_ZF) | ((v & rc_sign(width)) ? F_SF : 0) | rc_parity(v);
}

/* The flags word with the six arithmetic flags of the pending operation. */
static inline uint64_t rc_flags(int fk, uint64_t fa, uint64_t fb, uint64_t fr, int fz, int fcf,
                                uint64_t flags) {
  if (fk == FK_CPU) return flags;
  const uint64_t m = rc_mask(fz), s = rc_sign(fz);
  const uint64_t a = fa & m, b = fb & m, r = fr & m;
  uint64_t f = rc_szp(flags & ~(uint64_t)F_ARITH, r, fz);
  switch (fk) {
    case FK_ADD:
      f |= (r < a ? F_CF : 0) | ((((a ^ r) & (b ^ r)) & s) ? F_OF : 0) | ((a ^ b ^ r) & F_AF);
      break;
    case FK_SUB:
      f |= (a < b ? F_CF : 0) | ((((a ^ b) & (a ^ r)) & s) ? F_OF : 0) | ((a ^ b ^ r) & F_AF);
      break;
    case FK_INC:
      f |= (fcf ? F_CF : 0) | (r == s ? F_OF : 0) | ((a ^ b ^ r) & F_AF);
      break;
    case FK_DEC:
      f |= (fcf ? F_CF : 0) | (a == s ? F_OF : 0) | ((a ^ b ^ r) & F_AF);
      break;
    default: /* FK_LOGIC: CF, OF and AF clear */
      break;
  }
  return f;
}

/* Condition cc (x86 numbering) from a materialised flags word. */
static inline int rc_cond_of(int cc, uint64_t f) {
  const int of = (f & F_OF) != 0, cf = (f & F_CF) != 0, zf = (f & F_ZF) != 0;
  const int sf = (f & F_SF) != 0, pf = (f & F_PF) != 0;
  int t;
  switch (cc >> 1) {
    case 0: t = of; break;
    case 1: t = cf; break;
    case 2: t = zf; break;
    case 3: t = cf | zf; break;
    case 4: t = sf; break;
    case 5: t = pf; break;
    case 6: t = sf != of; break;
    default: t = zf | (sf != of); break;
  }
  return t ^ (cc & 1);
}

static inline int64_t rc_sext(uint64_t v, int w) {
  return w >= 8 ? (int64_t)v : (int64_t)(v << (64 - 8 * w)) >> (64 - 8 * w);
}

/* Condition cc on the flags rc_flags would produce. Compares and tests are answered from their
 * operands directly, which is what lets the C compiler turn cmp + jcc into one host compare. */
static inline int rc_cond(int cc, int fk, uint64_t fa, uint64_t fb, uint64_t fr, int fz, int fcf,
                          uint64_t flags) {
  if (fk == FK_SUB) {
    const uint64_t m = rc_mask(fz), a = fa & m, b = fb & m;
    const int64_t sa = rc_sext(a, fz), sb = rc_sext(b, fz);
    int t = -1;
    switch (cc >> 1) {
      case 1: t = a < b; break;
      case 2: t = a == b; break;
      case 3: t = a <= b; break;
      case 6: t = sa < sb; break;
      case 7: t = sa <= sb; break;
      default: break;
    }
    if (t >= 0) return t ^ (cc & 1);
  } else if (fk == FK_LOGIC) {
    const uint64_t r = fr & rc_mask(fz);
    int t = -1;
    switch (cc >> 1) {
      case 0: case 1: t = 0; break;
      case 2: case 3: t = r == 0; break;
      case 4: case 6: t = (r & rc_sign(fz)) != 0; break;
      case 7: t = r == 0 || (r & rc_sign(fz)) != 0; break;
      default: break;
    }
    if (t >= 0) return t ^ (cc & 1);
  }
  return rc_cond_of(cc, rc_flags(fk, fa, fb, fr, fz, fcf, flags));
}

/* Flags after shl (kind 0), shr (1) or sar (2) of a by count >= 1 giving v; for sar, a is
 * already sign-extended. AF keeps its value. */
static inline uint64_t rc_shift_flags(uint64_t flags, int kind, uint64_t a, unsigned count,
                                      uint64_t v, int width) {
  const int bits = 8 * width;
  const uint64_t m = rc_mask(width);
  uint64_t cf, of;
  if (kind == 0) {
    cf = count <= (unsigned)bits ? ((a & m) >> (bits - count)) & 1 : 0;
    of = cf ^ ((v >> (bits - 1)) & 1);
  } else if (kind == 1) {
    cf = ((a & m) >> (count - 1)) & 1;
    of = ((a & m) >> (bits - 1)) & 1;
  } else {
    cf = (uint64_t)((int64_t)a >> (count - 1)) & 1;
    of = 0;
  }
  flags &= ~(uint64_t)(F_CF | F_OF);
  return rc_szp(flags | (cf ? F_CF : 0) | (of ? F_OF : 0), v, width);
}

/* Flags after adc (subtract 0) or sbb (1) of a and b with carry-in cy giving v. */
static inline uint64_t rc_carry_flags(uint64_t flags, int subtract, uint64_t a, uint64_t b,
                                      uint64_t cy, uint64_t v, int width) {
  const uint64_t m = rc_mask(width), s = rc_sign(width);
  a &= m;
  b &= m;
  v &= m;
  uint64_t cf, of;
  if (subtract) {
    cf = cy ? a <= b : a < b;
    of = ((a ^ b) & (a ^ v) & s) != 0;
  } else {
    cf = cy ? v <= a : v < a;
    of = ((a ^ v) & (b ^ v) & s) != 0;
  }
  flags &= ~(uint64_t)F_ARITH;
  flags |= (cf ? F_CF : 0) | (of ? F_OF : 0) | ((a ^ b ^ v) & F_AF);
  return rc_szp(flags, v, width);
}

/* ---- Ordered guest memory ---------------------------------------------------------------------- */

#if defined(__aarch64__)
static inline void rc_fence_full(void) { __asm__ __volatile__("dmb ish" ::: "memory"); }
static inline void rc_fence_load_load(void) { __asm__ __volatile__("dmb ishld" ::: "memory"); }

static inline uint64_t rc_ld_acquire(uint64_t a, int n) {
  uint64_t v;
  switch (n) {
    case 1: __asm__ __volatile__("ldaprb %w0, [%1]" : "=r"(v) : "r"(a) : "memory"); break;
    case 2: __asm__ __volatile__("ldaprh %w0, [%1]" : "=r"(v) : "r"(a) : "memory"); break;
    case 4: __asm__ __volatile__("ldapr %w0, [%1]" : "=r"(v) : "r"(a) : "memory"); break;
    default: __asm__ __volatile__("ldapr %0, [%1]" : "=r"(v) : "r"(a) : "memory"); break;
  }
  return v;
}

static inline void rc_st_release(uint64_t a, int n, uint64_t v) {
  switch (n) {
    case 1: __asm__ __volatile__("stlrb %w0, [%1]" ::"r"(v), "r"(a) : "memory"); break;
    case 2: __asm__ __volatile__("stlrh %w0, [%1]" ::"r"(v), "r"(a) : "memory"); break;
    case 4: __asm__ __volatile__("stlr %w0, [%1]" ::"r"(v), "r"(a) : "memory"); break;
    default: __asm__ __volatile__("stlr %0, [%1]" ::"r"(v), "r"(a) : "memory"); break;
  }
}

/* Guest load of 1, 2, 4 or 8 bytes, zero-extended. */
static inline uint64_t rc_ld(uint64_t address, int size) {
  if (size == 1 || (address & (uint64_t)(size - 1)) == 0) return rc_ld_acquire(address, size);
  uint64_t t = 0;
  memcpy(&t, (const void *)(uintptr_t)address, (size_t)size);
  rc_fence_load_load();
  return t;
}

static inline void rc_st(uint64_t address, int size, uint64_t value) {
  if (size == 1 || (address & (uint64_t)(size - 1)) == 0) {
    rc_st_release(address, size, value);
    return;
  }
  rc_fence_full();
  memcpy((void *)(uintptr_t)address, &value, (size_t)size);
}

/* Acquire-release compare-and-swap of an aligned unit; returns the value seen. */
static inline uint64_t rc_cas_aligned(uint64_t a, int n, uint64_t expected, uint64_t desired) {
  uint64_t seen = expected;
  switch (n) {
    case 1: __asm__ __volatile__("casalb %w0, %w2, [%1]" : "+r"(seen) : "r"(a), "r"(desired) : "memory"); break;
    case 2: __asm__ __volatile__("casalh %w0, %w2, [%1]" : "+r"(seen) : "r"(a), "r"(desired) : "memory"); break;
    case 4: __asm__ __volatile__("casal %w0, %w2, [%1]" : "+r"(seen) : "r"(a), "r"(desired) : "memory"); break;
    default: __asm__ __volatile__("casal %0, %2, [%1]" : "+r"(seen) : "r"(a), "r"(desired) : "memory"); break;
  }
  return seen;
}

static inline int rc_cas16_aligned(uint64_t a, unsigned __int128 expected, unsigned __int128 desired,
                                   unsigned __int128 *seen) {
  register uint64_t x0 __asm__("x0") = (uint64_t)expected;
  register uint64_t x1 __asm__("x1") = (uint64_t)(expected >> 64);
  register uint64_t x2 __asm__("x2") = (uint64_t)desired;
  register uint64_t x3 __asm__("x3") = (uint64_t)(desired >> 64);
  __asm__ __volatile__("caspal x0, x1, x2, x3, [%4]" : "+r"(x0), "+r"(x1) : "r"(x2), "r"(x3), "r"(a) : "memory");
  *seen = ((unsigned __int128)x1 << 64) | x0;
  return *seen == expected;
}

/* A misaligned unit is exchanged inside the aligned 8- or 16-byte word that holds it, as the
 * library does; one that crosses a 16-byte boundary cannot be made atomic and stops. */
static inline int rc_cas(uint64_t address, int size, uint64_t expected, uint64_t desired, uint64_t *seen) {
  const uint64_t m = rc_mask(size);
  expected &= m;
  desired &= m;
  if (size == 1 || (address & (uint64_t)(size - 1)) == 0) {
    *seen = rc_cas_aligned(address, size, expected, desired) & m;
    return *seen == expected;
  }
  if ((address & 7) + (uint64_t)size <= 8) {
    const uint64_t u = address & ~7ull;
    const int shift = (int)(address - u) * 8;
    for (;;) {
      const uint64_t cur = rc_ld_acquire(u, 8);
      *seen = (cur >> shift) & m;
      if (*seen != expected) return 0;
      if (rc_cas_aligned(u, 8, cur, (cur & ~(m << shift)) | (desired << shift)) == cur) return 1;
    }
  }
  if ((address & 15) + (uint64_t)size <= 16) {
    const uint64_t u = address & ~15ull;
    const int shift = (int)(address - u) * 8;
    const unsigned __int128 wm = (unsigned __int128)m << shift;
    for (;;) {
      const unsigned __int128 cur = ((unsigned __int128)rc_ld_acquire(u + 8, 8) << 64) | rc_ld_acquire(u, 8);
      unsigned __int128 old;
      *seen = (uint64_t)(cur >> shift) & m;
      if (*seen != expected) return 0;
      if (rc_cas16_aligned(u, cur, (cur & ~wm) | ((unsigned __int128)desired << shift), &old)) return 1;
    }
  }
  rc_stop("misaligned locked access crosses a 16-byte boundary", address);
}

/* Atomic exchange with memory: one swap when aligned, else a compare-and-swap loop on the
 * enclosing unit. */
static inline uint64_t rc_xchg(uint64_t address, int size, uint64_t value) {
  const uint64_t m = rc_mask(size);
  if (size == 1 || (address & (uint64_t)(size - 1)) == 0) {
    uint64_t old;
    switch (size) {
      case 1: __asm__ __volatile__("swpalb %w1, %w0, [%2]" : "=r"(old) : "r"(value), "r"(address) : "memory"); break;
      case 2: __asm__ __volatile__("swpalh %w1, %w0, [%2]" : "=r"(old) : "r"(value), "r"(address) : "memory"); break;
      case 4: __asm__ __volatile__("swpal %w1, %w0, [%2]" : "=r"(old) : "r"(value), "r"(address) : "memory"); break;
      default: __asm__ __volatile__("swpal %1, %0, [%2]" : "=r"(old) : "r"(value), "r"(address) : "memory"); break;
    }
    return old & m;
  }
  for (;;) {
    uint64_t old = rc_ld(address, size), seen;
    if (rc_cas(address, size, old, value, &seen)) return old;
  }
}

/* 16-byte compare-exchange (cmpxchg16b): the operand must be 16-byte aligned, as on x86. */
static inline int rc_cas16(uint64_t address, unsigned __int128 *expected, unsigned __int128 desired) {
  if (address & 15) rc_stop("misaligned 16-byte compare-exchange", address);
  unsigned __int128 seen;
  const int ok = rc_cas16_aligned(address, *expected, desired, &seen);
  *expected = seen;
  return ok;
}

#else /* x86-64: the host's order is the guest's; the atomics only keep the compiler in order */

/* Before a guest store that is a byte copy (16- and 32-byte vector stores): the processor does
 * not pass a store over earlier loads or stores, so holding the compiler is enough (a release
 * store before it would not stop the compiler from hoisting the copy above it, this does); a
 * locked or mfence here would also order it against later loads, which x86 does not promise. */
static inline void rc_fence_full(void) { __asm__ __volatile__("" ::: "memory"); }
static inline void rc_fence_load_load(void) { __atomic_signal_fence(__ATOMIC_ACQUIRE); }

static inline uint64_t rc_ld(uint64_t address, int size) {
  switch (size) {
    case 1: return __atomic_load_n((const uint8_t *)(uintptr_t)address, __ATOMIC_ACQUIRE);
    case 2: return __atomic_load_n((const uint16_t *)(uintptr_t)address, __ATOMIC_ACQUIRE);
    case 4: return __atomic_load_n((const uint32_t *)(uintptr_t)address, __ATOMIC_ACQUIRE);
    default: return __atomic_load_n((const uint64_t *)(uintptr_t)address, __ATOMIC_ACQUIRE);
  }
}

static inline void rc_st(uint64_t address, int size, uint64_t value) {
  switch (size) {
    case 1: __atomic_store_n((uint8_t *)(uintptr_t)address, (uint8_t)value, __ATOMIC_RELEASE); break;
    case 2: __atomic_store_n((uint16_t *)(uintptr_t)address, (uint16_t)value, __ATOMIC_RELEASE); break;
    case 4: __atomic_store_n((uint32_t *)(uintptr_t)address, (uint32_t)value, __ATOMIC_RELEASE); break;
    default: __atomic_store_n((uint64_t *)(uintptr_t)address, value, __ATOMIC_RELEASE); break;
  }
}

#define RC_X86_ATOMIC(type)                                                                         \
  do {                                                                                              \
    type e = (type)expected;                                                                        \
    const int ok = __atomic_compare_exchange_n((type *)(uintptr_t)address, &e, (type)desired, 0,   \
                                               __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);                 \
    *seen = e;                                                                                      \
    return ok;                                                                                      \
  } while (0)

static inline int rc_cas(uint64_t address, int size, uint64_t expected, uint64_t desired, uint64_t *seen) {
  switch (size) {
    case 1: RC_X86_ATOMIC(uint8_t);
    case 2: RC_X86_ATOMIC(uint16_t);
    case 4: RC_X86_ATOMIC(uint32_t);
    default: RC_X86_ATOMIC(uint64_t);
  }
}
#undef RC_X86_ATOMIC

static inline uint64_t rc_xchg(uint64_t address, int size, uint64_t value) {
  switch (size) {
    case 1: return __atomic_exchange_n((uint8_t *)(uintptr_t)address, (uint8_t)value, __ATOMIC_SEQ_CST);
    case 2: return __atomic_exchange_n((uint16_t *)(uintptr_t)address, (uint16_t)value, __ATOMIC_SEQ_CST);
    case 4: return __atomic_exchange_n((uint32_t *)(uintptr_t)address, (uint32_t)value, __ATOMIC_SEQ_CST);
    default: return __atomic_exchange_n((uint64_t *)(uintptr_t)address, value, __ATOMIC_SEQ_CST);
  }
}

static inline int rc_cas16(uint64_t address, unsigned __int128 *expected, unsigned __int128 desired) {
  if (address & 15) rc_stop("misaligned 16-byte compare-exchange", address);
  uint64_t lo = (uint64_t)*expected, hi = (uint64_t)(*expected >> 64);
  unsigned char ok;
  __asm__ __volatile__("lock cmpxchg16b %2\n\tsete %3"
                       : "+a"(lo), "+d"(hi), "+m"(*(unsigned __int128 *)(uintptr_t)address), "=q"(ok)
                       : "b"((uint64_t)desired), "c"((uint64_t)(desired >> 64))
                       : "memory", "cc");
  *expected = ((unsigned __int128)hi << 64) | lo;
  return ok;
}
#endif

/* Stack accesses (base RSP, no index): the same as any other guest access. */
static inline uint64_t rc_lds(uint64_t address, int size) { return rc_ld(address, size); }
static inline void rc_sts(uint64_t address, int size, uint64_t value) { rc_st(address, size, value); }

/* ---- Vector registers -------------------------------------------------------------------------- */

static inline ZoVec rc_vld(uint64_t address, int size) {
  ZoVec v;
  memset(&v, 0, sizeof v);
  if (size == 4 || size == 8) {
    v.q[0] = rc_ld(address, size);
  } else {
    memcpy(&v, (const void *)(uintptr_t)address, (size_t)size);
    rc_fence_load_load();
  }
  return v;
}

static inline void rc_vst(uint64_t address, int size, ZoVec value) {
  if (size == 4 || size == 8) {
    rc_st(address, size, value.q[0]);
  } else {
    rc_fence_full();
    memcpy((void *)(uintptr_t)address, &value, (size_t)size);
  }
}

/* A register write: `bytes` bytes of value, the rest of the 32-byte register cleared when
 * zero_upper is 1 (VEX forms) and kept otherwise. Only the bytes that change are stored. */
static inline void rc_vset(ZoVec *destination, ZoVec value, int bytes, int zero_upper) {
  memcpy(destination, &value, (size_t)bytes);
  if (zero_upper) memset((uint8_t *)destination + bytes, 0, sizeof value - (size_t)bytes);
}

static inline ZoVec rc_vgpr(uint64_t value) {
  ZoVec v;
  memset(&v, 0, sizeof v);
  v.q[0] = value;
  return v;
}

/* ---- Vector locals --------------------------------------------------------------------------------
 * A recompiled function keeps the low 128 bits of each vector register it uses in a local RcX,
 * written back to the record where it writes its general registers back and reloaded after; bytes
 * 16-31 stay in the record. The hot members compute on the locals with vector expressions (the
 * rc_x* helpers), the others on ZoVec copies of them. */

typedef uint64_t RcX __attribute__((vector_size(16)));
typedef uint8_t RcXb __attribute__((vector_size(16)));
typedef int8_t RcXsb __attribute__((vector_size(16)));
typedef uint16_t RcXw __attribute__((vector_size(16)));
typedef int16_t RcXsw __attribute__((vector_size(16)));
typedef uint32_t RcXd __attribute__((vector_size(16)));
typedef int32_t RcXsd __attribute__((vector_size(16)));
typedef int64_t RcXsq __attribute__((vector_size(16)));

/* Loads and stores of the locals, their ZoVec copies and the writes of ZoVec results. Each of
 * thousands of functions uses them several times: for clang they are macros, as its module-wide
 * optimiser, which runs before inlining, spent as long on the calls of such helpers as on all the
 * rest of a large file; gcc keeps the locals in registers better through inline functions
 * (ChaCha20 at -O1: 1.4 ms against 2.0 ms with the macros). The macros call the builtins by name:
 * the register-copy memcpy below would cost a large expansion in each. */
#if defined(__clang__)
#define rc_xget(reg) __extension__({ RcX x_; __builtin_memcpy(&x_, (reg), 16); x_; })
#define rc_xput(reg, x)          \
  do {                           \
    const RcX x_ = (x);          \
    __builtin_memcpy((reg), &x_, 16);      \
  } while (0)

/* A local as a ZoVec: bytes 16-31 from the record for a 256-bit form, else zero (no 16-byte form
 * reads them). */
#define rc_xvec(x) __extension__({ const RcX x_ = (x); ZoVec v_; __builtin_memcpy(&v_, &x_, 16); __builtin_memset(v_.b + 16, 0, 16); v_; })
#define rc_xvec32(x, reg) \
  __extension__({ const RcX x_ = (x); ZoVec v_; __builtin_memcpy(&v_, &x_, 16); __builtin_memcpy(v_.b + 16, (reg)->b + 16, 16); v_; })

/* A ZoVec result written as rc_vset writes it, for a register kept in a local: the new low half;
 * bytes above 16 go to the record (bytes and zero_upper are constants). */
#define RC_XMIN16(n) ((n) < 16 ? (n) : 16)
#define rc_xset(low, reg, value, bytes, zero_upper)                                                  \
  __extension__({                                                                                    \
    const ZoVec s_ = (value);                                                                        \
    const RcX o_ = (low); /* a copy: the address of the local itself would pin it in memory */      \
    ZoVec *const r_ = (reg);                                                                         \
    uint8_t l_[16];                                                                                  \
    RcX n_;                                                                                          \
    __builtin_memcpy(l_, &o_, 16);                                                                   \
    __builtin_memcpy(l_, &s_, RC_XMIN16(bytes));                                                     \
    if (zero_upper) __builtin_memset(l_ + RC_XMIN16(bytes), 0, 16 - RC_XMIN16(bytes));               \
    if ((bytes) > 16) __builtin_memcpy(r_->b + 16, s_.b + 16, (bytes) > 16 ? (bytes) - 16 : 0);      \
    if (zero_upper) __builtin_memset(r_->b + 16 + ((bytes) > 16 ? (bytes) - 16 : 0), 0,              \
                                     16 - ((bytes) > 16 ? (bytes) - 16 : 0));                        \
    __builtin_memcpy(&n_, l_, 16);                                                                   \
    n_;                                                                                              \
  })

#else
static inline RcX rc_xget(const ZoVec *reg) {
  RcX x;
  memcpy(&x, reg, 16);
  return x;
}

static inline void rc_xput(ZoVec *reg, RcX x) { memcpy(reg, &x, 16); }

static inline ZoVec rc_xvec(RcX x) {
  ZoVec v;
  memcpy(&v, &x, 16);
  memset(v.b + 16, 0, 16);
  return v;
}

static inline ZoVec rc_xvec32(RcX x, const ZoVec *reg) {
  ZoVec v;
  memcpy(&v, &x, 16);
  memcpy(v.b + 16, reg->b + 16, 16);
  return v;
}

static inline RcX rc_xset(RcX low, ZoVec *reg, ZoVec value, int bytes, int zero_upper) {
  uint8_t l[16];
  memcpy(l, &low, 16);
  memcpy(l, &value, (size_t)(bytes < 16 ? bytes : 16));
  if (zero_upper && bytes < 16) memset(l + bytes, 0, (size_t)(16 - bytes));
  if (bytes > 16) memcpy(reg->b + 16, value.b + 16, (size_t)(bytes - 16));
  const int kept = bytes > 16 ? bytes : 16;
  if (zero_upper && kept < 32) memset(reg->b + kept, 0, (size_t)(32 - kept));
  memcpy(&low, l, 16);
  return low;
}
#endif

/* A VEX write of 16 bytes clears bytes 16-31. */
static inline void rc_xclear_upper(ZoVec *reg) { memset(reg->b + 16, 0, 16); }

/* Guest loads and stores of a local: 4 or 8 bytes (zero-extended) or 16. On arm64 the 16-byte copies
 * are bracketed as rc_vld and rc_vst bracket theirs; an x86-64 host keeps the guest's order of
 * plain moves itself, so there only the compiler is held on both sides (a full fence before every
 * vector store cost a fifth of SHA-256's time). */
#if defined(__aarch64__)
static inline void rc_xfence_load(void) { rc_fence_load_load(); }
static inline void rc_xfence_store(void) { rc_fence_full(); }
#else
static inline void rc_xfence_load(void) { __atomic_signal_fence(__ATOMIC_SEQ_CST); }
static inline void rc_xfence_store(void) { __atomic_signal_fence(__ATOMIC_SEQ_CST); }
#endif

static inline RcX rc_xld(uint64_t address, int size) {
  RcX x = {0, 0};
  if (size == 4 || size == 8) {
    x[0] = rc_ld(address, size);
  } else {
#if defined(__x86_64__)
    rc_xfence_load();
#endif
    memcpy(&x, (const void *)(uintptr_t)address, 16);
    rc_xfence_load();
  }
  return x;
}

static inline void rc_xst(uint64_t address, int size, RcX x) {
  if (size == 4 || size == 8) {
    rc_st(address, size, x[0]);
  } else {
    rc_xfence_store();
    memcpy((void *)(uintptr_t)address, &x, 16);
#if defined(__x86_64__)
    rc_xfence_store();
#endif
  }
}

#define RC_XBIN(name, lanes, expr)                       \
  static inline RcX rc_x##name(RcX x, RcX y) {           \
    const lanes a = (lanes)x, b = (lanes)y;              \
    return (RcX)(expr);                                  \
  }
RC_XBIN(paddb, RcXb, a + b)
RC_XBIN(paddw, RcXw, a + b)
RC_XBIN(paddd, RcXd, a + b)
RC_XBIN(paddq, RcX, a + b)
RC_XBIN(psubb, RcXb, a - b)
RC_XBIN(psubw, RcXw, a - b)
RC_XBIN(psubd, RcXd, a - b)
RC_XBIN(psubq, RcX, a - b)
RC_XBIN(pand, RcX, a & b)
RC_XBIN(pandn, RcX, ~a & b)
RC_XBIN(por, RcX, a | b)
RC_XBIN(pxor, RcX, a ^ b)
RC_XBIN(pcmpeqb, RcXb, a == b)
RC_XBIN(pcmpeqw, RcXw, a == b)
RC_XBIN(pcmpeqd, RcXd, a == b)
RC_XBIN(pcmpeqq, RcX, a == b)
RC_XBIN(pcmpgtb, RcXsb, a > b)
RC_XBIN(pcmpgtw, RcXsw, a > b)
RC_XBIN(pcmpgtd, RcXsd, a > b)
RC_XBIN(pcmpgtq, RcXsq, a > b)
RC_XBIN(pmuludq, RcX, (a & 0xffffffffull) * (b & 0xffffffffull))
RC_XBIN(punpcklbw, RcXb, __builtin_shufflevector(a, b, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23))
RC_XBIN(punpckhbw, RcXb, __builtin_shufflevector(a, b, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31))
RC_XBIN(punpcklwd, RcXw, __builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11))
RC_XBIN(punpckhwd, RcXw, __builtin_shufflevector(a, b, 4, 12, 5, 13, 6, 14, 7, 15))
RC_XBIN(punpckldq, RcXd, __builtin_shufflevector(a, b, 0, 4, 1, 5))
RC_XBIN(punpckhdq, RcXd, __builtin_shufflevector(a, b, 2, 6, 3, 7))
RC_XBIN(punpcklqdq, RcX, __builtin_shufflevector(a, b, 0, 2))
RC_XBIN(punpckhqdq, RcX, __builtin_shufflevector(a, b, 1, 3))
#undef RC_XBIN

/* Shifts by a count: past the lane width the logical ones give zero, the arithmetic ones the
 * sign. */
#define RC_XSHIFT(name, lanes, op, bits, arithmetic)                              \
  static inline RcX rc_x##name(RcX x, uint64_t n) {                               \
    if (n > bits - 1 && !(arithmetic)) return (RcX){0, 0};                        \
    return (RcX)((lanes)x op (int)(n > bits - 1 ? bits - 1 : n));                 \
  }
RC_XSHIFT(psllw, RcXw, <<, 16, 0)
RC_XSHIFT(pslld, RcXd, <<, 32, 0)
RC_XSHIFT(psllq, RcX, <<, 64, 0)
RC_XSHIFT(psrlw, RcXw, >>, 16, 0)
RC_XSHIFT(psrld, RcXd, >>, 32, 0)
RC_XSHIFT(psrlq, RcX, >>, 64, 0)
RC_XSHIFT(psraw, RcXsw, >>, 16, 1)
RC_XSHIFT(psrad, RcXsd, >>, 32, 1)
#undef RC_XSHIFT

/* Byte moves by a constant n (0-16) as shuffles of consecutive bytes of the pair with zero, which
 * each host compiles to its byte shift (psrldq, pslldq; ext). palignr below 16 is one ext on arm64;
 * x86-64 without SSSE3 has no two-source byte shift, so it is the two shifts ORed. */
#define RC_XI(n) (n) + 0, (n) + 1, (n) + 2, (n) + 3, (n) + 4, (n) + 5, (n) + 6, (n) + 7, (n) + 8, (n) + 9, \
                 (n) + 10, (n) + 11, (n) + 12, (n) + 13, (n) + 14, (n) + 15
#define rc_xsrldq(x, n) ((RcX)__builtin_shufflevector((RcXb)(x), (RcXb){0}, RC_XI(n)))
#define rc_xslldq(x, n) ((RcX)__builtin_shufflevector((RcXb){0}, (RcXb)(x), RC_XI(16 - (n))))
#if defined(__aarch64__)
#define rc_xalignr(a, b, n) ((RcX)__builtin_shufflevector((RcXb)(b), (RcXb)(a), RC_XI(n)))
#else
#define rc_xalignr(a, b, n) (rc_xsrldq(b, n) | rc_xslldq(a, 16 - (n)))
#endif

/* pshufb: each byte picked by the low four bits of the control byte, zero where its top bit is
 * set. arm64's table lookup gives zero for the indices at 16 and above. An x86-64 build without
 * SSSE3 in the compiler's baseline checks the processor and runs the instruction when it has it,
 * else the byte loop. */
static inline RcX rc_xpshufb_bytes(RcX x, RcX m) {
  uint8_t t[16], s[16], r[16];
  memcpy(t, &x, 16);
  memcpy(s, &m, 16);
  for (int j = 0; j < 16; ++j) r[j] = (s[j] & 0x80) ? 0 : t[s[j] & 15];
  memcpy(&x, r, 16);
  return x;
}

#if defined(__aarch64__)
#include <arm_neon.h>
static inline RcX rc_xpshufb(RcX x, RcX m) { return (RcX)vqtbl1q_u8((uint8x16_t)x, (uint8x16_t)((RcXb)m & 0x8f)); }
#else
/* The instruction itself, written out so that no call (which clobbers every vector register)
 * breaks the function's use of them. */
static inline RcX rc_xpshufb(RcX x, RcX m) {
#if !defined(__SSSE3__)
  if (__builtin_expect(!__builtin_cpu_supports("ssse3"), 0)) return rc_xpshufb_bytes(x, m);
#endif
  __asm__("pshufb %1, %0" : "+x"(x) : "x"(m));
  return x;
}
#endif

/* ---- Scalar floating point (the library's scalar rules) ---------------------------------------- */

/* Flags after an ordered compare (comisd): unordered -> ZF PF CF, a < b -> CF, a = b -> ZF. */
static inline uint64_t rc_comis(uint64_t flags, double a, double b) {
  flags &= ~(uint64_t)F_ARITH;
  if (__builtin_isnan(a) || __builtin_isnan(b)) return flags | F_ZF | F_PF | F_CF;
  if (a < b) return flags | F_CF;
  if (a == b) return flags | F_ZF;
  return flags;
}

/* One of the 32 compare predicates of the AVX compare immediate (p and p + 16 agree). */
static inline int rc_fcompare(double a, double b, int predicate) {
  const int u = __builtin_isnan(a) || __builtin_isnan(b);
  switch (predicate & 15) {
    case 0: return a == b;
    case 1: return a < b;
    case 2: return a <= b;
    case 3: return u;
    case 4: return !(a == b);
    case 5: return !(a < b);
    case 6: return !(a <= b);
    case 7: return !u;
    case 8: return a == b || u;
    case 9: return !(a >= b);
    case 10: return !(a > b);
    case 11: return 0;
    case 12: return a != b && !u;
    case 13: return a >= b;
    case 14: return a > b;
    default: return 1;
  }
}

/* x rounded to an integral double by MXCSR.RC (ties to even), without the host's rounding mode;
 * only called for |x| < 2^52, where x - floor(x) is exact. */
static inline double rc_round_rc(double x, uint32_t mxcsr) {
  switch ((mxcsr >> 13) & 3) {
    case 0: {
      double f = __builtin_floor(x), d = x - f;
      if (d > 0.5 || (d == 0.5 && f * 0.5 != __builtin_floor(f * 0.5))) f += 1.0;
      return __builtin_copysign(f, x);
    }
    case 1: return __builtin_floor(x);
    case 2: return __builtin_ceil(x);
    default: return __builtin_trunc(x);
  }
}

static inline double rc_integral(double x, int truncate, uint32_t mxcsr) {
  if (truncate) return __builtin_trunc(x);
  if (!(__builtin_fabs(x) < 4503599627370496.0)) return x; /* already integral, or NaN */
  return rc_round_rc(x, mxcsr);
}

/* Float to integer as the SSE conversions do: NaN and results outside the range give the integer
 * indefinite value. */
static inline int32_t rc_f2i32(double x, int truncate, uint32_t mxcsr) {
  const double r = rc_integral(x, truncate, mxcsr);
  if (!(r >= -2147483648.0 && r < 2147483648.0)) return INT32_MIN;
  return (int32_t)r;
}

static inline int64_t rc_f2i64(double x, int truncate, uint32_t mxcsr) {
  const double r = rc_integral(x, truncate, mxcsr);
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return INT64_MIN;
  return (int64_t)r;
}

/* x87 integer store with truncation (fisttp): as the processor stores with IE masked, NaN,
 * infinities and results outside the signed 64-bit range give the integer indefinite value. */
static inline int64_t rc_x87_trunc64(double x) {
  const double r = __builtin_trunc(x);
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return INT64_MIN;
  return (int64_t)r;
}

/* What the x87 control word keeps of a loaded value: bit 6 reads as 1, bits 7 and 13-15 as 0. */
static inline uint16_t rc_x87_control(uint64_t v) { return (uint16_t)((v & 0x1F3F) | 0x0040); }

/* ---- Poll loops ---------------------------------------------------------------------------------- */

/* Called on each taken back-edge of a pure poll loop: a short spin, then the processor is given
 * away; it always returns so that the loop reads memory again. */
static inline void rc_poll_wait(unsigned *spins) {
  if (++*spins < 64) {
#if defined(__aarch64__)
    __asm__ __volatile__("yield" ::: "memory");
#else
    __asm__ __volatile__("pause" ::: "memory");
#endif
  } else {
    sched_yield();
  }
}

/* ---- Vector lanes: x86's floating-point results on every host --------------------------------
 * The vector templates compute float lanes through these, which give what the vector interpreter
 * gives: a NaN result is the first NaN source quieted (the second when only it is NaN), an invalid
 * operation on numbers the negative default NaN. The host's own operators would differ on arm64
 * (positive default NaN) and wherever a compiler swaps the operands of a commutative operation.
 * Reciprocals are exact, not approximations. */

static inline float rc_quiet32(float x) {
  uint32_t u;
  memcpy(&u, &x, 4);
  u |= 0x00400000u;
  memcpy(&x, &u, 4);
  return x;
}

static inline double rc_quiet64(double x) {
  uint64_t u;
  memcpy(&u, &x, 8);
  u |= 0x0008000000000000ull;
  memcpy(&x, &u, 8);
  return x;
}

__attribute__((cold, noinline, unused)) static float rc_nan32(float a, float b) {
  if (a != a) return rc_quiet32(a);
  if (b != b) return rc_quiet32(b);
  const uint32_t u = 0xFFC00000u;
  float f;
  memcpy(&f, &u, 4);
  return f;
}

__attribute__((cold, noinline, unused)) static double rc_nan64(double a, double b) {
  if (a != a) return rc_quiet64(a);
  if (b != b) return rc_quiet64(b);
  const uint64_t u = 0xFFF8000000000000ull;
  double d;
  memcpy(&d, &u, 8);
  return d;
}

#define RC_VEC_OP(name, type, bits, op)                                   \
  static inline type rc_##name##bits(type a, type b) {                    \
    const type r = a op b;                                                \
    return __builtin_expect(r != r, 0) ? rc_nan##bits(a, b) : r;          \
  }
RC_VEC_OP(add, float, 32, +)
RC_VEC_OP(sub, float, 32, -)
RC_VEC_OP(mul, float, 32, *)
RC_VEC_OP(div, float, 32, /)
RC_VEC_OP(add, double, 64, +)
RC_VEC_OP(sub, double, 64, -)
RC_VEC_OP(mul, double, 64, *)
RC_VEC_OP(div, double, 64, /)
#undef RC_VEC_OP

static inline float rc_sqrt32(float x) {
  const float r = __builtin_sqrtf(x);
  return __builtin_expect(r != r, 0) ? rc_nan32(x, x) : r;
}

static inline double rc_sqrt64(double x) {
  const double r = __builtin_sqrt(x);
  return __builtin_expect(r != r, 0) ? rc_nan64(x, x) : r;
}

/* 1/sqrt(x) rounded once from double precision. */
static inline float rc_rsqrt32(float x) {
  if (x != x) return rc_quiet32(x);
  if (x < 0) return rc_nan32(0.0f, 0.0f);
  return (float)(1.0 / __builtin_sqrt((double)x));
}

/* The rounding family's lane: mode 0 nearest even, 1 down, 2 up, 3 toward zero; a NaN comes
 * back quieted, which the host's floor and friends do not promise for a signalling one. */
static inline double rc_round_lane(unsigned mode, double x) {
  if (!(__builtin_fabs(x) < 4503599627370496.0)) return x != x ? rc_quiet64(x) : x;
  switch (mode & 3) {
    case 0: return rc_round_rc(x, 0);
    case 1: return __builtin_floor(x);
    case 2: return __builtin_ceil(x);
    default: return __builtin_trunc(x);
  }
}

/* ---- End of the vector lanes ------------------------------------------------------------------- */

/* ---- Register copies ------------------------------------------------------------------------------ */

/* Generated functions copy the guest registers between their local array and the record with
 * memcpy of the whole array. gcc keeps an array whose address reaches memcpy in memory, so every
 * register access of the function would load and store; copied word by word, the array's
 * elements live in host registers as with clang. Every other memcpy is the library's. It costs
 * gcc more memory per file (up to about twice) and some time; -DRC_REGISTER_COPY_BY_MEMCPY turns
 * it off. */
#ifndef RC_REGISTER_COPY_BY_MEMCPY
#define RC_COPY_WORD(d, s, i) ((uint64_t *)(d))[i] = ((const uint64_t *)(s))[i]
#define memcpy(d, s, n)                                                                          \
  __builtin_choose_expr(__builtin_types_compatible_p(__typeof__(d), uint64_t[16]) &&             \
                            __builtin_types_compatible_p(__typeof__(s), uint64_t[16]),           \
                        (RC_COPY_WORD(d, s, 0), RC_COPY_WORD(d, s, 1), RC_COPY_WORD(d, s, 2),    \
                         RC_COPY_WORD(d, s, 3), RC_COPY_WORD(d, s, 4), RC_COPY_WORD(d, s, 5),    \
                         RC_COPY_WORD(d, s, 6), RC_COPY_WORD(d, s, 7), RC_COPY_WORD(d, s, 8),    \
                         RC_COPY_WORD(d, s, 9), RC_COPY_WORD(d, s, 10), RC_COPY_WORD(d, s, 11),  \
                         RC_COPY_WORD(d, s, 12), RC_COPY_WORD(d, s, 13), RC_COPY_WORD(d, s, 14), \
                         RC_COPY_WORD(d, s, 15), (void *)(d)),                                  \
                        __builtin_memcpy((d), (s), (n)))
#endif

#endif /* TARV_RECOMP_RC_H */
