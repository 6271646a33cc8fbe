/* Real code for the SSE4.2 members, built with -msse4.2 as guest code, and natively on x86-64
 * hosts as the reference: the CRC-32C of a buffer through _mm_crc32_u64, and strlen and strchr on
 * pcmpistri. The string functions read whole 16-byte blocks at aligned addresses, so they never
 * cross into a page that the string does not touch. */
#include <nmmintrin.h>
#include <stdint.h>

uint32_t ik_crc32c(uint32_t crc, const uint8_t *p, long n) {
  uint64_t c = ~crc;
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t v;
    __builtin_memcpy(&v, p, 8);
    c = _mm_crc32_u64(c, v);
  }
  uint32_t c32 = (uint32_t)c;
  for (; n > 0; n--, p++) c32 = _mm_crc32_u8(c32, *p);
  return ~c32;
}

#define IK_LEN (_SIDD_UBYTE_OPS | _SIDD_CMP_EQUAL_EACH | _SIDD_MASKED_NEGATIVE_POLARITY | _SIDD_LEAST_SIGNIFICANT)
#define IK_ANY (_SIDD_UBYTE_OPS | _SIDD_CMP_EQUAL_ANY | _SIDD_LEAST_SIGNIFICANT)

long ik_strlen(const char *s) {
  const char *p = (const char *)((uintptr_t)s & ~(uintptr_t)15);
  __m128i b = _mm_load_si128((const __m128i *)p);
  /* Bytes of the first block before s are forced non-zero. */
  int skip = (int)(s - p);
  __m128i before = _mm_cmpgt_epi8(_mm_set1_epi8((char)skip), _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  b = _mm_or_si128(b, _mm_and_si128(before, _mm_set1_epi8(1)));
  for (;;) {
    int i = _mm_cmpistri(b, b, IK_LEN);
    if (i < 16) return (long)(p + i - s);
    p += 16;
    b = _mm_load_si128((const __m128i *)p);
  }
}

const char *ik_strchr(const char *s, int ch) {
  char c = (char)ch;
  if (!c) return s + ik_strlen(s);
  for (; (uintptr_t)s & 15; s++) {
    if (*s == c) return s;
    if (!*s) return 0;
  }
  __m128i set = _mm_cvtsi32_si128((uint8_t)c);
  for (;; s += 16) {
    __m128i b = _mm_load_si128((const __m128i *)s);
    if (_mm_cmpistrc(set, b, IK_ANY)) return s + _mm_cmpistri(set, b, IK_ANY);
    if (_mm_cmpistrz(set, b, IK_ANY)) return 0;
  }
}
