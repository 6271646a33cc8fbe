// crc32 (SSE4.2): the CRC-32C (Castagnoli) update of the destination's low 32 bits by a 1-, 2-,
// 4- or 8-byte source, bit-reflected as the instruction defines it. Flags are not touched. The
// 4- and 8-byte sources go through slicing tables, one lookup per byte with no chain between them.
#include "interp_vec.h"

namespace zo::vec {
namespace {

// t[k][b]: the CRC of byte b followed by k zero bytes.
struct Crc32cTables {
  uint32_t t[8][256];
  constexpr Crc32cTables() : t() {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      for (int k = 0; k < 8; k++) c = (c >> 1) ^ (c & 1 ? 0x82F63B78u : 0);
      t[0][i] = c;
    }
    for (int k = 1; k < 8; k++)
      for (int i = 0; i < 256; i++) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
};
constexpr Crc32cTables kCrc32c;

inline uint32_t crc_bytes(uint32_t c, uint64_t v, int n) {
  for (int i = 0; i < n; i++, v >>= 8) c = (c >> 8) ^ kCrc32c.t[0][(c ^ v) & 0xFF];
  return c;
}

inline uint32_t crc_word(uint32_t c, uint32_t v) {
  const auto &t = kCrc32c.t;
  uint32_t x = c ^ v;
  return t[3][x & 0xFF] ^ t[2][(x >> 8) & 0xFF] ^ t[1][(x >> 16) & 0xFF] ^ t[0][x >> 24];
}

inline uint32_t crc_quad(uint32_t c, uint64_t v) {
  const auto &t = kCrc32c.t;
  uint32_t x = c ^ (uint32_t)v, y = (uint32_t)(v >> 32);
  return t[7][x & 0xFF] ^ t[6][(x >> 8) & 0xFF] ^ t[5][(x >> 16) & 0xFF] ^ t[4][x >> 24] ^ t[3][y & 0xFF] ^
         t[2][(y >> 8) & 0xFF] ^ t[1][(y >> 16) & 0xFF] ^ t[0][y >> 24];
}

int crc32(ZoCpu *cpu, const ZoInsn *insn) {
  const ZoOperand *d = &insn->ops[0], *s = &insn->ops[1];
  uint32_t c = (uint32_t)cpu->r[d->reg];
  uint64_t v = read_operand(cpu, insn, s);
  c = s->size == 8 ? crc_quad(c, v) : s->size == 4 ? crc_word(c, (uint32_t)v) : crc_bytes(c, v, s->size);
  cpu->r[d->reg] = c;  // both destination widths hold the zero-extended 32-bit value
  return 1;
}

}  // namespace

void register_crc32(Table &t) { t.set(ZYDIS_MNEMONIC_CRC32, crc32); }

}  // namespace zo::vec
