/*
 * Builds the operands for the vector tests by drawing each lane either from a table of edge-case
 * bit patterns or from random bits. A case symbol is first parsed into a domain, and that domain
 * selects how fill_vec fills a value. Bit-field and string cases have extra helpers that shape
 * field controls, lengths and terminators. The one shared state is the caller's generator, so
 * adding or removing a draw changes the values that later calls get from it.
 */
#include "vec_inputs.h"

#include <string.h>
#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

// Raw bits, so that NaN payloads and signalling NaNs reach the lanes unaltered. Neighbours bracket
// conversion limits: 0x4F000000 is 2^31, the first float too large for int32, and 0x4EFFFFFF is
// the float just below it.
const uint32_t kFloatSpecials[] = {
    0x00000000, 0x80000000, 0x3F800000, 0xBF800000, 0x3F000000, 0x3FC00000, 0x40200000, 0xC0200000,
    0x40400000, 0x3DCCCCCD, 0x00000001, 0x007FFFFF, 0x80000001, 0x00800000, 0x7F7FFFFF, 0xFF7FFFFF,
    0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00000, 0x7FC12345, 0x7F800001, 0x7FA00000, 0xFF812345,
    0x4F000000, 0xCF000000, 0x4EFFFFFF, 0xCF000001, 0x5F000000, 0xDF000000, 0x5EFFFFFF, 0xDF000001,
    0x477FE000, 0x477FF000, 0x47800000, 0x38800000, 0x33800000, 0x33000000, 0x387FC000, 0x3EAAAAAB,
    0x4A800001, 0x3EFFFFFF, 0xC0F00000, 0x7E800000, 0x01000000, 0x3F800001, 0x4B000001, 0xCB400000,
};

// Includes values that matter only when narrowing. 0x41DFFFFFFFE00000 is 2147483647.5, which
// truncates to a valid int32 but overflows when rounded to nearest; 0x3FF0000010000000 is 1 +
// 2^-24, a tie between two floats.
const uint64_t kDoubleSpecials[] = {
    0x0000000000000000, 0x8000000000000000, 0x3FF0000000000000, 0xBFF0000000000000,
    0x3FE0000000000000, 0x3FF8000000000000, 0x4004000000000000, 0xC004000000000000,
    0x0000000000000001, 0x000FFFFFFFFFFFFF, 0x8000000000000001, 0x0010000000000000,
    0x7FEFFFFFFFFFFFFF, 0xFFEFFFFFFFFFFFFF, 0x7FF0000000000000, 0xFFF0000000000000,
    0x7FF8000000000000, 0xFFF8000000000000, 0x7FF8000012345678, 0x7FF0000000000001,
    0x7FF4000000000000, 0xFFF0000012345678, 0x41E0000000000000, 0xC1E0000000000000,
    0x41DFFFFFFFE00000, 0x41DFFFFFFFC00000, 0xC1E0000000100000, 0xC1E0000000200000,
    0x43E0000000000000, 0xC3E0000000000000, 0x43DFFFFFFFFFFFFF, 0xC3E0000000000001,
    0x47EFFFFFE0000000, 0x47EFFFFFF0000000, 0x47F0000000000000, 0x3FF0000010000000,
    0x3FF0000030000000, 0x36A0000000000000, 0x3690000000000000, 0x3810000000000000,
    0x380FFFFFF0000000, 0x3FD5555555555555, 0x4330000000000001, 0xC338000000000000,
    0x7E37E43C8800759C, 0x01A56E1FC2F8F359, 0x4010000000000001, 0x3FDFFFFFFFFFFFFF,
};

const uint16_t kHalfSpecials[] = {0x0000, 0x8000, 0x0001, 0x03FF, 0x0400, 0x3C00, 0xBC00, 0x7BFF,
                                  0x7C00, 0xFC00, 0x7E00, 0xFE00, 0x7D00, 0x7C01, 0xFE01, 0x3555};

// 2^53 + 1 and 2^24 + 1 are the smallest positive integers that double and float cannot hold
// exactly, so converting them has to round.
const uint64_t kIntSpecials[] = {0,
                                 1,
                                 ~0ull,
                                 0x8000000000000000ull,
                                 0x7FFFFFFFFFFFFFFFull,
                                 0x80000000ull,
                                 0x7FFFFFFFull,
                                 0xFFFFFFFF80000000ull,
                                 0xFFFFFFFFull,
                                 (1ull << 53) + 1,
                                 (1ull << 24) + 1,
                                 0xFFFFFFFFFF000001ull,
                                 12345,
                                 (uint64_t)-12345};

template <class T, size_t N> T pick(std::mt19937_64 &rng, const T (&pool)[N]) { return pool[rng() % N]; }

// The exponent field stays within 100 to 159, so the result is always a normal number; zeros,
// denormals, infinities and NaNs come from the table instead. Sign and mantissa use separate bits
// of the one draw.
uint32_t random_float_bits(std::mt19937_64 &rng) {
  uint64_t r = rng();
  uint32_t exp = 100 + (uint32_t)(r % 60);  // magnitudes 2^-27 .. 2^32
  return (uint32_t)((r >> 8) & 0x80000000u) | (exp << 23) | (uint32_t)((r >> 16) & 0x7FFFFF);
}

uint64_t random_double_bits(std::mt19937_64 &rng) {
  uint64_t r = rng();
  uint64_t exp = 990 + rng() % 90;  // magnitudes 2^-33 .. 2^56
  return (r & 0x8000000000000000ull) | (exp << 52) | (r & 0xFFFFFFFFFFFFFull);
}

// Each quadword chooses its own style: two times in five fully random, otherwise edge-case bytes,
// edge-case words or one 64-bit special. One value can therefore mix lane widths.
void fill_int(std::mt19937_64 &rng, ZoVec *v) {
  for (int q = 0; q < 4; q++) {
    switch (rng() % 5) {
      case 0:
      case 1:
        v->q[q] = rng();
        break;
      case 2: {
        static const uint8_t b[] = {0, 0xFF, 0x80, 0x7F, 0x01, 0xFE, 0x81};
        // Three bytes in four come from the table, the rest are random.
        for (int i = 0; i < 8; i++) v->b[8 * q + i] = (rng() & 3) ? pick(rng, b) : (uint8_t)rng();
        break;
      }
      case 3: {
        static const uint16_t w[] = {0, 0xFFFF, 0x8000, 0x7FFF, 0x0001, 0x00FF, 0xFF00, 0x8001};
        for (int i = 0; i < 4; i++) v->w[4 * q + i] = (rng() & 3) ? pick(rng, w) : (uint16_t)rng();
        break;
      }
      default:
        v->q[q] = pick(rng, kIntSpecials);
        break;
    }
  }
}

}  // namespace

CaseDomain parse_domain(const char *symbol) {
  const char *d = symbol + 3;  // after "vc_"
  // The name must be followed by two underscores, so "ps" does not match "psr__" and the order of
  // the tests below does not matter.
  auto is = [&](const char *name) {
    size_t n = strlen(name);
    return strncmp(d, name, n) == 0 && d[n] == '_' && d[n + 1] == '_';
  };
  if (is("ps")) return {Domain::Float, false};
  if (is("psr")) return {Domain::Float, true};
  if (is("pd")) return {Domain::Double, false};
  if (is("pdr")) return {Domain::Double, true};
  if (is("h")) return {Domain::Half, false};
  if (is("cnt")) return {Domain::Count, false};
  if (is("test")) return {Domain::Test, false};
  if (is("int")) return {Domain::IntSource, false};
  if (is("mx")) return {Domain::Mxcsr, true};
  if (is("s4a")) return {Domain::BitField, false, Feature::Sse4a};
  if (is("str")) return {Domain::String, false};
  if (is("vcl")) return {Domain::Int, false, Feature::Vpclmulqdq};
  // An unrecognised domain also ends here and gets integer lanes, with no error.
  return {Domain::Int, false};
}

// The CPUID helpers return 0 when the leaf is not available, which counts as the feature being
// absent. Hosts other than x86-64 report only None as present.
bool cpu_has(Feature f) {
#if defined(__x86_64__)
  unsigned a, b, c, d;
  switch (f) {
    case Feature::Sse4a: return __get_cpuid(0x80000001, &a, &b, &c, &d) && (c >> 6 & 1);
    case Feature::Vpclmulqdq: return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (c >> 10 & 1);
    default: return true;
  }
#else
  return f == Feature::None;
#endif
}

// extrq reads length and index from bits 0-5 and 8-13, insertq from bits 64-69 and 72-77; a
// length of 0 means 64. The other bits stay random.
void fill_bit_field_controls(std::mt19937_64 &rng, ZoVec *v) {
  for (int q = 0; q < 2; q++) {
    unsigned len = (unsigned)(rng() % 64), width = len ? len : 64;
    // Keeps index + width within 64: a width of 64 allows only index 0, a width of 16 allows 0 to
    // 48.
    unsigned index = (unsigned)(rng() % (65 - width));
    // Only the two six-bit fields are replaced, so the value must be filled beforehand. Length 16
    // at index 32 gives 0x2010 in those bits.
    v->q[q] = (v->q[q] & ~0x3F3Full) | len | (uint64_t)index << 8;
  }
}

namespace {
uint64_t pick_length(std::mt19937_64 &rng) {
  switch (rng() % 4) {
    // Negative lengths from 0 down to -19; the compares use the absolute value, limited to the
    // element count.
    case 0: return (uint64_t)-(int64_t)(rng() % 20);
    // A small length in the low half under random upper bits, so 32-bit and 64-bit reads of the
    // register see different lengths.
    case 1: return (rng() % 20) | (rng() << 32);
    default: return rng() % 20;
  }
}
}  // namespace

void pick_string_lengths(std::mt19937_64 &rng, uint64_t *rax, uint64_t *rdx) {
  *rax = pick_length(rng);
  *rdx = pick_length(rng);
}

void place_string_lengths(std::mt19937_64 &rng, bool explicit_length, int n, int la, int lb, ZoVec *a, ZoVec *b,
                          uint64_t *rax, uint64_t *rdx) {
  // Clearing out zero bytes also rules out zero words, so the only terminators left are those
  // placed below.
  for (ZoVec *v : {a, b})
    for (uint8_t &x : v->b)
      if (!x) x = 'a';
  // Negating la or replacing a whole lb with 1000 leaves the effective length unchanged, since the
  // instruction takes the magnitude and saturates it at n. Implicit-length forms leave rax and rdx
  // untouched.
  if (explicit_length) {
    *rax = (rng() & 1) ? (uint64_t)la : (uint64_t)-(int64_t)la;
    *rdx = lb == n && (rng() & 1) ? 1000 : (uint64_t)lb;
    return;
  }
  // Elements are bytes when n is 16 and words when n is 8; with n = 8 and la = 3, bytes 6 and 7
  // become zero. A length equal to n is skipped because its terminator would fall beyond the low
  // 16 bytes.
  size_t size = (size_t)(16 / n);
  if (la < n) memset(a->b + la * size, 0, size);
  if (lb < n) memset(b->b + lb * size, 0, size);
}

uint64_t pick_int64(std::mt19937_64 &rng) {
  switch (rng() % 3) {
    case 0: return rng();
    // Sign extension gives a 64-bit value that fits in int32, so narrow and wide conversions both
    // see it in range.
    case 1: return (uint64_t)(int64_t)(int32_t)rng();
    default: return pick(rng, kIntSpecials);
  }
}

// Each branch overwrites all 32 bytes, so the old contents of v do not matter. Floating-point
// lanes take a table value two times in three.
void fill_vec(std::mt19937_64 &rng, Domain d, ZoVec *v) {
  switch (d) {
    case Domain::Float:
      for (int i = 0; i < 8; i++) v->d[i] = (rng() % 3) ? pick(rng, kFloatSpecials) : random_float_bits(rng);
      break;
    case Domain::Double:
      for (int i = 0; i < 4; i++) v->q[i] = (rng() % 3) ? pick(rng, kDoubleSpecials) : random_double_bits(rng);
      break;
    case Domain::Half:
      for (int i = 0; i < 16; i++) v->w[i] = (rng() % 3) ? pick(rng, kHalfSpecials) : (uint16_t)rng();
      break;
    case Domain::Count:
      fill_int(rng, v);
      // Shift counts occupy the whole low quadword. Three times in four it becomes 0 to 69, which
      // covers counts below, at and just above lane widths up to 64; otherwise the fill_int value
      // stays, often a huge count.
      if (rng() % 4) v->q[0] = rng() % 70;
      break;
    case Domain::String: {  // a few letters, so matches and ranges hit; a terminator, or none
      static const uint8_t alphabet[] = {'a', 'b', 'c', 'z', 0x80, 0xFF, 0x7F, 0x01};
      for (int i = 0; i < 32; i++) v->b[i] = alphabet[rng() % 8];
      // The alphabet has no zero, so terminators come only from these two independent draws: one
      // byte and one aligned word, both in the low 16 bytes. One time in sixteen neither is
      // placed.
      if (rng() % 4) v->b[rng() % 16] = 0;
      if (rng() % 4) v->w[rng() % 8] = 0;
      break;
    }
    case Domain::IntSource:
      for (int i = 0; i < 4; i++) v->q[i] = pick_int64(rng);
      break;
    // Bit-field values get plain integer lanes here; their controls become valid only after
    // fill_bit_field_controls runs on the result.
    default:
      fill_int(rng, v);
      break;
  }
}

// Each fill produces 32 bytes, of which only the low 16 are copied. The buffer must hold at least
// 56 bytes; anything beyond that is left alone.
void fill_mmx_input(std::mt19937_64 &rng, uint8_t *in) {
  ZoVec v;
  fill_int(rng, &v);
  memcpy(in, v.b, 16);  // mm1, mm2
  fill_int(rng, &v);
  memcpy(in + 16, v.b, 16);  // xmm1
  fill_vec(rng, rng() % 2 ? Domain::Float : Domain::Double, &v);
  memcpy(in + 32, v.b, 16);  // xmm2
  uint64_t c = pick_int64(rng);
  memcpy(in + 48, &c, 8);
}
