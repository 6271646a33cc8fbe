// Everything that differs by host: ordered memory access, atomics, the counter.
// macOS arm64 shares the Linux arm64 code here; its JIT-buffer branches live in the JIT's own
// platform file. Only this header and platform.cpp test the host architecture.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(__aarch64__)
#define ZO_HOST_ARM64 1
#elif defined(__x86_64__)
#define ZO_HOST_X86_64 1
#else
#error "libzocpu runs on arm64 and x86-64 hosts"
#endif

namespace zo {

// ---- barriers ------------------------------------------------------------------------------
inline void fence_full() {
#if ZO_HOST_ARM64
  __asm__ __volatile__("dmb ish" ::: "memory");
#else
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
#endif
}

inline void fence_load_load() {
#if ZO_HOST_ARM64
  __asm__ __volatile__("dmb ishld" ::: "memory");
#else
  __atomic_signal_fence(__ATOMIC_ACQUIRE);  // loads are not reordered with loads under TSO
#endif
}

// ---- aligned loads (acquire, RCpc) and stores (release) -------------------------------------
#if ZO_HOST_ARM64
inline uint64_t load_acquire_1(uint64_t a) {
  uint32_t v;
  __asm__ __volatile__("ldaprb %w0, [%1]" : "=r"(v) : "r"(a) : "memory");
  return v;
}
inline uint64_t load_acquire_2(uint64_t a) {
  uint32_t v;
  __asm__ __volatile__("ldaprh %w0, [%1]" : "=r"(v) : "r"(a) : "memory");
  return v;
}
inline uint64_t load_acquire_4(uint64_t a) {
  uint32_t v;
  __asm__ __volatile__("ldapr %w0, [%1]" : "=r"(v) : "r"(a) : "memory");
  return v;
}
inline uint64_t load_acquire_8(uint64_t a) {
  uint64_t v;
  __asm__ __volatile__("ldapr %0, [%1]" : "=r"(v) : "r"(a) : "memory");
  return v;
}
inline void store_release_1(uint64_t a, uint64_t v) {
  __asm__ __volatile__("stlrb %w0, [%1]" ::"r"(v), "r"(a) : "memory");
}
inline void store_release_2(uint64_t a, uint64_t v) {
  __asm__ __volatile__("stlrh %w0, [%1]" ::"r"(v), "r"(a) : "memory");
}
inline void store_release_4(uint64_t a, uint64_t v) {
  __asm__ __volatile__("stlr %w0, [%1]" ::"r"(v), "r"(a) : "memory");
}
inline void store_release_8(uint64_t a, uint64_t v) {
  __asm__ __volatile__("stlr %0, [%1]" ::"r"(v), "r"(a) : "memory");
}
#else
inline uint64_t load_acquire_1(uint64_t a) { return __atomic_load_n((uint8_t *)a, __ATOMIC_ACQUIRE); }
inline uint64_t load_acquire_2(uint64_t a) { return __atomic_load_n((uint16_t *)a, __ATOMIC_ACQUIRE); }
inline uint64_t load_acquire_4(uint64_t a) { return __atomic_load_n((uint32_t *)a, __ATOMIC_ACQUIRE); }
inline uint64_t load_acquire_8(uint64_t a) { return __atomic_load_n((uint64_t *)a, __ATOMIC_ACQUIRE); }
inline void store_release_1(uint64_t a, uint64_t v) { __atomic_store_n((uint8_t *)a, (uint8_t)v, __ATOMIC_RELEASE); }
inline void store_release_2(uint64_t a, uint64_t v) { __atomic_store_n((uint16_t *)a, (uint16_t)v, __ATOMIC_RELEASE); }
inline void store_release_4(uint64_t a, uint64_t v) { __atomic_store_n((uint32_t *)a, (uint32_t)v, __ATOMIC_RELEASE); }
inline void store_release_8(uint64_t a, uint64_t v) { __atomic_store_n((uint64_t *)a, v, __ATOMIC_RELEASE); }
#endif

// ---- aligned acquire-release atomics of 1, 2, 4 and 8 bytes ----------------------------------
// cas returns the value seen; the exchange happened when it equals `expected`.
#if ZO_HOST_ARM64
#define ZO_CAS(suffix, reg, type)                                                            \
  inline uint64_t cas_##suffix(uint64_t a, uint64_t expected, uint64_t desired) {           \
    type seen = (type)expected;                                                             \
    __asm__ __volatile__("casal" #suffix " %" reg "0, %" reg "2, [%1]"                      \
                         : "+r"(seen) : "r"(a), "r"((type)desired) : "memory");              \
    return seen;                                                                            \
  }
ZO_CAS(b, "w", uint32_t)
ZO_CAS(h, "w", uint32_t)
#undef ZO_CAS
inline uint64_t cas_w(uint64_t a, uint64_t expected, uint64_t desired) {
  uint32_t seen = (uint32_t)expected;
  __asm__ __volatile__("casal %w0, %w2, [%1]" : "+r"(seen) : "r"(a), "r"((uint32_t)desired) : "memory");
  return seen;
}
inline uint64_t cas_x(uint64_t a, uint64_t expected, uint64_t desired) {
  uint64_t seen = expected;
  __asm__ __volatile__("casal %0, %2, [%1]" : "+r"(seen) : "r"(a), "r"(desired) : "memory");
  return seen;
}
inline uint64_t swap_b(uint64_t a, uint64_t v) {
  uint32_t old;
  __asm__ __volatile__("swpalb %w1, %w0, [%2]" : "=r"(old) : "r"((uint32_t)v), "r"(a) : "memory");
  return old;
}
inline uint64_t swap_h(uint64_t a, uint64_t v) {
  uint32_t old;
  __asm__ __volatile__("swpalh %w1, %w0, [%2]" : "=r"(old) : "r"((uint32_t)v), "r"(a) : "memory");
  return old;
}
inline uint64_t swap_w(uint64_t a, uint64_t v) {
  uint32_t old;
  __asm__ __volatile__("swpal %w1, %w0, [%2]" : "=r"(old) : "r"((uint32_t)v), "r"(a) : "memory");
  return old;
}
inline uint64_t swap_x(uint64_t a, uint64_t v) {
  uint64_t old;
  __asm__ __volatile__("swpal %1, %0, [%2]" : "=r"(old) : "r"(v), "r"(a) : "memory");
  return old;
}
inline uint64_t add_b(uint64_t a, uint64_t v) {
  uint32_t old;
  __asm__ __volatile__("ldaddalb %w1, %w0, [%2]" : "=r"(old) : "r"((uint32_t)v), "r"(a) : "memory");
  return old;
}
inline uint64_t add_h(uint64_t a, uint64_t v) {
  uint32_t old;
  __asm__ __volatile__("ldaddalh %w1, %w0, [%2]" : "=r"(old) : "r"((uint32_t)v), "r"(a) : "memory");
  return old;
}
inline uint64_t add_w(uint64_t a, uint64_t v) {
  uint32_t old;
  __asm__ __volatile__("ldaddal %w1, %w0, [%2]" : "=r"(old) : "r"((uint32_t)v), "r"(a) : "memory");
  return old;
}
inline uint64_t add_x(uint64_t a, uint64_t v) {
  uint64_t old;
  __asm__ __volatile__("ldaddal %1, %0, [%2]" : "=r"(old) : "r"(v), "r"(a) : "memory");
  return old;
}
// 16-byte compare-and-swap pair at a 16-byte aligned address; returns 1 when it exchanged.
inline int cas_16(uint64_t a, uint64_t exp_lo, uint64_t exp_hi, uint64_t new_lo, uint64_t new_hi,
                  uint64_t *old_lo, uint64_t *old_hi) {
  register uint64_t x0 __asm__("x0") = exp_lo;
  register uint64_t x1 __asm__("x1") = exp_hi;
  register uint64_t x2 __asm__("x2") = new_lo;
  register uint64_t x3 __asm__("x3") = new_hi;
  __asm__ __volatile__("caspal x0, x1, x2, x3, [%4]"
                       : "+r"(x0), "+r"(x1) : "r"(x2), "r"(x3), "r"(a) : "memory");
  *old_lo = x0;
  *old_hi = x1;
  return x0 == exp_lo && x1 == exp_hi;
}
#else
#define ZO_ATOMICS(suffix, type)                                                             \
  inline uint64_t cas_##suffix(uint64_t a, uint64_t expected, uint64_t desired) {           \
    type seen = (type)expected;                                                             \
    __atomic_compare_exchange_n((type *)a, &seen, (type)desired, false, __ATOMIC_ACQ_REL,     \
                                __ATOMIC_ACQUIRE);                                          \
    return seen;                                                                            \
  }                                                                                         \
  inline uint64_t swap_##suffix(uint64_t a, uint64_t v) {                                   \
    return __atomic_exchange_n((type *)a, (type)v, __ATOMIC_ACQ_REL);                       \
  }                                                                                         \
  inline uint64_t add_##suffix(uint64_t a, uint64_t v) {                                    \
    return __atomic_fetch_add((type *)a, (type)v, __ATOMIC_ACQ_REL);                        \
  }
ZO_ATOMICS(b, uint8_t)
ZO_ATOMICS(h, uint16_t)
ZO_ATOMICS(w, uint32_t)
ZO_ATOMICS(x, uint64_t)
#undef ZO_ATOMICS
inline int cas_16(uint64_t a, uint64_t exp_lo, uint64_t exp_hi, uint64_t new_lo, uint64_t new_hi,
                  uint64_t *old_lo, uint64_t *old_hi) {
  uint64_t lo = exp_lo, hi = exp_hi;
  unsigned char ok;
  __asm__ __volatile__("lock cmpxchg16b %2\n\tsete %3"
                       : "+a"(lo), "+d"(hi), "+m"(*(unsigned __int128 *)a), "=q"(ok)
                       : "b"(new_lo), "c"(new_hi) : "memory", "cc");
  *old_lo = lo;
  *old_hi = hi;
  return ok;
}
#endif

// Whether an atomic of n bytes may be issued at a directly (the host faults on misaligned
// atomics on arm64; x86 handles split locks in hardware).
inline bool atomic_direct(uint64_t a, int n) {
#if ZO_HOST_ARM64
  return (a & (uint64_t)(n - 1)) == 0;
#else
  (void)a;
  (void)n;
  return true;
#endif
}

// ---- address space ---------------------------------------------------------------------------
// Bits of a user-space address: arm64 Linux maps libraries just below 2^48, x86-64 user space
// ends at 2^47. Anything above cannot be a host function.
#if ZO_HOST_ARM64
constexpr int kHostUserAddressBits = 48;
#else
constexpr int kHostUserAddressBits = 47;
#endif

// ---- counter ---------------------------------------------------------------------------------
uint64_t host_counter();            // CNTVCT_EL0, or the monotonic clock in ns
uint64_t host_counter_frequency();  // CNTFRQ_EL0 (0 if unreadable), or 1,000,000,000

// ---- dynamic loading and threads -------------------------------------------------------------
// Opens a shared library by path with local symbols and immediate binding; null with the
// loader's error text in `error` on failure. macOS takes the same calls for its .dylib (written
// for it, not run here).
void *open_library(const char *path, char *error, size_t error_size);
// Address of an exported symbol, or null with the loader's error text.
void *library_symbol(void *library, const char *name, char *error, size_t error_size);
void close_library(void *library);
// The calling thread's name as the system holds it ("" when it has none).
void current_thread_name(char *out, size_t size);

// ---- memory for the library's own records ------------------------------------------------------
// Anonymous read/write memory of `bytes`, faulted in at once where the host can do that; null
// when the host refuses it.
void *map_record_memory(size_t bytes);

// Faults in [p, p + bytes) of already mapped memory at once where the host can (a table that is
// about to be written all over); a hint, so nothing happens where it cannot.
void populate_memory(void *p, size_t bytes);

// Alignment that lets the host back a large table with huge pages (Linux's transparent huge
// pages); elsewhere a cache line.
#if defined(__linux__)
constexpr size_t kHugePageAlignment = 2u << 20;
#else
constexpr size_t kHugePageAlignment = 64;
#endif

// Asks for huge pages behind the whole 2 MiB units of [p, p + bytes) where the host has them
// (tables and records that are read at random); a hint, like the one above.
void prefer_huge_pages(void *p, size_t bytes);

}  // namespace zo
