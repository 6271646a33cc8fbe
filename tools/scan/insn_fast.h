// A length decoder for the commonest x86-64 forms (no legacy prefix, at most one REX), in front
// of the full decoder: nine in ten instructions of libLLVM take this path, at a fraction of the
// decoder's cost. Every other form, and any form that would not fit the window, goes to the
// decoder. The tests hold this path against a full decode at every offset of real and random
// code, so a form listed here must decode to exactly the decoder's length and kind.
#pragma once

#include <cstdint>
#include <cstring>

enum ScanFastForm : uint8_t {
  FAST_NONE,         // ask the decoder
  FAST_PLAIN,        // opcode only
  FAST_IMM8,         // opcode, imm8
  FAST_MOV_IMM,      // B8+r: imm32, or imm64 with REX.W
  FAST_MODRM,        // opcode, ModRM (+ SIB, displacement)
  FAST_MODRM_IMM8,   // ... then imm8
  FAST_MODRM_IMM32,  // ... then imm32
  FAST_GROUP3,       // F6/F7: imm8/imm32 only for /0 and /1
  FAST_MOV_RM_IMM8,  // C6 /0 imm8 (other /r go to the decoder)
  FAST_MOV_RM_IMM32, // C7 /0 imm32
  FAST_LEA,          // 8D: memory forms only
  FAST_CALL32,       // E8 rel32
  FAST_JMP32,        // E9 rel32
  FAST_JMP8,         // EB rel8
  FAST_JCC8,         // 70-7F rel8
  FAST_JCC32,        // 0F 80-8F rel32
  FAST_RET,          // C3
  FAST_INT3,         // CC
  FAST_ESCAPE        // 0F: the two-byte table
};

struct ScanFastTables {
  uint8_t one[256];
  uint8_t two[256];
};

constexpr ScanFastTables scan_make_fast_tables() {
  ScanFastTables t{};
  for (int op = 0; op < 0x40; op++) {
    if ((op & 7) < 4) t.one[op] = FAST_MODRM;  // add, or, adc, sbb, and, sub, xor, cmp r/m forms
  }
  for (int op = 0x50; op <= 0x5f; op++) t.one[op] = FAST_PLAIN;  // push, pop
  t.one[0x63] = FAST_MODRM;                                      // movsxd
  t.one[0x69] = FAST_MODRM_IMM32;
  t.one[0x6b] = FAST_MODRM_IMM8;
  for (int op = 0x70; op <= 0x7f; op++) t.one[op] = FAST_JCC8;
  t.one[0x80] = FAST_MODRM_IMM8;
  t.one[0x81] = FAST_MODRM_IMM32;
  t.one[0x83] = FAST_MODRM_IMM8;
  for (int op = 0x84; op <= 0x8b; op++) t.one[op] = FAST_MODRM;  // test, xchg, mov
  t.one[0x8d] = FAST_LEA;
  t.one[0x90] = FAST_PLAIN;
  for (int op = 0xb0; op <= 0xb7; op++) t.one[op] = FAST_IMM8;
  for (int op = 0xb8; op <= 0xbf; op++) t.one[op] = FAST_MOV_IMM;
  t.one[0xc1] = FAST_MODRM_IMM8;
  t.one[0xc3] = FAST_RET;
  t.one[0xc6] = FAST_MOV_RM_IMM8;
  t.one[0xc7] = FAST_MOV_RM_IMM32;
  t.one[0xcc] = FAST_INT3;
  t.one[0xd1] = FAST_MODRM;
  t.one[0xd3] = FAST_MODRM;
  t.one[0xe8] = FAST_CALL32;
  t.one[0xe9] = FAST_JMP32;
  t.one[0xeb] = FAST_JMP8;
  t.one[0xf6] = FAST_GROUP3;
  t.one[0xf7] = FAST_GROUP3;
  t.one[0x0f] = FAST_ESCAPE;
  t.two[0x1f] = FAST_MODRM;  // nop r/m
  for (int op = 0x40; op <= 0x4f; op++) t.two[op] = FAST_MODRM;  // cmovcc
  for (int op = 0x80; op <= 0x8f; op++) t.two[op] = FAST_JCC32;
  for (int op = 0x90; op <= 0x9f; op++) t.two[op] = FAST_MODRM;  // setcc
  t.two[0xaf] = FAST_MODRM;                                      // imul r, r/m
  t.two[0xb6] = t.two[0xb7] = t.two[0xbe] = t.two[0xbf] = FAST_MODRM;  // movzx, movsx
  return t;
}

inline constexpr ScanFastTables SCAN_FAST = scan_make_fast_tables();

inline int32_t scan_load_i32(const uint8_t* p) {
  uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  return int32_t(v);
}

// Bytes of ModRM, SIB and displacement at m (at least one byte available); *rip set when the
// operand is [rip + disp32], *disp to its displacement.
inline unsigned scan_modrm_length(const uint8_t* m, uint64_t avail, bool* rip, int32_t* disp) {
  uint8_t mod = m[0] >> 6, rm = m[0] & 7;
  *rip = false;
  if (mod == 3) return 1;
  unsigned n = 1;
  if (rm == 4) {
    if (avail < 2) return 16;  // does not fit: the decoder decides
    n = 2;
    if (mod == 0 && (m[1] & 7) == 5) return n + 4;
  }
  if (mod == 0 && rm == 5) {
    *rip = true;
    if (avail >= 5) *disp = scan_load_i32(m + 1);
    return 5;
  }
  return n + (mod == 1 ? 1 : mod == 2 ? 4 : 0);
}
