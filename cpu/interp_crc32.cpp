// crc32 (SSE4.2): the CRC-32C (Castagnoli) update of the destination's low 32 bits by a 1-, 2-,
// 4- or 8-byte source, bit-reflected as the instruction defines it. Flags are not touched.
#include "interp_vec.h"

namespace zo::vec {
namespace {

struct Crc32cTable {
  uint32_t t[256];
  constexpr Crc32cTable() : t() {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      for (int k = 0; k < 8; k++) c = (c >> 1) ^ (c & 1 ? 0x82F63B78u : 0);
      t[i] = c;
    }
  }
};
constexpr Crc32cTable kCrc32c;

int crc32(ZoCpu *cpu, const ZoInsn *insn) {
  const ZoOperand *d = &insn->ops[0], *s = &insn->ops[1];
  uint32_t c = (uint32_t)cpu->r[d->reg];
  uint64_t v = read_operand(cpu, insn, s);
  for (int i = 0; i < s->size; i++, v >>= 8) c = (c >> 8) ^ kCrc32c.t[(c ^ v) & 0xFF];
  cpu->r[d->reg] = c;  // both destination widths hold the zero-extended 32-bit value
  return 1;
}

}  // namespace

void register_crc32(Table &t) { t.set(ZYDIS_MNEMONIC_CRC32, crc32); }

}  // namespace zo::vec
