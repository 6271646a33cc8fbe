// xsave, xsaveopt and xrstor (and their 64-bit forms) in the standard layout, for the components
// xgetbv reports enabled: x87 (bit 0) and SSE (bit 1) in the legacy region as fxsave writes it,
// MXCSR with either of SSE and AVX, the header's XSTATE_BV at 512 and the upper halves of ymm0-15
// at 576 (AVX, bit 2). A requested component is always saved and reported in use, which the
// architecture allows for xsaveopt as well; components not requested keep their memory and
// their registers. A register slot holding a NaN keeps its payload in the 80-bit image, so every
// 64-bit pattern an MMX register leaves in a slot comes back from xrstor as it was.
#include "interp_vec.h"
#include "interp_x87_state.h"
#include "scalar.h"

namespace zo::vec {
namespace {

constexpr uint64_t kEnabled = 7;  // what xgetbv reports in XCR0
constexpr int kHeader = 512, kAvx = 576;

inline uint64_t requested(const ZoCpu *cpu) {
  return ((cpu->r[ZO_RDX] << 32) | (uint32_t)cpu->r[ZO_RAX]) & kEnabled;
}

inline uint8_t *area_of(ZoCpu *cpu, const ZoInsn *insn) {
  return (uint8_t *)effective_address(cpu, insn, &insn->ops[0]);
}

constexpr uint64_t kFraction = (1ull << 52) - 1, kQuiet = 1ull << 51;
constexpr int kSlots = 32;  // ST(0) .. ST(7), 16 bytes apart

inline double &stack_slot(ZoCpu *cpu, int i) { return cpu->st[(cpu->top + i) & 7]; }

// The 80-bit image of a slot: a NaN as the CPU holds one, integer bit set and the double's
// fraction on top of the significand; every other value as the x87 stores it.
void put_slot(uint8_t *p, double x) {
  uint64_t b;
  memcpy(&b, &x, 8);
  if (x == x) {
    double_to_f80(x, p);
    return;
  }
  uint64_t m = 1ull << 63 | (b & kFraction) << 11;
  uint16_t se = (uint16_t)((b >> 48 & 0x8000) | 0x7FFF);
  memcpy(p, &m, 8);
  memcpy(p + 8, &se, 2);
}

// The inverse of put_slot; a NaN whose payload lies below the double's fraction comes back quiet.
double get_slot(const uint8_t *p) {
  uint64_t m;
  uint16_t se;
  memcpy(&m, p, 8);
  memcpy(&se, p + 8, 2);
  if ((se & 0x7FFF) != 0x7FFF || !(m << 1)) return f80_to_double(p);
  uint64_t fraction = m >> 11 & kFraction, b = (uint64_t)(se & 0x8000) << 48 | 0x7FFull << 52;
  b |= fraction ? fraction : kQuiet;
  double x;
  memcpy(&x, &b, 8);
  return x;
}

// fxsave's and fxrstor's legacy region with the slots in the form above.
void save_legacy(ZoCpu *cpu, uint8_t *image) {
  fxsave(cpu, image);
  for (int i = 0; i < 8; i++) put_slot(image + kSlots + 16 * i, stack_slot(cpu, i));
}

void restore_legacy(ZoCpu *cpu, const uint8_t *image) {
  fxrstor(cpu, image);
  for (int i = 0; i < 8; i++) stack_slot(cpu, i) = get_slot(image + kSlots + 16 * i);
}

// Byte ranges of the legacy region by component: x87 is the control words, pointers and
// registers; SSE the XMM registers; MXCSR and its mask go with SSE or AVX.
void copy_legacy(uint8_t *to, const uint8_t *from, uint64_t rfbm) {
  if (rfbm & 1) {
    memcpy(to, from, 24);
    memcpy(to + 32, from + 32, 128);
  }
  if (rfbm & 6) memcpy(to + 24, from + 24, 8);
  if (rfbm & 2) memcpy(to + 160, from + 160, 256);
}

int xsave(ZoCpu *cpu, const ZoInsn *insn) {
  uint64_t rfbm = requested(cpu);
  uint8_t *p = area_of(cpu, insn), legacy[512];
  save_legacy(cpu, legacy);
  fence_full();
  copy_legacy(p, legacy, rfbm);
  if (rfbm & 4)
    for (int i = 0; i < 16; i++) memcpy(p + kAvx + 16 * i, cpu->v[i].b + 16, 16);
  uint64_t bv;
  memcpy(&bv, p + kHeader, 8);
  bv = (bv & ~rfbm) | rfbm;
  memcpy(p + kHeader, &bv, 8);
  return 1;
}

int xrstor(ZoCpu *cpu, const ZoInsn *insn) {
  uint64_t rfbm = requested(cpu);
  const uint8_t *p = area_of(cpu, insn);
  uint64_t bv, comp;
  memcpy(&bv, p + kHeader, 8);
  memcpy(&comp, p + kHeader + 8, 8);
  fence_load_load();
  if (comp >> 63) zocpu_fatal(cpu, insn, "xrstor of a compacted save area");
  // The registers as they are, then each requested component from memory or in its initial state.
  uint8_t image[512];
  save_legacy(cpu, image);
  copy_legacy(image, p, rfbm & (bv | 6));  // MXCSR comes from memory whatever XSTATE_BV says
  if ((rfbm & 1) && !(bv & 1)) {
    memset(image, 0, 24);
    memset(image + 32, 0, 128);
    image[0] = 0x7F;  // control word 0x037F, every register empty
    image[1] = 0x03;
  }
  if ((rfbm & 2) && !(bv & 2)) memset(image + 160, 0, 256);
  restore_legacy(cpu, image);
  if (rfbm & 4)
    for (int i = 0; i < 16; i++) {
      if (bv & 4) memcpy(cpu->v[i].b + 16, p + kAvx + 16 * i, 16);
      else memset(cpu->v[i].b + 16, 0, 16);
    }
  fence_load_load();
  return 1;
}

}  // namespace

#define M(x) ZYDIS_MNEMONIC_##x

void register_xsave(Table &t) {
  for (ZydisMnemonic m : {M(XSAVE), M(XSAVE64), M(XSAVEOPT), M(XSAVEOPT64)}) t.set(m, xsave);
  t.set(M(XRSTOR), xrstor);
  t.set(M(XRSTOR64), xrstor);
}

}  // namespace zo::vec
