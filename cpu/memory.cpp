// Exported ordered accesses and the locked read-modify-write primitives.
#include "memory.h"

#include "zocpu.h"

using namespace zo;

namespace {

// Carries out locked guest operations of 1, 2, 4, 8 or 16 bytes. Compare-exchange, swap and add
// turn any other size into 8, then ask atomic_direct whether one host primitive can serve the
// address. If not, zocpu_cas falls back to exchanging the enclosing aligned word, and swap and add
// become retry loops around zocpu_cas. The 16-byte exchange has no fallback and stops on a
// misaligned address.
uint64_t size_mask(int n) { return n >= 8 ? ~0ull : ((1ull << (8 * n)) - 1); }

uint64_t cas_aligned(uint64_t a, int n, uint64_t expected, uint64_t desired) {
  switch (n) {
    case 1: return cas_b(a, expected, desired);
    case 2: return cas_h(a, expected, desired);
    case 4: return cas_w(a, expected, desired);
    default: return cas_x(a, expected, desired);
  }
}

// A misaligned unit is exchanged as part of the aligned 8- or 16-byte word that encloses it;
// a unit that crosses a 16-byte boundary cannot be made atomic on the host and stops.
uint64_t cas_enclosed(ZoCpu *cpu, const ZoInsn *insn, uint64_t a, int n, uint64_t expected,
                      uint64_t desired, bool *ok) {
  uint64_t m = size_mask(n);
  expected &= m;
  desired &= m;
  if ((a & 7) + (uint64_t)n <= 8) {
    uint64_t u = a & ~7ull;
    // The shift counts bits from the start of the word: 4 bytes at 0x1003 give u = 0x1000 and
    // shift 24, so the unit fills bits 24 to 55.
    int shift = (int)(a - u) * 8;
    for (;;) {
      uint64_t cur = load_acquire_8(u);
      uint64_t seen = (cur >> shift) & m;
      if (seen != expected) {
        *ok = false;
        return seen;
      }
      uint64_t next = (cur & ~(m << shift)) | (desired << shift);
      // The exchange also fails when only a neighbouring byte has changed. That is no mismatch for
      // the guest, so the loop reads the word again and repeats the comparison.
      if (cas_x(u, cur, next) == cur) {
        *ok = true;
        return seen;
      }
    }
  }
  // Reached when the unit straddles an 8-byte boundary: 4 bytes at 0x1006 end at offset 10 and fit
  // here, while 4 bytes at 0x100E would end at 18 and stop below.
  if ((a & 15) + (uint64_t)n <= 16) {
    uint64_t u = a & ~15ull;
    int shift = (int)(a - u) * 8;
    unsigned __int128 wm = (unsigned __int128)m << shift;
    for (;;) {
      uint64_t lo = load_acquire_8(u), hi = load_acquire_8(u + 8);
      unsigned __int128 cur = ((unsigned __int128)hi << 64) | lo;
      uint64_t seen = (uint64_t)(cur >> shift) & m;
      if (seen != expected) {
        *ok = false;
        return seen;
      }
      unsigned __int128 next = (cur & ~wm) | ((unsigned __int128)desired << shift);
      uint64_t olo, ohi;
      // Both halves are compared, so a change to either since the loads sends the loop round
      // again.
      if (cas_16(u, lo, hi, (uint64_t)next, (uint64_t)(next >> 64), &olo, &ohi)) {
        *ok = true;
        return seen;
      }
    }
  }
  zocpu_fatal(cpu, insn, "misaligned locked access crosses a 16-byte boundary");
}

}  // namespace

extern "C" {

uint64_t zo_load(uint64_t address, int n) { return load(address, n); }
void zo_store(uint64_t address, int n, uint64_t value) { store(address, n, value); }
void zocpu_fence(void) { fence_full(); }

int zocpu_cas(ZoCpu *cpu, const ZoInsn *insn, uint64_t address, int n, uint64_t expected,
              uint64_t desired, uint64_t *old) {
  if (n != 1 && n != 2 && n != 4) n = 8;
  if (atomic_direct(address, n)) {
    uint64_t m = size_mask(n);
    // Stray high bits in the caller's values must not decide the result: for n = 1, an expected
    // 0x1FF compares as 0xFF.
    uint64_t seen = cas_aligned(address, n, expected & m, desired & m);
    *old = seen;
    return seen == (expected & m);
  }
  bool ok;
  *old = cas_enclosed(cpu, insn, address, n, expected, desired, &ok);
  return ok;
}

uint64_t zocpu_swap(ZoCpu *cpu, const ZoInsn *insn, uint64_t address, int n, uint64_t value) {
  if (n != 1 && n != 2 && n != 4) n = 8;
  if (atomic_direct(address, n)) {
    switch (n) {
      case 1: return swap_b(address, value);
      case 2: return swap_h(address, value);
      case 4: return swap_w(address, value);
      default: return swap_x(address, value);
    }
  }
  for (;;) {
    // This load is only a guess at the current value; zocpu_cas stores only if the unit still
    // equals it, so the value returned is the one replaced.
    uint64_t old = load(address, n), seen;
    if (zocpu_cas(cpu, insn, address, n, old, value, &seen)) return old;
  }
}

uint64_t zocpu_fetch_add(ZoCpu *cpu, const ZoInsn *insn, uint64_t address, int n, uint64_t value) {
  if (n != 1 && n != 2 && n != 4) n = 8;
  if (atomic_direct(address, n)) {
    switch (n) {
      case 1: return add_b(address, value);
      case 2: return add_h(address, value);
      case 4: return add_w(address, value);
      default: return add_x(address, value);
    }
  }
  for (;;) {
    uint64_t old = load(address, n), seen;
    // The sum may carry past the unit, and zocpu_cas masks it: 0xFFFF + 1 in 2 bytes stores 0.
    if (zocpu_cas(cpu, insn, address, n, old, old + value, &seen)) return old;
  }
}

int zocpu_cas16(ZoCpu *cpu, const ZoInsn *insn, uint64_t address, uint64_t expected_lo,
                uint64_t expected_hi, uint64_t desired_lo, uint64_t desired_hi, uint64_t *old_lo,
                uint64_t *old_hi) {
  // cmpxchg16b itself requires a 16-byte aligned operand (#GP otherwise); the guest would fault.
  if (address & 15) zocpu_fatal(cpu, insn, "misaligned 16-byte compare-exchange");
  return cas_16(address, expected_lo, expected_hi, desired_lo, desired_hi, old_lo, old_hi);
}

}  // extern "C"
