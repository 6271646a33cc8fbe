// Guest thread blocks: a 64 KiB static TLS area followed by the thread control block.
#include "tls.h"

#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>

#include <mutex>
#include <vector>

#include "loader.h"
#include "zocpu.h"

namespace tarv {
namespace {

constexpr uint64_t kStaticTls = 0x10000;
constexpr uint64_t kTcbSize = 0x1000;

std::mutex tls_lock;
std::vector<Module *> tls_modules;      // by module id - 1
std::vector<const Module *> published;  // modules whose relocated template new threads copy
std::vector<uint64_t> thread_pointers;  // every prepared guest thread
uint64_t tls_used;                      // highest offset handed out
uint64_t errno_offset;                  // the loader's guest errno, 0 until first needed
thread_local uint64_t this_thread_pointer;

void initialise_block(const Module *m, uint64_t tp) {
  const ElfSegment &t = m->elf.tls;
  uint8_t *block = (uint8_t *)(tp - m->tls_offset);
  memcpy(block, (const void *)image_address(m->image, t.vaddr), t.filesz);
  memset(block + t.filesz, 0, t.memsz - t.filesz);
}

// A canary whose low byte is zero, as string overflows then cannot reproduce it.
uint64_t guard_word(uint64_t salt) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t x = (uint64_t)ts.tv_nsec * 0x9E3779B97F4A7C15ull ^ salt * 0xBF58476D1CE4E5B9ull;
  x ^= x >> 31;
  return x & ~0xFFull;
}

// Under tls_lock: room for size bytes in the static area, or 0 when it is full.
uint64_t reserve_static(uint64_t size, uint64_t align) {
  uint64_t offset = (tls_used + size + align - 1) & ~(align - 1);
  if (offset > kStaticTls) return 0;
  tls_used = offset;
  return offset;
}

}  // namespace

uint64_t loader_tls_offset(const std::string &name) {
  if (name != "errno") return 0;
  std::lock_guard<std::mutex> hold(tls_lock);
  if (!errno_offset) errno_offset = reserve_static(sizeof(int), 16);  // thread blocks start zeroed
  return errno_offset;
}

int *guest_errno_location() {
  prepare_guest_thread();
  return (int *)(this_thread_pointer - loader_tls_offset("errno"));
}

bool reserve_tls(Module *m, std::string *error) {
  if (!m->elf.has_tls) return true;
  const ElfSegment &t = m->elf.tls;
  uint64_t align = t.align ? t.align : 1;
  std::lock_guard<std::mutex> hold(tls_lock);
  uint64_t offset = reserve_static(t.memsz, align);
  if (!offset) {
    *error = m->elf.path + ": thread-local storage does not fit the 64 KiB static TLS area";
    return false;
  }
  m->tls_offset = offset;
  tls_modules.push_back(m);
  m->tls_module = (int)tls_modules.size();
  return true;
}

void publish_tls(Module *m) {
  if (!m->elf.has_tls) return;
  std::lock_guard<std::mutex> hold(tls_lock);
  for (uint64_t tp : thread_pointers) initialise_block(m, tp);
  published.push_back(m);
}

void prepare_guest_thread() {
  if (this_thread_pointer) return;
  uint8_t *area = (uint8_t *)runtime_low_map(kStaticTls + kTcbSize, PROT_READ | PROT_WRITE);
  if (!area) {
    fputs("tarv-run: cannot map a guest thread block\n", stderr);
    abort();
  }
  uint64_t tp = (uint64_t)area + kStaticTls;
  uint64_t *tcb = (uint64_t *)tp;
  tcb[0] = tp;                  // %fs:0 reads the thread pointer itself
  tcb[2] = tp;                  // the self pointer the C library keeps beside it
  tcb[5] = guard_word(tp);      // %fs:0x28, the stack-protector canary
  tcb[6] = guard_word(tp + 1);  // %fs:0x30, the pointer guard
  {
    std::lock_guard<std::mutex> hold(tls_lock);
    for (const Module *m : published) initialise_block(m, tp);
    thread_pointers.push_back(tp);
  }
  this_thread_pointer = tp;
  zocpu_set_thread_pointer(tp);
}

extern "C" uint64_t guest_tls_get_addr(const uint64_t *index) {
  ZoCpu *cpu = zocpu_current_cpu();
  uint64_t id = index[0];
  const Module *m = nullptr;
  {
    std::lock_guard<std::mutex> hold(tls_lock);
    if (id >= 1 && id <= tls_modules.size()) m = tls_modules[id - 1];
  }
  if (!m) zocpu_fatal(cpu, nullptr, "__tls_get_addr of an unknown TLS module");
  return cpu->fs_base - m->tls_offset + index[1];
}

}  // namespace tarv
