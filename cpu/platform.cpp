// Host counter for the guest time-stamp counter.
#include "platform.h"

#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <libkern/OSCacheControl.h>
#include <pthread.h>
#endif

namespace zo {

uint64_t host_counter() {
#if ZO_HOST_ARM64
  uint64_t v;
  __asm__ __volatile__("mrs %0, cntvct_el0" : "=r"(v));
  return v;
#else
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
#endif
}

uint64_t host_counter_frequency() {
#if ZO_HOST_ARM64
  uint64_t v;
  __asm__ __volatile__("mrs %0, cntfrq_el0" : "=r"(v));
  return v;
#else
  return 1000000000ull;
#endif
}

void *open_library(const char *path, char *error, size_t error_size) {
  void *library = dlopen(path, RTLD_LOCAL | RTLD_NOW);
  if (!library) {
    const char *why = dlerror();
    snprintf(error, error_size, "%s", why ? why : "cannot be loaded");
  }
  return library;
}

void *library_symbol(void *library, const char *name, char *error, size_t error_size) {
  dlerror();
  void *symbol = dlsym(library, name);
  if (!symbol) {
    const char *why = dlerror();
    snprintf(error, error_size, "%s", why ? why : "symbol is null");
  }
  return symbol;
}

void close_library(void *library) { dlclose(library); }

void current_thread_name(char *out, size_t size) {
  if (size == 0) return;
  out[0] = 0;
  if (pthread_getname_np(pthread_self(), out, size) != 0) out[0] = 0;
  out[size - 1] = 0;
}

void *map_record_memory(size_t bytes) {
#if defined(__linux__)
  // Populated when mapped: a game's blocks take hundreds of megabytes, and faulting them in one
  // page at a time costs about as much as decoding them. Chunks of whole 2 MiB units go on huge
  // pages: far fewer pages to provide, and chain walks over record memory miss the TLB less.
  constexpr size_t huge = 2u << 20;
  if (bytes % huge == 0) {
    auto *raw = static_cast<char *>(mmap(nullptr, bytes + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (raw == MAP_FAILED) return nullptr;
    char *p = (char *)(((uintptr_t)raw + huge - 1) & ~(uintptr_t)(huge - 1));
    if (p > raw) munmap(raw, (size_t)(p - raw));
    if (raw + huge > p) munmap(p + bytes, (size_t)(raw + huge - p));
    prefer_huge_pages(p, bytes);
    populate_memory(p, bytes);
    return p;
  }
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE;
#else
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#endif
  void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, flags, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

#if defined(__linux__)
namespace {
// Gives `advice` for the whole `unit`s inside [p, p + bytes).
void advise_whole_units(void *p, size_t bytes, uintptr_t unit, int advice) {
  const uintptr_t start = ((uintptr_t)p + unit - 1) & ~(unit - 1), end = ((uintptr_t)p + bytes) & ~(unit - 1);
  if (end > start) madvise((void *)start, end - start, advice);
}
}  // namespace
#endif

void populate_memory(void *p, size_t bytes) {
#if defined(__linux__)
  constexpr int populate_write = 23;  // MADV_POPULATE_WRITE (Linux 5.14), newer than some headers
  advise_whole_units(p, bytes, 4096, populate_write);
#else
  (void)p;
  (void)bytes;
#endif
}

void prefer_huge_pages(void *p, size_t bytes) {
#if defined(__linux__)
  advise_whole_units(p, bytes, kHugePageAlignment, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

size_t host_page_size() {
  static size_t page = (size_t)sysconf(_SC_PAGESIZE);
  return page;
}

bool protect_no_access(void *p, size_t bytes) { return mprotect(p, bytes, PROT_NONE) == 0; }

void release_memory(void *p, size_t bytes) { munmap(p, bytes); }

// ---- the JIT's code buffer ---------------------------------------------------------------------
// Linux arm64: a plain RWX mapping; writing needs no toggle. macOS arm64 (written here, not built
// on this project's machines): MAP_JIT, the per-thread write switch and sys_icache_invalidate.
#if ZO_HOST_ARM64 && defined(__APPLE__)
void *code_buffer_map(size_t bytes) {
  void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS | MAP_JIT, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}
static void code_write_enable(bool on) { pthread_jit_write_protect_np(on ? 0 : 1); }
static void code_flush(void *p, size_t n) { sys_icache_invalidate(p, n); }
#elif ZO_HOST_ARM64
void *code_buffer_map(size_t bytes) {
  void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}
static void code_write_enable(bool) {}
static void code_flush(void *p, size_t n) { __builtin___clear_cache((char *)p, (char *)p + n); }
#else
void *code_buffer_map(size_t) { return nullptr; }
static void code_write_enable(bool) {}
static void code_flush(void *, size_t) {}
#endif

void code_buffer_write(void *dst, const void *src, size_t n) {
  code_write_enable(true);
  if (n == 4 && ((uintptr_t)dst & 3) == 0)
    __atomic_store_n((uint32_t *)dst, *(const uint32_t *)src, __ATOMIC_RELAXED);
  else
    memcpy(dst, src, n);
  code_write_enable(false);
  code_flush(dst, n);
}

}  // namespace zo
