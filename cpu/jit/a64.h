// The arm64 emitter: one function per instruction, named after its mnemonic, appending one word to
// a JitEmitter. Immediates are asserted encodable; a caller that cannot prove it asks first
// (a64_logical_imm, a64_add_imm_fits).
#pragma once
#include <assert.h>
#include <stdint.h>

namespace zo::a64 {

// Register 31 is xzr or sp depending on the instruction, as in the architecture.
constexpr int XZR = 31, SP = 31, LR = 30, FP = 29;

// The values are the architecture's 4-bit condition codes, written unchanged into instruction
// words. Opposite conditions sit side by side and differ only in bit 0, which invert relies on, so
// the order must not change.
enum Cond : int { EQ = 0, NE, HS, LO, MI, PL, VS, VC, HI, LS, GE, LT, GT, LE, AL };
// HI (8) becomes LS (9), and back. AL has no opposite: it turns into 15, which the processor also
// treats as always true, so AL must not be passed here.
inline Cond invert(Cond c) { return (Cond)(c ^ 1); }

// Goes straight into bits 22-23 of the shifted-register forms. ROR is valid for the logical
// instructions only; add and subtract reserve that value, and shifted() does not check for it.
enum Shift : int { LSL = 0, LSR = 1, ASR = 2, ROR = 3 };

}  // namespace zo::a64

namespace zo {

// A misaligned ordered access whose plain form is emitted after the block's exits.
struct JitSlowPath {
  // An index rather than a pointer or address, so that it works with patch_word and, through
  // jit_address_of, gives the host address the offset is measured from.
  uint32_t branch;  // word index of the b.ne to patch
  uint32_t resume;  // word index to branch back to
  uint8_t store, size, data, addr;
  uint64_t guest;
};

// Capacity of the array embedded in JitEmitter, so slow_count must stay at or below it. At 24
// bytes an entry, raising it makes each emitter noticeably larger.
constexpr int kJitMaxSlowPaths = 256;

// One translation: words go to `words` (a staging array), which lands at host address `pc`.
// Every write checks the limit and still advances, so one check after the block finds overflow.
struct JitEmitter {
  // Borrowed: the emitter stores the pointer and neither allocates nor frees the array.
  uint32_t *words;
  // Branches and adr are relative to where the code will run, not to the staging array, so offsets
  // are computed from this address. Words copied to a different address would have wrong targets.
  uint64_t pc;      // host address of words[0]
  // May run past limit; it then counts the words the block would have needed.
  uint32_t cursor;  // next word index
  uint32_t limit;   // words that may be written
  uint64_t guest;   // guest address of the instruction being translated
  uint32_t slow_count;
  // Entries at slow_count and above hold nothing meaningful, since initialisation resets the count
  // and not the array.
  JitSlowPath slow[kJitMaxSlowPaths];
  // Per guest register, the low-bit mask its value is known to clear (the block's entry checked
  // it and nothing before the current instruction wrote it); 0 when nothing is known.
  uint8_t aligned[16];
  // A flag-setting operation whose host NZCV still waits to be moved into x8 (so that a jcc right
  // after it can branch on the host flags): 0 none, 1 its carry is NOT CF as in x8, 2 its carry
  // is CF. defer_flags lets the operation being emitted leave its flags pending.
  uint8_t flags_pending;
  uint8_t flags_pending_result;
  uint32_t flags_pending_live;
  bool defer_flags;
};

// Must run before the first emit. It leaves slow[], flags_pending_result and flags_pending_live
// untouched, so those mean nothing until they are written along with slow_count or flags_pending.
inline void jit_emitter_init(JitEmitter *e, uint32_t *words, uint32_t limit, uint64_t pc) {
  e->words = words;
  e->pc = pc;
  e->cursor = 0;
  e->limit = limit;
  e->guest = 0;
  e->slow_count = 0;
  for (uint8_t &a : e->aligned) a = 0;
  e->flags_pending = 0;
  e->defer_flags = false;
}

// A block that fills the array exactly is still good: with limit 100, cursor 100 passes and 101 is
// an overflow. The staged words are incomplete once this returns true and must not be run.
inline bool jit_overflowed(const JitEmitter *e) { return e->cursor > e->limit; }
// Host address of the next word to be emitted. The 4ull makes the multiplication 64-bit, so a
// large index cannot wrap.
inline uint64_t jit_here(const JitEmitter *e) { return e->pc + 4ull * e->cursor; }
inline uint64_t jit_address_of(const JitEmitter *e, uint32_t index) { return e->pc + 4ull * index; }

inline void emit_word(JitEmitter *e, uint32_t w) {
  // A word past the limit is dropped but still counted, so addresses and branch offsets stay
  // consistent for the rest of the block and the overflow cannot be lost.
  if (e->cursor < e->limit) e->words[e->cursor] = w;
  e->cursor++;
}

// Rewrites an already emitted word (a forward branch): checked like every other store.
inline void patch_word(JitEmitter *e, uint32_t index, uint32_t w) {
  // Past limit the word was never stored; at or past cursor it has not been emitted yet, and a
  // later emit_word would overwrite the patch.
  if (index < e->limit && index < e->cursor) e->words[index] = w;
}

}  // namespace zo

namespace zo::a64 {

// Bit 31 selects the 64-bit form in the data-processing encodings. With it clear, the instruction
// works on w registers and zeroes the upper 32 bits of its destination.
inline uint32_t sfb(bool x64) { return x64 ? 1u << 31 : 0; }
// Keeps a register number within its 5-bit field; a larger one would spill into the neighbouring
// fields and form a different instruction.
inline uint32_t R(int r) { assert(r >= 0 && r < 32); return (uint32_t)r; }

// ---- immediates ----------------------------------------------------------------------------
// The N:immr:imms encoding of a logical immediate, or -1 when value is not a bitmask immediate.
inline int a64_logical_imm(uint64_t value, bool x64) {
  // Repeating the low word lets one search serve both widths. The two halves are then equal, so
  // the loop below gets to an element of 32 bits or less and N comes out 0, as the 32-bit forms
  // require. Upper bits of the argument are ignored.
  if (!x64) value = (value & 0xFFFFFFFFu) | (value << 32);
  // The architecture cannot encode all zeros or all ones. Rejecting them here also means the
  // element found below has at least one 0 and one 1.
  if (value == 0 || value == ~0ull) return -1;
  int size = 64;
  // Finds the shortest repeating element by halving while both halves match. 0x00FF00FF00FF00FF
  // goes 64, 32, 16 and stops there, because its low byte FF differs from 00. Looking at the
  // lowest bits is enough: earlier passes proved the upper parts equal.
  while (size > 2) {
    int half = size / 2;
    uint64_t mask = (1ull << half) - 1;
    if ((value & mask) != ((value >> half) & mask)) break;
    size = half;
  }
  // Shifting a 64-bit value by 64 is undefined in C++, hence the separate case.
  uint64_t mask = size == 64 ? ~0ull : (1ull << size) - 1;
  uint64_t elem = value & mask;
  // Rotate right until the ones are at the bottom.
  int rot = 0;
  uint64_t e = elem;
  // Rotates within size bits, not 64. The k == 0 case avoids a shift by the full 64 bits, and the
  // mask drops what moves above the element.
  auto rotr = [&](uint64_t v, int k) { return k == 0 ? v : ((v >> k) | (v << (size - k))) & mask; };
  // Find a rotation where the element is a run of ones starting at bit 0.
  for (rot = 0; rot < size; rot++) {
    e = rotr(elem, rot);
    // (e + 1) & e is zero exactly when the set bits form one run from bit 0. For 0xFF0 this first
    // holds at rot = 4, where e is 0xFF.
    if ((e & 1) && ((e + 1) & e) == 0) break;
  }
  // No rotation gives a single run, so the ones are split, as in 0x5 taken as a 64-bit value.
  if (rot == size) return -1;
  int ones = __builtin_popcountll(e);
  // The processor rotates the run right to rebuild the element, while rot went from element to
  // run, so the count is the complement. The modulo turns size into 0 when rot is 0. For 0xFF0,
  // immr is 64 - 4 = 60.
  int immr = (size - rot) % size;
  // The high bits of imms mark the element size and the low bits hold the run length minus one.
  // Size 16 with 8 ones gives 0x20 | 7 = 0x27. Sizes 32 and 64 both get a zero marker, and N tells
  // them apart.
  int imms = ((~(size - 1) << 1) & 0x3F) | (ones - 1);
  int n = size == 64 ? 1 : 0;
  return (n << 12) | (immr << 6) | imms;
}

// The field is 12 bits, optionally shifted left by 12: 0xFFF and 0x5000 fit, 0x1001 does not. The
// value is unsigned, so a negative addend has to be negated and given to the opposite instruction.
inline bool a64_add_imm_fits(uint64_t imm) { return imm < 4096 || ((imm & 0xFFF) == 0 && imm < (4096u << 12)); }

// ---- add / subtract ------------------------------------------------------------------------
inline uint32_t addsub_imm(uint32_t op, bool x64, int d, int n, uint64_t imm) {
  assert(a64_add_imm_fits(imm));
  // Above 4095 the assertion has already shown the low 12 bits to be zero, so the shift loses
  // nothing: 0x5000 gives sh = 1 and v = 5.
  uint32_t sh = imm >= 4096 ? 1 : 0;
  uint32_t v = (uint32_t)(sh ? imm >> 12 : imm);
  return op | sfb(x64) | sh << 22 | v << 10 | R(n) << 5 | R(d);
}
inline void add_imm(JitEmitter *e, bool x64, int d, int n, uint64_t imm) { emit_word(e, addsub_imm(0x11000000, x64, d, n, imm)); }
// In the flag-setting immediate forms register 31 is xzr as destination but sp as source. That is
// why cmp_imm can discard its result, and why its n cannot be used to mean zero.
inline void adds_imm(JitEmitter *e, bool x64, int d, int n, uint64_t imm) { emit_word(e, addsub_imm(0x31000000, x64, d, n, imm)); }
inline void sub_imm(JitEmitter *e, bool x64, int d, int n, uint64_t imm) { emit_word(e, addsub_imm(0x51000000, x64, d, n, imm)); }
inline void subs_imm(JitEmitter *e, bool x64, int d, int n, uint64_t imm) { emit_word(e, addsub_imm(0x71000000, x64, d, n, imm)); }
inline void cmp_imm(JitEmitter *e, bool x64, int n, uint64_t imm) { subs_imm(e, x64, XZR, n, imm); }
// Compares with a negative constant: for a nonzero imm, the flags of n + 5 are those of comparing
// n with -5, which the unsigned immediate of cmp_imm cannot express.
inline void cmn_imm(JitEmitter *e, bool x64, int n, uint64_t imm) { adds_imm(e, x64, XZR, n, imm); }
// mov to or from sp
inline void mov_sp(JitEmitter *e, int d, int n) { add_imm(e, true, d, n, 0); }

inline uint32_t shifted(uint32_t op, bool x64, int d, int n, int m, Shift s, int amount) {
  // The amount field has six bits for both widths, but the 32-bit forms reserve amounts of 32 and
  // up. Register 31 means xzr in all three operands here.
  assert(amount >= 0 && amount < (x64 ? 64 : 32));
  return op | sfb(x64) | (uint32_t)s << 22 | R(m) << 16 | (uint32_t)amount << 10 | R(n) << 5 | R(d);
}
inline void add(JitEmitter *e, bool x64, int d, int n, int m, Shift s = LSL, int amount = 0) { emit_word(e, shifted(0x0B000000, x64, d, n, m, s, amount)); }
inline void adds(JitEmitter *e, bool x64, int d, int n, int m, Shift s = LSL, int amount = 0) { emit_word(e, shifted(0x2B000000, x64, d, n, m, s, amount)); }
inline void sub(JitEmitter *e, bool x64, int d, int n, int m, Shift s = LSL, int amount = 0) { emit_word(e, shifted(0x4B000000, x64, d, n, m, s, amount)); }
// Arm sets C when there is no borrow: 5 - 3 sets it and 3 - 5 clears it. This is the inverse of an
// x86 carry flag after a subtraction.
inline void subs(JitEmitter *e, bool x64, int d, int n, int m, Shift s = LSL, int amount = 0) { emit_word(e, shifted(0x6B000000, x64, d, n, m, s, amount)); }
inline void cmp(JitEmitter *e, bool x64, int n, int m, Shift s = LSL, int amount = 0) { subs(e, x64, XZR, n, m, s, amount); }
// cmp wn, wm, uxtb / uxth (32-bit subtract of the zero-extended low byte or halfword of m)
inline void cmp_uxt(JitEmitter *e, int n, int m, int bytes) {
  // Only m is extended, so n must already hold a zero-extended value. Any bytes other than 1
  // selects the halfword form. In this encoding n = 31 would mean sp.
  emit_word(e, 0x6B200000u | R(m) << 16 | (bytes == 1 ? 0u : 1u) << 13 | R(n) << 5 | 31u);
}
inline void neg(JitEmitter *e, bool x64, int d, int m) { sub(e, x64, d, XZR, m); }
// C ends up set only when m is 0, the one case where subtracting from zero does not borrow.
inline void negs(JitEmitter *e, bool x64, int d, int m) { subs(e, x64, d, XZR, m); }

inline uint32_t carry(uint32_t op, bool x64, int d, int n, int m) { return op | sfb(x64) | R(m) << 16 | R(n) << 5 | R(d); }
inline void adc(JitEmitter *e, bool x64, int d, int n, int m) { emit_word(e, carry(0x1A000000, x64, d, n, m)); }
inline void adcs(JitEmitter *e, bool x64, int d, int n, int m) { emit_word(e, carry(0x3A000000, x64, d, n, m)); }
// Computes n - m - (1 - C), so a clear C is the incoming borrow. A borrow kept with the x86
// meaning has to be inverted before this runs.
inline void sbc(JitEmitter *e, bool x64, int d, int n, int m) { emit_word(e, carry(0x5A000000, x64, d, n, m)); }
inline void sbcs(JitEmitter *e, bool x64, int d, int n, int m) { emit_word(e, carry(0x7A000000, x64, d, n, m)); }

// ---- logic ---------------------------------------------------------------------------------
inline void and_(JitEmitter *e, bool x64, int d, int n, int m, Shift s = LSL, int amount = 0) { emit_word(e, shifted(0x0A000000, x64, d, n, m, s, amount)); }
// Bit 21 of the opcode inverts m, giving n & ~m. The same bit turns orr into orn and ands into
// bics.
inline void bic(JitEmitter *e, bool x64, int d, int n, int m) { emit_word(e, shifted(0x0A200000, x64, d, n, m, LSL, 0)); }
inline void orr(JitEmitter *e, bool x64, int d, int n, int m, Shift s = LSL, int amount = 0) { emit_word(e, shifted(0x2A000000, x64, d, n, m, s, amount)); }
inline void orn(JitEmitter *e, bool x64, int d, int n, int m) { emit_word(e, shifted(0x2A200000, x64, d, n, m, LSL, 0)); }
inline void eor(JitEmitter *e, bool x64, int d, int n, int m, Shift s = LSL, int amount = 0) { emit_word(e, shifted(0x4A000000, x64, d, n, m, s, amount)); }
// Sets N and Z from the result and clears both C and V, so a carry needed later must be saved
// first.
inline void ands(JitEmitter *e, bool x64, int d, int n, int m) { emit_word(e, shifted(0x6A000000, x64, d, n, m, LSL, 0)); }
inline void bics(JitEmitter *e, bool x64, int d, int n, int m) { emit_word(e, shifted(0x6A200000, x64, d, n, m, LSL, 0)); }
inline void tst(JitEmitter *e, bool x64, int n, int m) { ands(e, x64, XZR, n, m); }
// With x64 false this clears the upper half of d, so a 32-bit move of a register to itself is not
// a no-op. Register 31 is xzr here, which is why sp needs mov_sp.
inline void mov(JitEmitter *e, bool x64, int d, int m) { orr(e, x64, d, XZR, m); }
inline void mvn(JitEmitter *e, bool x64, int d, int m) { orn(e, x64, d, XZR, m); }

inline uint32_t logical_imm(uint32_t op, bool x64, int d, int n, uint64_t imm) {
  int enc = a64_logical_imm(imm, x64);
  // The value must be known to be encodable; zero and all ones of the chosen width are not. The
  // second condition holds because a 32-bit value is duplicated before encoding, which leaves N at
  // 0.
  assert(enc >= 0 && (x64 || (enc >> 12) == 0));
  return op | sfb(x64) | (uint32_t)enc << 10 | R(n) << 5 | R(d);
}
// In the and, orr and eor immediate forms, d = 31 writes sp. In ands_imm it is xzr, and tst_imm
// depends on that.
inline void and_imm(JitEmitter *e, bool x64, int d, int n, uint64_t imm) { emit_word(e, logical_imm(0x12000000, x64, d, n, imm)); }
inline void orr_imm(JitEmitter *e, bool x64, int d, int n, uint64_t imm) { emit_word(e, logical_imm(0x32000000, x64, d, n, imm)); }
inline void eor_imm(JitEmitter *e, bool x64, int d, int n, uint64_t imm) { emit_word(e, logical_imm(0x52000000, x64, d, n, imm)); }
inline void ands_imm(JitEmitter *e, bool x64, int d, int n, uint64_t imm) { emit_word(e, logical_imm(0x72000000, x64, d, n, imm)); }
inline void tst_imm(JitEmitter *e, bool x64, int n, uint64_t imm) { ands_imm(e, x64, XZR, n, imm); }

// ---- move wide -----------------------------------------------------------------------------
inline uint32_t movewide(uint32_t op, bool x64, int d, uint32_t imm16, int shift) {
  // Only whole 16-bit positions can be addressed: 0 and 16 for w registers, up to 48 for x.
  assert(imm16 <= 0xFFFF && shift % 16 == 0 && shift < (x64 ? 64 : 32));
  return op | sfb(x64) | (uint32_t)(shift / 16) << 21 | imm16 << 5 | R(d);
}
// Clears the rest of the register, so it comes first when building a constant: movz 0x5678, then
// movk 0x1234 with shift 16, gives 0x12345678.
inline void movz(JitEmitter *e, bool x64, int d, uint32_t imm16, int shift = 0) { emit_word(e, movewide(0x52800000, x64, d, imm16, shift)); }
// Writes the complement of the shifted immediate, which suits values that are mostly ones: imm16 =
// 0 gives -1, or 0xFFFFFFFF when x64 is false.
inline void movn(JitEmitter *e, bool x64, int d, uint32_t imm16, int shift = 0) { emit_word(e, movewide(0x12800000, x64, d, imm16, shift)); }
// Replaces 16 bits and keeps the others, so d must already hold the rest of the value.
inline void movk(JitEmitter *e, bool x64, int d, uint32_t imm16, int shift = 0) { emit_word(e, movewide(0x72800000, x64, d, imm16, shift)); }

// ---- bitfield ------------------------------------------------------------------------------
inline uint32_t bitfield(uint32_t op, bool x64, int d, int n, int immr, int imms) {
  assert(immr >= 0 && immr < (x64 ? 64 : 32) && imms >= 0 && imms < (x64 ? 64 : 32));
  // The N bit (22) has to match the width bit (31), otherwise the encoding is unallocated.
  return op | sfb(x64) | (x64 ? 1u << 22 : 0) | (uint32_t)immr << 16 | (uint32_t)imms << 10 | R(n) << 5 | R(d);
}
// In all three bitfield moves, imms >= immr takes bits immr..imms of n down to bit 0; otherwise
// the low imms + 1 bits of n go up to bit size - immr. This one fills above the field with its
// sign and zeroes below, ubfm zeroes the rest, and bfm keeps the old bits of d.
inline void sbfm(JitEmitter *e, bool x64, int d, int n, int immr, int imms) { emit_word(e, bitfield(0x13000000, x64, d, n, immr, imms)); }
inline void bfm(JitEmitter *e, bool x64, int d, int n, int immr, int imms) { emit_word(e, bitfield(0x33000000, x64, d, n, immr, imms)); }
inline void ubfm(JitEmitter *e, bool x64, int d, int n, int immr, int imms) { emit_word(e, bitfield(0x53000000, x64, d, n, immr, imms)); }
inline int fsize(bool x64) { return x64 ? 64 : 32; }
inline void lsl_imm(JitEmitter *e, bool x64, int d, int n, int s) {
  assert(s >= 0 && s < fsize(x64));
  // For x registers a shift by 3 becomes immr 61, imms 60, which places the low 61 bits at bit 3.
  // A shift by 0 becomes 0 and 63, a plain copy; the modulo keeps immr out of the invalid value
  // 64.
  ubfm(e, x64, d, n, (fsize(x64) - s) % fsize(x64), fsize(x64) - 1 - s);
}
// The shift must be below the register size, which the assertion in bitfield checks. Shifting
// right by the full width is not encodable.
inline void lsr_imm(JitEmitter *e, bool x64, int d, int n, int s) { ubfm(e, x64, d, n, s, fsize(x64) - 1); }
inline void asr_imm(JitEmitter *e, bool x64, int d, int n, int s) { sbfm(e, x64, d, n, s, fsize(x64) - 1); }
inline void ubfx(JitEmitter *e, bool x64, int d, int n, int lsb, int width) {
  assert(width >= 1 && lsb + width <= fsize(x64));
  // Bits 8 to 15 (lsb 8, width 8) give immr 8 and imms 15.
  ubfm(e, x64, d, n, lsb, lsb + width - 1);
}
inline void sbfx(JitEmitter *e, bool x64, int d, int n, int lsb, int width) {
  assert(width >= 1 && lsb + width <= fsize(x64));
  sbfm(e, x64, d, n, lsb, lsb + width - 1);
}
inline void ubfiz(JitEmitter *e, bool x64, int d, int n, int lsb, int width) {
  assert(width >= 1 && lsb + width <= fsize(x64));
  // Places the low width bits of n at lsb with zeros around them: lsb 8, width 8 on an x register
  // gives immr 56 and imms 7.
  ubfm(e, x64, d, n, (fsize(x64) - lsb) % fsize(x64), width - 1);
}
// Copies the low bits of n into d at lsb and leaves the rest of d, so d is an input too. bfxil is
// the reverse: it takes the field at lsb of n into the bottom of d.
inline void bfi(JitEmitter *e, bool x64, int d, int n, int lsb, int width) {
  assert(width >= 1 && lsb + width <= fsize(x64));
  bfm(e, x64, d, n, (fsize(x64) - lsb) % fsize(x64), width - 1);
}
inline void bfxil(JitEmitter *e, bool x64, int d, int n, int lsb, int width) {
  assert(width >= 1 && lsb + width <= fsize(x64));
  bfm(e, x64, d, n, lsb, lsb + width - 1);
}
inline void sxtw(JitEmitter *e, int d, int n) { sbfm(e, true, d, n, 0, 31); }
// With x64 false the sign reaches bit 31 and the upper half of d becomes zero.
inline void sxth(JitEmitter *e, bool x64, int d, int n) { sbfm(e, x64, d, n, 0, 15); }
inline void sxtb(JitEmitter *e, bool x64, int d, int n) { sbfm(e, x64, d, n, 0, 7); }

// ---- shifts by register, multiply, divide, bit counts ----------------------------------------
inline uint32_t dp2(uint32_t op, bool x64, int d, int n, int m) { return op | sfb(x64) | R(m) << 16 | R(n) << 5 | R(d); }
// The processor takes the count modulo the register size: a 32-bit shift by 33 shifts by 1. The
// same holds for lsrv and asrv, and none of the three sets flags.
inline void lslv(JitEmitter *e, bool x64, int d, int n, int m) { emit_word(e, dp2(0x1AC02000, x64, d, n, m)); }
inline void lsrv(JitEmitter *e, bool x64, int d, int n, int m) { emit_word(e, dp2(0x1AC02400, x64, d, n, m)); }
inline void asrv(JitEmitter *e, bool x64, int d, int n, int m) { emit_word(e, dp2(0x1AC02800, x64, d, n, m)); }
// Division by zero gives 0 and does not trap, and sdiv of the most negative value by -1 returns
// that value. Code that needs a fault in these cases has to test for them first.
inline void udiv(JitEmitter *e, bool x64, int d, int n, int m) { emit_word(e, dp2(0x1AC00800, x64, d, n, m)); }
inline void sdiv(JitEmitter *e, bool x64, int d, int n, int m) { emit_word(e, dp2(0x1AC00C00, x64, d, n, m)); }

inline uint32_t dp3(uint32_t op, bool x64, int d, int n, int m, int a) { return op | sfb(x64) | R(m) << 16 | R(a) << 10 | R(n) << 5 | R(d); }
inline void madd(JitEmitter *e, bool x64, int d, int n, int m, int a) { emit_word(e, dp3(0x1B000000, x64, d, n, m, a)); }
// Computes a - n * m, which gives the remainder that the divide instructions do not: for 17 / 5
// the quotient is 3 and 17 - 3 * 5 leaves 2.
inline void msub(JitEmitter *e, bool x64, int d, int n, int m, int a) { emit_word(e, dp3(0x1B008000, x64, d, n, m, a)); }
inline void mul(JitEmitter *e, bool x64, int d, int n, int m) { madd(e, x64, d, n, m, XZR); }
// The opcode already contains bit 31, so dp3 gets false for the width. The sources are w registers
// and the product is a full 64 bits; smulh and umulh return the upper half of a 64 by 64 product,
// with mul giving the lower.
inline void smull(JitEmitter *e, int d, int n, int m) { emit_word(e, dp3(0x9B200000, false, d, n, m, XZR)); }
inline void umull(JitEmitter *e, int d, int n, int m) { emit_word(e, dp3(0x9BA00000, false, d, n, m, XZR)); }
inline void smulh(JitEmitter *e, int d, int n, int m) { emit_word(e, dp3(0x9B400000, false, d, n, m, XZR)); }
inline void umulh(JitEmitter *e, int d, int n, int m) { emit_word(e, dp3(0x9BC00000, false, d, n, m, XZR)); }

inline uint32_t dp1(uint32_t op, bool x64, int d, int n) { return op | sfb(x64) | R(n) << 5 | R(d); }
inline void rbit(JitEmitter *e, bool x64, int d, int n) { emit_word(e, dp1(0x5AC00000, x64, d, n)); }
// Returns the register size for a zero input. After rbit it counts trailing zeros: 8 reversed in
// 64 bits has bit 60 set, so clz gives 3.
inline void clz(JitEmitter *e, bool x64, int d, int n) { emit_word(e, dp1(0x5AC01000, x64, d, n)); }
// rev of the whole register (64-bit: rev x; 32-bit: rev w)
inline void rev(JitEmitter *e, bool x64, int d, int n) { emit_word(e, x64 ? dp1(0xDAC00C00, false, d, n) : dp1(0x5AC00800, false, d, n)); }

// ---- conditional select --------------------------------------------------------------------
inline uint32_t condsel(uint32_t op, bool x64, int d, int n, int m, Cond c) {
  assert(c >= 0 && c < 16);
  return op | sfb(x64) | R(m) << 16 | (uint32_t)c << 12 | R(n) << 5 | R(d);
}
inline void csel(JitEmitter *e, bool x64, int d, int n, int m, Cond c) { emit_word(e, condsel(0x1A800000, x64, d, n, m, c)); }
// Yields n when c holds, else m + 1.
inline void csinc(JitEmitter *e, bool x64, int d, int n, int m, Cond c) { emit_word(e, condsel(0x1A800400, x64, d, n, m, c)); }
inline void csinv(JitEmitter *e, bool x64, int d, int n, int m, Cond c) { emit_word(e, condsel(0x5A800000, x64, d, n, m, c)); }
// The condition is inverted because csinc increments when its condition fails: if c holds, the
// result is xzr + 1 = 1, otherwise 0. AL does not work here, since its inverted code also holds
// and the result would be 0.
inline void cset(JitEmitter *e, bool x64, int d, Cond c) { csinc(e, x64, d, XZR, XZR, invert(c)); }

// ---- branches (targets are host addresses) --------------------------------------------------
inline int64_t branch_offset(const JitEmitter *e, uint32_t at, uint64_t target) {
  // The unsigned difference wraps for a backward target and the cast makes it negative: 8 bytes
  // back is -2 words. Targets must be word aligned, as the division drops any remainder. Taking
  // the index as a parameter lets a word that was emitted earlier be computed again for patching.
  return (int64_t)(target - jit_address_of(e, at)) / 4;
}
inline uint32_t b_word(int64_t words) {
  // 26 signed bits of words reach 128 MB either way.
  assert(words >= -(1 << 25) && words < (1 << 25));
  return 0x14000000 | ((uint32_t)words & 0x3FFFFFF);
}
inline uint32_t bl_word(int64_t words) { return b_word(words) | 0x80000000; }
inline uint32_t bcond_word(int64_t words, Cond c) {
  // 19 signed bits reach 1 MB either way, far less than b, so a distant conditional target needs
  // an inverted branch over a b.
  assert(words >= -(1 << 18) && words < (1 << 18));
  return 0x54000000 | ((uint32_t)words & 0x7FFFF) << 5 | (uint32_t)c;
}
// Tests the register itself and leaves NZCV alone, so it can sit between a flag-setting
// instruction and its user.
inline uint32_t cb_word(bool nonzero, bool x64, int t, int64_t words) {
  assert(words >= -(1 << 18) && words < (1 << 18));
  return (nonzero ? 0x35000000 : 0x34000000) | sfb(x64) | ((uint32_t)words & 0x7FFFF) << 5 | R(t);
}
inline uint32_t tb_word(bool nonzero, int t, int bit, int64_t words) {
  // The shortest reach of the branches here: 14 signed bits of words, 32 KB either way.
  assert(bit >= 0 && bit < 64 && words >= -(1 << 13) && words < (1 << 13));
  // The bit number is split across the word: bit 35 puts 1 in bit 31 and 3 in the field at bit 19.
  return (nonzero ? 0x37000000 : 0x36000000) | (uint32_t)(bit >> 5) << 31 | (uint32_t)(bit & 31) << 19 |
         ((uint32_t)words & 0x3FFF) << 5 | R(t);
}
// The offset is taken from the branch's own address, which works because the argument is evaluated
// before emit_word advances the cursor. For a target not yet known, a word is emitted first and
// replaced through patch_word.
inline void b(JitEmitter *e, uint64_t target) { emit_word(e, b_word(branch_offset(e, e->cursor, target))); }
// Overwrites x30 with the return address, as blr does, so a return address still needed must be
// saved beforehand.
inline void bl(JitEmitter *e, uint64_t target) { emit_word(e, bl_word(branch_offset(e, e->cursor, target))); }
inline void b_cond(JitEmitter *e, Cond c, uint64_t target) { emit_word(e, bcond_word(branch_offset(e, e->cursor, target), c)); }
inline void cbz(JitEmitter *e, bool x64, int t, uint64_t target) { emit_word(e, cb_word(false, x64, t, branch_offset(e, e->cursor, target))); }
inline void cbnz(JitEmitter *e, bool x64, int t, uint64_t target) { emit_word(e, cb_word(true, x64, t, branch_offset(e, e->cursor, target))); }
inline void tbz(JitEmitter *e, int t, int bit, uint64_t target) { emit_word(e, tb_word(false, t, bit, branch_offset(e, e->cursor, target))); }
inline void tbnz(JitEmitter *e, int t, int bit, uint64_t target) { emit_word(e, tb_word(true, t, bit, branch_offset(e, e->cursor, target))); }
inline void br(JitEmitter *e, int n) { emit_word(e, 0xD61F0000 | R(n) << 5); }
inline void blr(JitEmitter *e, int n) { emit_word(e, 0xD63F0000 | R(n) << 5); }
inline void ret(JitEmitter *e, int n = LR) { emit_word(e, 0xD65F0000 | R(n) << 5); }
inline void adr(JitEmitter *e, int d, uint64_t target) {
  int64_t off = (int64_t)(target - jit_here(e));
  // The offset counts bytes, not words, so the target need not be aligned, but the reach is just 1
  // MB either way.
  assert(off >= -(1 << 20) && off < (1 << 20));
  uint32_t imm = (uint32_t)off & 0x1FFFFF;
  // The low two bits of the offset go to bits 29-30 and the rest to bit 5: an offset of 13 splits
  // into 1 and 3.
  emit_word(e, 0x10000000 | (imm & 3) << 29 | (imm >> 2) << 5 | R(d));
}

// ---- loads and stores ----------------------------------------------------------------------
// size code: 0 byte, 1 half, 2 word, 3 doubleword
inline uint32_t ldst_uimm(uint32_t opc, int size, int t, int n, uint64_t offset) {
  // The field holds the offset divided by the access size, so a doubleword reaches 4095 * 8 =
  // 32760. Negative or unaligned offsets need stur or ldur. As base, register 31 is sp; as data,
  // it is xzr, so str can store zero without a spare register.
  assert(offset % (1u << size) == 0 && (offset >> size) < 4096);
  return (uint32_t)size << 30 | 0x39000000 | opc << 22 | (uint32_t)(offset >> size) << 10 | R(n) << 5 | R(t);
}
inline void str(JitEmitter *e, int size, int t, int n, uint64_t offset = 0) { emit_word(e, ldst_uimm(0, size, t, n, offset)); }
// Byte, half and word loads zero-extend into the whole x register.
inline void ldr(JitEmitter *e, int size, int t, int n, uint64_t offset = 0) { emit_word(e, ldst_uimm(1, size, t, n, offset)); }
inline uint32_t ldst_unscaled(uint32_t opc, int size, int t, int n, int64_t offset) {
  // A plain signed byte offset, not scaled by size, so any alignment is accepted.
  assert(offset >= -256 && offset < 256);
  return (uint32_t)size << 30 | 0x38000000 | opc << 22 | ((uint32_t)offset & 0x1FF) << 12 | R(n) << 5 | R(t);
}
inline void stur(JitEmitter *e, int size, int t, int n, int64_t offset) { emit_word(e, ldst_unscaled(0, size, t, n, offset)); }
inline void ldur(JitEmitter *e, int size, int t, int n, int64_t offset) { emit_word(e, ldst_unscaled(1, size, t, n, offset)); }
inline void str_q(JitEmitter *e, int t, int n, uint64_t offset) {
  // Scaled by 16, so the furthest offset is 4095 * 16 = 65520.
  assert(offset % 16 == 0 && offset / 16 < 4096);
  emit_word(e, 0x3D800000 | (uint32_t)(offset / 16) << 10 | R(n) << 5 | R(t));
}
inline void ldr_q(JitEmitter *e, int t, int n, uint64_t offset) {
  assert(offset % 16 == 0 && offset / 16 < 4096);
  emit_word(e, 0x3DC00000 | (uint32_t)(offset / 16) << 10 | R(n) << 5 | R(t));
}

// Pairs of x registers; mode 0 signed offset, 1 post-index, 3 pre-index.
enum PairMode : uint32_t { OFFSET = 0xA9000000, POST = 0xA8800000, PRE = 0xA9800000 };
inline uint32_t pair(uint32_t op, bool load, int t1, int t2, int n, int64_t offset) {
  // Seven signed bits scaled by 8. An offset of -16 becomes -2, stored as 0x7E.
  assert(offset % 8 == 0 && offset >= -512 && offset <= 504);
  return op | (load ? 1u << 22 : 0) | ((uint32_t)(offset / 8) & 0x7F) << 15 | R(t2) << 10 | R(n) << 5 | R(t1);
}
// PRE moves the base before the access and POST after it, so storing a pair at SP with -16 and PRE
// is undone by ldp with 16 and POST. sp must stay a multiple of 16 when used as a base.
inline void stp(JitEmitter *e, int t1, int t2, int n, int64_t offset, PairMode m = OFFSET) { emit_word(e, pair(m, false, t1, t2, n, offset)); }
inline void ldp(JitEmitter *e, int t1, int t2, int n, int64_t offset, PairMode m = OFFSET) { emit_word(e, pair(m, true, t1, t2, n, offset)); }

// Ordered single accesses at [n]
inline void ldapr(JitEmitter *e, int size, int t, int n) { emit_word(e, (uint32_t)size << 30 | 0x38BFC000 | R(n) << 5 | R(t)); }
// Release order: earlier loads and stores are seen before this store. It takes no offset, so an
// address with a displacement must be computed first, or stlur used.
inline void stlr(JitEmitter *e, int size, int t, int n) { emit_word(e, (uint32_t)size << 30 | 0x089FFC00 | R(n) << 5 | R(t)); }
// The same with a signed 9-bit byte offset (LDAPUR/STLUR).
inline uint32_t rcpc_unscaled(uint32_t opc, int size, int t, int n, int64_t offset) {
  assert(offset >= -256 && offset < 256);
  return (uint32_t)size << 30 | 0x19000000 | opc << 22 | ((uint32_t)offset & 0x1FF) << 12 | R(n) << 5 | R(t);
}
// ldapur and stlur belong to the LRCPC2 extension, so the host processor must have it.
inline void ldapur(JitEmitter *e, int size, int t, int n, int64_t offset) { emit_word(e, rcpc_unscaled(1, size, t, n, offset)); }
inline void stlur(JitEmitter *e, int size, int t, int n, int64_t offset) { emit_word(e, rcpc_unscaled(0, size, t, n, offset)); }

// LSE atomics with acquire-release semantics: old value of [n] into t, s the operand.
enum AtomicOp : uint32_t { LDADD = 0x0000, LDCLR = 0x1000, LDEOR = 0x2000, LDSET = 0x3000, SWP = 0x8000 };
// The opcode carries both the acquire and release bits. With t = XZR the acquire part does not
// apply, so a real register is needed when full ordering matters, even if the old value is unused.
// Byte and halfword results are zero-extended.
inline void atomic_al(JitEmitter *e, AtomicOp op, int size, int s, int t, int n) {
  emit_word(e, (uint32_t)size << 30 | 0x38E00000 | R(s) << 16 | op | R(n) << 5 | R(t));
}
// There is no atomic subtract; adding the negated operand does it.
inline void ldaddal(JitEmitter *e, int size, int s, int t, int n) { atomic_al(e, LDADD, size, s, t, n); }
// Clears the bits that are set in s, so an atomic AND needs the complement of its operand.
inline void ldclral(JitEmitter *e, int size, int s, int t, int n) { atomic_al(e, LDCLR, size, s, t, n); }
inline void ldeoral(JitEmitter *e, int size, int s, int t, int n) { atomic_al(e, LDEOR, size, s, t, n); }
inline void ldsetal(JitEmitter *e, int size, int s, int t, int n) { atomic_al(e, LDSET, size, s, t, n); }
inline void swpal(JitEmitter *e, int size, int s, int t, int n) { atomic_al(e, SWP, size, s, t, n); }
// casal s, t, [n]: s holds the expected value and receives the old one.
inline void casal(JitEmitter *e, int size, int s, int t, int n) {
  // Success shows only in s: it equals the expected value if t was stored. Since s is overwritten
  // either way, keep a copy of the expected value to compare with. NZCV is not changed.
  emit_word(e, (uint32_t)size << 30 | 0x08E0FC00 | R(s) << 16 | R(n) << 5 | R(t));
}

// ---- system ---------------------------------------------------------------------------------
inline void dmb_ish(JitEmitter *e) { emit_word(e, 0xD5033BBF); }
// The lighter barrier: earlier loads are ordered before later loads and stores, but earlier stores
// are not held back. dmb_ish orders both kinds.
inline void dmb_ishld(JitEmitter *e) { emit_word(e, 0xD50339BF); }
// The flags arrive in bits 31 to 28 as N, Z, C, V, with the other bits zero. msr_nzcv takes the
// same layout and replaces all four at once.
inline void mrs_nzcv(JitEmitter *e, int t) { emit_word(e, 0xD53B4200 | R(t)); }
inline void msr_nzcv(JitEmitter *e, int t) { emit_word(e, 0xD51B4200 | R(t)); }
// The processor may read the counter ahead of earlier instructions; timing that depends on order
// needs a barrier before it.
inline void mrs_cntvct(JitEmitter *e, int t) { emit_word(e, 0xD53BE040 | R(t)); }
inline void nop(JitEmitter *e) { emit_word(e, 0xD503201F); }

// ---- the few vector instructions popcnt needs -----------------------------------------------
inline void fmov_to_vec(JitEmitter *e, bool x64, int vd, int n) { emit_word(e, (x64 ? 0x9E670000 : 0x1E270000) | R(n) << 5 | R(vd)); }
// Last step of a population count: fmov_to_vec, cnt_8b for a count per byte, addv_8b to add the
// eight counts, then this. The 32-bit move in clears the upper bytes, so the same sequence serves
// both widths.
inline void fmov_from_vec(JitEmitter *e, bool x64, int d, int vn) { emit_word(e, (x64 ? 0x9E660000 : 0x1E260000) | R(vn) << 5 | R(d)); }
inline void cnt_8b(JitEmitter *e, int vd, int vn) { emit_word(e, 0x0E205800 | R(vn) << 5 | R(vd)); }
// The sum goes into a single byte, which is enough since eight bytes hold at most 64 set bits.
inline void addv_8b(JitEmitter *e, int vd, int vn) { emit_word(e, 0x0E31B800 | R(vn) << 5 | R(vd)); }

}  // namespace zo::a64
