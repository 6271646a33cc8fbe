// String instructions (movs, lods, stos, cmps, scas) with their rep/repe/repne forms; the whole
// repetition runs inside one step.
#include <string.h>

#include "interp_families.h"
#include "interp_flags.h"
#include "operand.h"

namespace zo {

namespace {

// Below this no host maps memory: a guest pointer there is a fault for the byte path to take
// (a host memory routine given such a pointer is undefined behaviour, not a fault).
constexpr uint64_t kLowestMapped = 0x10000;

// Whether [a, a + n) lies where a host memory routine may be handed it.
inline bool bulk_range(uint64_t a, uint64_t n) { return a >= kLowestMapped && a + n > a; }

// Repeated byte copies and fills with DF = 0 go to the host's memory routines at once, except
// a copy whose destination overlaps the source from above (x86 replicates the pattern there)
// and ranges in the null page or wrapping around.
bool bulk_string(ZoCpu *cpu, StringKind kind, uint64_t source_base) {
  uint64_t n = cpu->r[ZO_RCX], src = cpu->r[ZO_RSI] + source_base, dst = cpu->r[ZO_RDI];
  if (!bulk_range(dst, n)) return false;
  if (kind == STR_MOVS) {
    if ((dst > src && dst - src < n) || !bulk_range(src, n)) return false;
    fence_full();
    memmove((void *)dst, (const void *)src, n);
    fence_load_load();
    cpu->r[ZO_RSI] += n;
  } else {
    fence_full();
    memset((void *)dst, (int)(cpu->r[ZO_RAX] & 0xFF), n);
  }
  cpu->r[ZO_RDI] = dst + n;
  cpu->r[ZO_RCX] = 0;
  return true;
}

// With 0x67 the pointers and the count are esi, edi and ecx: they wrap at 32 bits, and once the
// instruction runs at all it writes them as 32-bit registers (clearing their upper halves).
void clear_upper_halves(uint64_t *r, StringKind kind, bool repeat) {
  if (kind != STR_STOS && kind != STR_SCAS) r[ZO_RSI] = (uint32_t)r[ZO_RSI];
  if (kind != STR_LODS) r[ZO_RDI] = (uint32_t)r[ZO_RDI];
  if (repeat) r[ZO_RCX] = (uint32_t)r[ZO_RCX];
}

// An FS or GS override applies to the source (ds:rsi) only.
inline uint64_t source_base(const ZoCpu *cpu, const ZoInsn *insn) {
  return segment_address(cpu, insn->ops[0].segment, 0);
}

}  // namespace

void string_op(ZoCpu *cpu, const ZoInsn *insn, StringKind kind, int e) {
  bool repeat = insn->rep || insn->repne;
  uint64_t *r = cpu->r;
  const uint64_t am = insn->addr32 ? 0xFFFFFFFFull : ~0ull;
  const uint64_t sb = source_base(cpu, insn);
  if (__builtin_expect(insn->addr32, 0)) {
    if (repeat && (uint32_t)r[ZO_RCX] == 0) return;
    clear_upper_halves(r, kind, repeat);
  } else if (repeat && e == 1 && (kind == STR_MOVS || kind == STR_STOS) && !(cpu->flags & F_DF) &&
             r[ZO_RCX] > 16 && bulk_string(cpu, kind, sb)) {
    return;
  }
  int64_t step = (cpu->flags & F_DF) ? -e : e;
  uint64_t m = width_mask(e);
  for (;;) {
    if (repeat && r[ZO_RCX] == 0) return;
    switch (kind) {
      case STR_MOVS:
        store(r[ZO_RDI], e, load(r[ZO_RSI] + sb, e));
        r[ZO_RSI] = (r[ZO_RSI] + step) & am;
        r[ZO_RDI] = (r[ZO_RDI] + step) & am;
        break;
      case STR_LODS:
        write_width(&r[ZO_RAX], e, load(r[ZO_RSI] + sb, e));
        r[ZO_RSI] = (r[ZO_RSI] + step) & am;
        break;
      case STR_STOS:
        store(r[ZO_RDI], e, r[ZO_RAX]);
        r[ZO_RDI] = (r[ZO_RDI] + step) & am;
        break;
      case STR_CMPS: {
        uint64_t a = load(r[ZO_RSI] + sb, e), b = load(r[ZO_RDI], e);
        set_arith(cpu, flags_sub(a, b, (a - b) & m, e, false));
        r[ZO_RSI] = (r[ZO_RSI] + step) & am;
        r[ZO_RDI] = (r[ZO_RDI] + step) & am;
        break;
      }
      default: {  // STR_SCAS
        uint64_t a = r[ZO_RAX] & m, b = load(r[ZO_RDI], e);
        set_arith(cpu, flags_sub(a, b, (a - b) & m, e, false));
        r[ZO_RDI] = (r[ZO_RDI] + step) & am;
        break;
      }
    }
    if (!repeat) return;
    r[ZO_RCX] = (r[ZO_RCX] - 1) & am;
    if (kind == STR_CMPS || kind == STR_SCAS) {
      bool zf = cpu->flags & F_ZF;
      if (insn->rep && !zf) return;
      if (insn->repne && zf) return;
    }
  }
}

}  // namespace zo
