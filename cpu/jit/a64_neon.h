// The arm64 emitter's SIMD and floating-point instructions, on the same terms as a64.h: one
// function per instruction, named after its mnemonic. Vector forms work on all 128 bits (Q = 1).
#pragma once
#include "jit/a64.h"

namespace zo::a64 {

// Lane arrangements by element size: 0 = 16b, 1 = 8h, 2 = 4s, 3 = 2d.
enum Lane : int { B8 = 0, H16 = 1, S32 = 2, D64 = 3 };

inline uint32_t v3(uint32_t op, int d, int n, int m) { return op | R(m) << 16 | R(n) << 5 | R(d); }
inline uint32_t v2(uint32_t op, int d, int n) { return op | R(n) << 5 | R(d); }
inline uint32_t sz(Lane l) { return (uint32_t)l << 22; }
// Floating-point vector forms: bit 22 selects doubles.
inline uint32_t fsz(bool dbl) { return dbl ? 1u << 22 : 0; }

// ---- integer, three registers of the same arrangement -----------------------------------------
inline void add_v(JitEmitter *e, Lane l, int d, int n, int m) { emit_word(e, v3(0x4E208400 | sz(l), d, n, m)); }
inline void sub_v(JitEmitter *e, Lane l, int d, int n, int m) { emit_word(e, v3(0x6E208400 | sz(l), d, n, m)); }
inline void sqadd_v(JitEmitter *e, Lane l, int d, int n, int m) { emit_word(e, v3(0x4E200C00 | sz(l), d, n, m)); }
inline void uqadd_v(JitEmitter *e, Lane l, int d, int n, int m) { emit_word(e, v3(0x6E200C00 | sz(l), d, n, m)); }
inline void sqsub_v(JitEmitter *e, Lane l, int d, int n, int m) { emit_word(e, v3(0x4E202C00 | sz(l), d, n, m)); }
inline void uqsub_v(JitEmitter *e, Lane l, int d, int n, int m) { emit_word(e, v3(0x6E202C00 | sz(l), d, n, m)); }
inline void urhadd_v(JitEmitter *e, Lane l, int d, int n, int m) { emit_word(e, v3(0x6E201400 | sz(l), d, n, m)); }
inline void cmeq_v(JitEmitter *e, Lane l, int d, int n, int m) { emit_word(e, v3(0x6E208C00 | sz(l), d, n, m)); }
inline void cmgt_v(JitEmitter *e, Lane l, int d, int n, int m) { emit_word(e, v3(0x4E203400 | sz(l), d, n, m)); }
inline void smax_v(JitEmitter *e, Lane l, int d, int n, int m) { emit_word(e, v3(0x4E206400 | sz(l), d, n, m)); }
inline void umax_v(JitEmitter *e, Lane l, int d, int n, int m) { emit_word(e, v3(0x6E206400 | sz(l), d, n, m)); }
inline void smin_v(JitEmitter *e, Lane l, int d, int n, int m) { emit_word(e, v3(0x4E206C00 | sz(l), d, n, m)); }
inline void umin_v(JitEmitter *e, Lane l, int d, int n, int m) { emit_word(e, v3(0x6E206C00 | sz(l), d, n, m)); }
inline void mul_v(JitEmitter *e, Lane l, int d, int n, int m) { assert(l != D64); emit_word(e, v3(0x4E209C00 | sz(l), d, n, m)); }
inline void zip1_v(JitEmitter *e, Lane l, int d, int n, int m) { emit_word(e, v3(0x4E003800 | sz(l), d, n, m)); }
inline void zip2_v(JitEmitter *e, Lane l, int d, int n, int m) { emit_word(e, v3(0x4E007800 | sz(l), d, n, m)); }
inline void uzp1_v(JitEmitter *e, Lane l, int d, int n, int m) { emit_word(e, v3(0x4E001800 | sz(l), d, n, m)); }
inline void uzp2_v(JitEmitter *e, Lane l, int d, int n, int m) { emit_word(e, v3(0x4E005800 | sz(l), d, n, m)); }
inline void trn1_v(JitEmitter *e, Lane l, int d, int n, int m) { emit_word(e, v3(0x4E002800 | sz(l), d, n, m)); }
inline void trn2_v(JitEmitter *e, Lane l, int d, int n, int m) { emit_word(e, v3(0x4E006800 | sz(l), d, n, m)); }

// ---- bitwise (16b) -------------------------------------------------------------------------
inline void and_v(JitEmitter *e, int d, int n, int m) { emit_word(e, v3(0x4E201C00, d, n, m)); }
inline void bic_v(JitEmitter *e, int d, int n, int m) { emit_word(e, v3(0x4E601C00, d, n, m)); }
inline void orr_v(JitEmitter *e, int d, int n, int m) { emit_word(e, v3(0x4EA01C00, d, n, m)); }
inline void eor_v(JitEmitter *e, int d, int n, int m) { emit_word(e, v3(0x6E201C00, d, n, m)); }
inline void bsl_v(JitEmitter *e, int d, int n, int m) { emit_word(e, v3(0x6E601C00, d, n, m)); }
inline void not_v(JitEmitter *e, int d, int n) { emit_word(e, v2(0x6E205800, d, n)); }
inline void mov_v(JitEmitter *e, int d, int n) { orr_v(e, d, n, n); }

// ---- floating point, vector ------------------------------------------------------------------
inline void fadd_v(JitEmitter *e, bool dbl, int d, int n, int m) { emit_word(e, v3(0x4E20D400 | fsz(dbl), d, n, m)); }
inline void fsub_v(JitEmitter *e, bool dbl, int d, int n, int m) { emit_word(e, v3(0x4EA0D400 | fsz(dbl), d, n, m)); }
inline void fmul_v(JitEmitter *e, bool dbl, int d, int n, int m) { emit_word(e, v3(0x6E20DC00 | fsz(dbl), d, n, m)); }
inline void fdiv_v(JitEmitter *e, bool dbl, int d, int n, int m) { emit_word(e, v3(0x6E20FC00 | fsz(dbl), d, n, m)); }
inline void fcmeq_v(JitEmitter *e, bool dbl, int d, int n, int m) { emit_word(e, v3(0x4E20E400 | fsz(dbl), d, n, m)); }
inline void fcmge_v(JitEmitter *e, bool dbl, int d, int n, int m) { emit_word(e, v3(0x6E20E400 | fsz(dbl), d, n, m)); }
inline void fcmgt_v(JitEmitter *e, bool dbl, int d, int n, int m) { emit_word(e, v3(0x6EA0E400 | fsz(dbl), d, n, m)); }
inline void fsqrt_v(JitEmitter *e, bool dbl, int d, int n) { emit_word(e, v2(0x6EA1F800 | fsz(dbl), d, n)); }
inline void fcvtzs_v(JitEmitter *e, bool dbl, int d, int n) { emit_word(e, v2(0x4EA1B800 | fsz(dbl), d, n)); }
inline void scvtf_v(JitEmitter *e, bool dbl, int d, int n) { emit_word(e, v2(0x4E21D800 | fsz(dbl), d, n)); }

// ---- floating point, scalar (s or d registers) -------------------------------------------------
inline uint32_t ftype(bool dbl) { return dbl ? 1u << 22 : 0; }
inline void fadd_s(JitEmitter *e, bool dbl, int d, int n, int m) { emit_word(e, v3(0x1E202800 | ftype(dbl), d, n, m)); }
inline void fsub_s(JitEmitter *e, bool dbl, int d, int n, int m) { emit_word(e, v3(0x1E203800 | ftype(dbl), d, n, m)); }
inline void fmul_s(JitEmitter *e, bool dbl, int d, int n, int m) { emit_word(e, v3(0x1E200800 | ftype(dbl), d, n, m)); }
inline void fdiv_s(JitEmitter *e, bool dbl, int d, int n, int m) { emit_word(e, v3(0x1E201800 | ftype(dbl), d, n, m)); }
inline void fsqrt_s(JitEmitter *e, bool dbl, int d, int n) { emit_word(e, v2(0x1E21C000 | ftype(dbl), d, n)); }
inline void fcmp_s(JitEmitter *e, bool dbl, int n, int m) { emit_word(e, v3(0x1E202000 | ftype(dbl), 0, n, m)); }
// fcvt between single and double: to_double = s -> d.
inline void fcvt_s(JitEmitter *e, bool to_double, int d, int n) { emit_word(e, v2(to_double ? 0x1E22C000 : 0x1E624000, d, n)); }
// fcvtzs / scvtf between a general register (x64: x, else w) and s or d.
inline void fcvtzs_g(JitEmitter *e, bool x64, bool dbl, int d, int n) { emit_word(e, v2(0x1E380000 | sfb(x64) | ftype(dbl), d, n)); }
inline void scvtf_g(JitEmitter *e, bool x64, bool dbl, int d, int n) { emit_word(e, v2(0x1E220000 | sfb(x64) | ftype(dbl), d, n)); }
// fmov of one s or d register (clears the rest of the destination's 128 bits).
inline void fmov_s(JitEmitter *e, bool dbl, int d, int n) { emit_word(e, v2(0x1E204000 | ftype(dbl), d, n)); }

// ---- lanes ---------------------------------------------------------------------------------
inline uint32_t imm5(Lane l, int i) { return (uint32_t)(((i << 1) | 1) << l) & 0x1F; }
// mov vd.T[i], vn.T[j]
inline void ins_lane(JitEmitter *e, Lane l, int d, int i, int n, int j) {
  emit_word(e, 0x6E000400 | imm5(l, i) << 16 | (uint32_t)(j << l) << 11 | R(n) << 5 | R(d));
}
// mov vd.T[i], w/x n
inline void ins_gen(JitEmitter *e, Lane l, int d, int i, int n) { emit_word(e, 0x4E001C00 | imm5(l, i) << 16 | R(n) << 5 | R(d)); }
// umov w/x d, vn.T[i] (x for doubleword lanes)
inline void umov(JitEmitter *e, Lane l, int d, int n, int i) {
  emit_word(e, (l == D64 ? 0x4E003C00 : 0x0E003C00) | imm5(l, i) << 16 | R(n) << 5 | R(d));
}
inline void dup_lane(JitEmitter *e, Lane l, int d, int n, int i) { emit_word(e, 0x4E000400 | imm5(l, i) << 16 | R(n) << 5 | R(d)); }
inline void ext_v(JitEmitter *e, int d, int n, int m, int index) {
  assert(index >= 0 && index < 16);
  emit_word(e, v3(0x6E000000 | (uint32_t)index << 11, d, n, m));
}
inline void tbl_v(JitEmitter *e, int d, int n, int m) { emit_word(e, v3(0x4E000000, d, n, m)); }
// rev64 vd.4s, vn.4s: the two doublewords of each quadword swapped
inline void rev64_4s(JitEmitter *e, int d, int n) { emit_word(e, v2(0x4EA00800, d, n)); }

// ---- shifts by immediate ---------------------------------------------------------------------
inline uint32_t shift_field(Lane l, int immhb) { (void)l; return (uint32_t)immhb << 16; }
inline int esize(Lane l) { return 8 << l; }
inline void shl_v(JitEmitter *e, Lane l, int d, int n, int s) {
  assert(s >= 0 && s < esize(l));
  emit_word(e, v2(0x4F005400 | shift_field(l, esize(l) + s), d, n));
}
inline void ushr_v(JitEmitter *e, Lane l, int d, int n, int s) {
  assert(s >= 1 && s <= esize(l));
  emit_word(e, v2(0x6F000400 | shift_field(l, 2 * esize(l) - s), d, n));
}
inline void sshr_v(JitEmitter *e, Lane l, int d, int n, int s) {
  assert(s >= 1 && s <= esize(l));
  emit_word(e, v2(0x4F000400 | shift_field(l, 2 * esize(l) - s), d, n));
}
inline void usra_v(JitEmitter *e, Lane l, int d, int n, int s) {
  assert(s >= 1 && s <= esize(l));
  emit_word(e, v2(0x6F001400 | shift_field(l, 2 * esize(l) - s), d, n));
}
inline void cmlt_zero_v(JitEmitter *e, Lane l, int d, int n) { emit_word(e, v2(0x4E20A800 | sz(l), d, n)); }

// ---- constants ---------------------------------------------------------------------------------
inline void movi_zero(JitEmitter *e, int d) { emit_word(e, 0x6F00E400 | R(d)); }  // movi vd.2d, #0
// movi / mvni vd.4s, #imm8, lsl #24
inline void movi_4s_lsl24(JitEmitter *e, int d, uint8_t imm) {
  emit_word(e, 0x4F006400 | (uint32_t)(imm >> 5) << 16 | (uint32_t)(imm & 31) << 5 | R(d));
}
inline void mvni_4s_lsl24(JitEmitter *e, int d, uint8_t imm) {
  emit_word(e, 0x6F006400 | (uint32_t)(imm >> 5) << 16 | (uint32_t)(imm & 31) << 5 | R(d));
}

// ---- loads and stores of s, d and q registers (unsigned scaled offset) ---------------------------
// size code: 2 = s, 3 = d, 4 = q
inline void ldr_fp(JitEmitter *e, int size, int t, int n, uint64_t offset) {
  static const uint32_t op[] = {0, 0, 0xBD400000, 0xFD400000, 0x3DC00000};
  assert(size >= 2 && size <= 4 && offset % (1u << size) == 0 && (offset >> size) < 4096);
  emit_word(e, op[size] | (uint32_t)(offset >> size) << 10 | R(n) << 5 | R(t));
}
inline void str_fp(JitEmitter *e, int size, int t, int n, uint64_t offset) {
  static const uint32_t op[] = {0, 0, 0xBD000000, 0xFD000000, 0x3D800000};
  assert(size >= 2 && size <= 4 && offset % (1u << size) == 0 && (offset >> size) < 4096);
  emit_word(e, op[size] | (uint32_t)(offset >> size) << 10 | R(n) << 5 | R(t));
}
// ld1r {vt.T}, [n]
inline void ld1r(JitEmitter *e, Lane l, int t, int n) { emit_word(e, 0x4D40C000 | (uint32_t)l << 10 | R(n) << 5 | R(t)); }

}  // namespace zo::a64

namespace zo::a64 {
// movi vd.16b, #imm8
inline void movi_16b(JitEmitter *e, int d, uint8_t imm) {
  emit_word(e, 0x4F00E400 | (uint32_t)(imm >> 5) << 16 | (uint32_t)(imm & 31) << 5 | R(d));
}
}  // namespace zo::a64

namespace zo::a64 {
// Narrowing: the low half from vn's wider lanes (upper half zeroed), or the upper half (…2 forms).
// l is the narrow arrangement (B8: from 8h, H16: from 4s).
inline void sqxtn(JitEmitter *e, Lane l, int d, int n) { emit_word(e, v2(0x0E214800 | sz(l), d, n)); }
inline void sqxtn2(JitEmitter *e, Lane l, int d, int n) { emit_word(e, v2(0x4E214800 | sz(l), d, n)); }
inline void sqxtun(JitEmitter *e, Lane l, int d, int n) { emit_word(e, v2(0x2E212800 | sz(l), d, n)); }
inline void sqxtun2(JitEmitter *e, Lane l, int d, int n) { emit_word(e, v2(0x6E212800 | sz(l), d, n)); }
// Widening the low half by one doubling: sxtl / uxtl (sshll / ushll #0); l is the narrow lane.
inline void sxtl(JitEmitter *e, Lane l, int d, int n) { emit_word(e, v2(0x0F00A400 | (8u << l) << 16, d, n)); }
inline void uxtl(JitEmitter *e, Lane l, int d, int n) { emit_word(e, v2(0x2F00A400 | (8u << l) << 16, d, n)); }
inline void faddp_v(JitEmitter *e, bool dbl, int d, int n, int m) { emit_word(e, v3(0x6E20D400 | fsz(dbl), d, n, m)); }
// fmov vd.4s, #1.0
inline void fmov_v_one(JitEmitter *e, int d) { emit_word(e, 0x4F03F600 | R(d)); }
// fcvtl vd.2d, vn.2s / fcvtn vd.2s, vn.2d (the upper 64 bits cleared)
inline void fcvtl(JitEmitter *e, int d, int n) { emit_word(e, v2(0x0E617800, d, n)); }
inline void fcvtn(JitEmitter *e, int d, int n) { emit_word(e, v2(0x0E616800, d, n)); }
}  // namespace zo::a64

namespace zo::a64 {
// fcvtl2 vd.2d, vn.4s (the upper two singles) / fcvtn2 vd.4s, vn.2d (into the upper 64 bits)
inline void fcvtl2(JitEmitter *e, int d, int n) { emit_word(e, v2(0x4E617800, d, n)); }
inline void fcvtn2(JitEmitter *e, int d, int n) { emit_word(e, v2(0x4E616800, d, n)); }
// fmov vd.2d, #1.0
inline void fmov_v_one_2d(JitEmitter *e, int d) { emit_word(e, 0x6F03F600 | R(d)); }
}  // namespace zo::a64
