// The instruction families that live out of line (each in its own interp_*.cpp): they are rare
// enough in hot loops that a call costs nothing measurable, and keeping them out keeps step small.
#pragma once
#include "zocpu.h"

namespace zo {

// Width rules for a register result: 8 bytes whole, 4 zero-extended, 1 or 2 merged.
inline void write_width(uint64_t *reg, int w, uint64_t v) {
  switch (w) {
    case 1: *reg = (*reg & ~0xFFull) | (v & 0xFF); break;
    case 2: *reg = (*reg & ~0xFFFFull) | (v & 0xFFFF); break;
    case 4: *reg = (uint32_t)v; break;
    default: *reg = v; break;
  }
}

inline int64_t sign_extend(uint64_t v, int w) {
  int shift = 64 - 8 * w;
  return shift ? (int64_t)(v << shift) >> shift : (int64_t)v;
}

// interp_muldiv.cpp
void multiply(ZoCpu *cpu, const ZoInsn *insn, bool is_signed);
void divide(ZoCpu *cpu, const ZoInsn *insn, bool is_signed);

// interp_bits.cpp
enum BitTestKind { BIT_TEST, BIT_SET, BIT_RESET, BIT_COMPLEMENT };
void bit_test(ZoCpu *cpu, const ZoInsn *insn, BitTestKind kind);
enum BitScanKind { SCAN_BSF, SCAN_BSR, SCAN_TZCNT, SCAN_LZCNT, SCAN_POPCNT };
void bit_scan(ZoCpu *cpu, const ZoInsn *insn, BitScanKind kind);
enum BmiKind { BMI_ANDN, BMI_BEXTR, BMI_BLSI, BMI_BLSMSK, BMI_BLSR };
void bmi(ZoCpu *cpu, const ZoInsn *insn, BmiKind kind);

// interp_atomic.cpp
void xadd(ZoCpu *cpu, const ZoInsn *insn);
void xchg(ZoCpu *cpu, const ZoInsn *insn);
void cmpxchg(ZoCpu *cpu, const ZoInsn *insn);
void cmpxchg8b(ZoCpu *cpu, const ZoInsn *insn);
void cmpxchg16b(ZoCpu *cpu, const ZoInsn *insn);

// interp_string.cpp
enum StringKind { STR_MOVS, STR_LODS, STR_STOS, STR_CMPS, STR_SCAS };
void string_op(ZoCpu *cpu, const ZoInsn *insn, StringKind kind, int e);

// interp_system.cpp
void cpuid(ZoCpu *cpu);
uint64_t rdtsc();
uint64_t trap(ZoCpu *cpu, const ZoInsn *insn);  // int3: the handler's resume address

}  // namespace zo
