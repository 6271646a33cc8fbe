// Members the guest's cpuid advertises beyond the SSE4.2/AVX set: carry-less multiply (PCLMULQDQ)
// and AMD's SSE4a bit-field and scalar non-temporal stores.
#include "interp_vec_lanes.h"

namespace zo::vec {
namespace {

// Carry-less product of the 64-bit halves chosen by control bits 0 and 4, in each 128-bit half.
int pclmulqdq(ZoCpu *cpu, const ZoInsn *insn) {
  Sources s = ops3(insn);
  ZoVec a = vread(cpu, insn, s.a), b = vread(cpu, insn, s.b), r = zero_vec();
  int L = oplen(insn);
  for (int h = 0; h < L / 8; h += 2) {
    uint64_t x = a.q[h + (s.ctl & 1)], y = b.q[h + ((s.ctl >> 4) & 1)], lo = 0, hi = 0;
    for (int i = 0; i < 64; i++)
      if ((y >> i) & 1) {
        lo ^= x << i;
        if (i) hi ^= x >> (64 - i);
      }
    r.q[h] = lo;
    r.q[h + 1] = hi;
  }
  vwrite(cpu, insn, &insn->ops[0], r, L);
  return 1;
}

inline uint64_t field_mask(unsigned len) { return len >= 64 ? ~0ull : (1ull << len) - 1; }

// extrq: the field of length len (0 means 64) at bit index of the low quadword, zero-extended.
// The upper quadword, left undefined by the architecture, is cleared as the hardware does.
int extrq(ZoCpu *cpu, const ZoInsn *insn) {
  ZoVec &d = cpu->v[insn->ops[0].reg];
  unsigned len, index;
  if (insn->nops >= 3) {
    len = insn->ops[1].value & 63;
    index = insn->ops[2].value & 63;
  } else {
    uint64_t c = cpu->v[insn->ops[1].reg].q[0];
    len = c & 63;
    index = (c >> 8) & 63;
  }
  d.q[0] = (d.q[0] >> index) & field_mask(len ? len : 64);
  d.q[1] = 0;
  return 1;
}

// insertq: the low len bits of the source's low quadword into the destination at bit index;
// the register form takes length and index from bits 64-69 and 72-77 of the source. The upper
// quadword, left undefined by the architecture, is cleared as the hardware does.
int insertq(ZoCpu *cpu, const ZoInsn *insn) {
  ZoVec &d = cpu->v[insn->ops[0].reg];
  const ZoVec &s = cpu->v[insn->ops[1].reg];
  unsigned len, index;
  if (insn->nops >= 4) {
    len = insn->ops[2].value & 63;
    index = insn->ops[3].value & 63;
  } else {
    len = s.q[1] & 63;
    index = (s.q[1] >> 8) & 63;
  }
  uint64_t m = field_mask(len ? len : 64) << index;
  d.q[0] = (d.q[0] & ~m) | ((s.q[0] << index) & m);
  d.q[1] = 0;
  return 1;
}

// movntss / movntsd: the low 4 or 8 bytes to memory; the hint is ignored.
int movnt_scalar(ZoCpu *cpu, const ZoInsn *insn) {
  vwrite(cpu, insn, &insn->ops[0], vread(cpu, insn, &insn->ops[1]), 16);
  return 1;
}

}  // namespace

#define M(x) ZYDIS_MNEMONIC_##x

void register_sse4a(Table &t) {
  t.pair(M(PCLMULQDQ), M(VPCLMULQDQ), pclmulqdq);
  t.set(M(EXTRQ), extrq);
  t.set(M(INSERTQ), insertq);
  t.set(M(MOVNTSS), movnt_scalar);
  t.set(M(MOVNTSD), movnt_scalar);
}

}  // namespace zo::vec
