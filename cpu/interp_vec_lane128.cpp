// AVX 128-bit-lane members (broadcasts, insert/extract of a half, half permutes) and the masked
// moves, which touch only the lanes their mask selects.
#include "interp_vec_lanes.h"

namespace zo::vec {
namespace {

// The low lane of the source repeated over the operand length.
template <class T> int broadcast(ZoCpu *cpu, const ZoInsn *insn) {
  ZoVec b = vread(cpu, insn, &insn->ops[1]), r;
  T x = lanes<T>(b)[0];
  int n = oplen(insn) / (int)sizeof(T);
  for (int i = 0; i < n; i++) lanes<T>(r)[i] = x;
  vwrite(cpu, insn, &insn->ops[0], r, oplen(insn));
  return 1;
}

int broadcast128(ZoCpu *cpu, const ZoInsn *insn) {
  ZoVec r = vread(cpu, insn, &insn->ops[1]);
  memcpy(r.b + 16, r.b, 16);
  vwrite(cpu, insn, &insn->ops[0], r, 32);
  return 1;
}

int insert128(ZoCpu *cpu, const ZoInsn *insn) {
  ZoVec r = vread(cpu, insn, &insn->ops[1]), x = vread(cpu, insn, &insn->ops[2]);
  memcpy(r.b + 16 * (insn->ops[3].value & 1), x.b, 16);
  vwrite(cpu, insn, &insn->ops[0], r, 32);
  return 1;
}

int extract128(ZoCpu *cpu, const ZoInsn *insn) {
  ZoVec v = vread(cpu, insn, &insn->ops[1]), r = zero_vec();
  memcpy(r.b, v.b + 16 * (insn->ops[2].value & 1), 16);
  vwrite(cpu, insn, &insn->ops[0], r, 16);
  return 1;
}

// Each half picks one of the four source halves by two bits, or zero by bit 3 (7).
int perm2x128(ZoCpu *cpu, const ZoInsn *insn) {
  ZoVec a = vread(cpu, insn, &insn->ops[1]), b = vread(cpu, insn, &insn->ops[2]), r;
  int c = (int)(insn->ops[3].value & 0xFF);
  for (int h = 0; h < 2; h++) {
    int sel = (c >> (4 * h)) & 0xF;
    if (sel & 8)
      memset(r.b + 16 * h, 0, 16);
    else
      memcpy(r.b + 16 * h, ((sel & 2) ? b.b : a.b) + 16 * (sel & 1), 16);
  }
  vwrite(cpu, insn, &insn->ops[0], r, 32);
  return 1;
}

// maskmovdqu: the bytes of operand 0 whose mask byte (operand 1) has its top bit set go to [rdi].
int maskmovdqu(ZoCpu *cpu, const ZoInsn *insn) {
  ZoVec v = vread(cpu, insn, &insn->ops[0]), m = vread(cpu, insn, &insn->ops[1]);
  uint8_t *p = (uint8_t *)cpu->r[ZO_RDI];
  fence_full();
  for (int i = 0; i < 16; i++)
    if (m.b[i] & 0x80) p[i] = v.b[i];
  return 1;
}

// vmaskmovps / vmaskmovpd: load form (register destination) gives 0 in masked-off lanes; store
// form writes only the selected lanes. Masked-off lanes are never accessed.
template <class T> int maskmov(ZoCpu *cpu, const ZoInsn *insn) {
  const ZoOperand *o = insn->ops;
  int n = oplen(insn) / (int)sizeof(T);
  using S = std::make_signed_t<T>;
  if (o[0].kind == ZO_OP_MEM) {
    ZoVec m = vread(cpu, insn, &o[1]), v = vread(cpu, insn, &o[2]);
    T *p = (T *)effective_address(cpu, insn, &o[0]);
    fence_full();
    for (int i = 0; i < n; i++)
      if ((S)lanes<T>(m)[i] < 0) memcpy(p + i, &lanes<T>(v)[i], sizeof(T));
    return 1;
  }
  ZoVec m = vread(cpu, insn, &o[1]), r = zero_vec();
  const T *p = (const T *)effective_address(cpu, insn, &o[2]);
  for (int i = 0; i < n; i++)
    if ((S)lanes<T>(m)[i] < 0) memcpy(&lanes<T>(r)[i], p + i, sizeof(T));
  fence_load_load();
  vwrite(cpu, insn, &o[0], r, oplen(insn));
  return 1;
}

}  // namespace

#define M(x) ZYDIS_MNEMONIC_##x

void register_lane128(Table &t) {
  t.set(M(VBROADCASTSS), broadcast<uint32_t>);
  t.set(M(VBROADCASTSD), broadcast<uint64_t>);
  t.set(M(VBROADCASTF128), broadcast128);
  t.set(M(VPBROADCASTB), broadcast<uint8_t>);
  t.set(M(VPBROADCASTW), broadcast<uint16_t>);
  t.set(M(VPBROADCASTD), broadcast<uint32_t>);
  t.set(M(VPBROADCASTQ), broadcast<uint64_t>);
  t.set(M(VINSERTF128), insert128);
  t.set(M(VINSERTI128), insert128);
  t.set(M(VEXTRACTF128), extract128);
  t.set(M(VEXTRACTI128), extract128);
  t.set(M(VPERM2F128), perm2x128);
  t.set(M(VPERM2I128), perm2x128);
  t.pair(M(MASKMOVDQU), M(VMASKMOVDQU), maskmovdqu);
  t.set(M(VMASKMOVPS), maskmov<uint32_t>);
  t.set(M(VMASKMOVPD), maskmov<uint64_t>);
}

}  // namespace zo::vec
