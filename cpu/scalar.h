// Scalar floating-point rules shared by the x87 and vector interpreters and the recompiler's
// templates: float-to-integer conversion, rounding, compare predicates, half precision and the
// 80-bit extended memory format. Every tier must compute exactly these results, so they live here
// once; none of them depends on the host's floating-point environment.
#pragma once
#include <stdint.h>

#include "zocpu.h"

namespace zo {

// Rounding-control values, the same numbering for MXCSR.RC, the x87 RC field and round immediates.
enum { ROUND_NEAREST = 0, ROUND_DOWN = 1, ROUND_UP = 2, ROUND_ZERO = 3 };

// x rounded to an integral double by mode (ties to even for ROUND_NEAREST); the sign of a zero
// result is x's; infinities pass through and NaNs come back quieted.
double round_integral(int mode, double x);

// Float to integer as the SSE conversions do: NaN and results outside the range give the integer
// indefinite value (0x8000000000000000, 0x80000000); truncate, else round by MXCSR.RC.
int64_t cvt_f2i64(int truncate, uint32_t mxcsr, double x);
int32_t cvt_f2i32(int truncate, uint32_t mxcsr, double x);

// The rounding family: mode = MXCSR.RC when bit 2 of imm is set, else imm & 3 (bit 3 ignored).
double round_mode(int imm, uint32_t mxcsr, double x);

// One of the 32 compare predicates of the AVX compare immediate (p and p + 16 agree): 1 or 0.
int fcompare(int predicate, double a, double b);

// IEEE half <-> single. f16_to_f32 is exact (a NaN keeps its payload and is quieted); f32_to_f16 always rounds to nearest even; a NaN becomes the quiet NaN
// 0x7E00 with the input's sign (payload dropped).
float f16_to_f32(uint16_t h);
uint16_t f32_to_f16(float f);

// 80-bit extended memory format: 64-bit significand with explicit integer bit, then sign and
// exponent (bias 16383). Loading is m * 2^(e - 16446) by ldexp (the same expression every tier
// uses); a NaN loads as the quiet NaN with its sign. Storing writes the exact value; a NaN is stored as
// the indefinite significand 0xC000000000000000 with its sign.
double f80_to_double(const uint8_t bytes[10]);
void double_to_f80(double x, uint8_t bytes[10]);
void store80(uint64_t address, double x);

// x87 float-to-integer store of 2, 4 or 8 bytes: rounds by the RC field of fcw (toward zero when
// truncate is set); NaN, infinities and results outside the signed range of the width give the
// integer indefinite (only the sign bit of the width set), as the CPU stores with IE masked.
uint64_t to_int(const ZoCpu *cpu, int truncate, double x, int bytes);

// x87 members computed here so the interpreter and other tiers agree: frndint rounds by RC (an
// integral double, so values beyond the 64-bit range and NaNs pass through); fscale multiplies by
// 2^trunc(n); fxtract splits x into a significand in [1, 2) and an exponent (0 gives -infinity);
// f2xm1 is 2^x - 1, yl2x is y * log2(x), yl2xp1 is y * log2(1 + x), each within 1 ulp.
double x87_rndint(const ZoCpu *cpu, double x);
double x87_scale(double x, double n);
void x87_extract(double x, double *significand, double *exponent);
double x87_f2xm1(double x);
double x87_yl2x(double y, double x);
double x87_yl2xp1(double y, double x);

// An x87 memory operand as a double: integer = 1 reads a 2-, 4- or 8-byte signed integer under the
// ordering discipline; integer = 0 reads 8 bytes as a double, 4 as a float, anything else as 80-bit.
double load_mem(ZoCpu *cpu, const ZoInsn *insn, const ZoOperand *op, int integer);

}  // namespace zo
