/* Real code for the SSSE3 members, built with -mssse3 as guest code, and natively on x86-64 hosts
 * as the reference: an audio mix on pmulhrsw and an image filter on pmaddubsw. */
#include <stdint.h>
#include <tmmintrin.h>

/* Audio mix: out = a * ga + b * gb in Q15 with rounding (pmulhrsw), saturated; n a multiple of 8. */
void ik_mix(int16_t *out, const int16_t *a, const int16_t *b, int16_t ga, int16_t gb, long n) {
  __m128i g1 = _mm_set1_epi16(ga), g2 = _mm_set1_epi16(gb);
  for (long i = 0; i < n; i += 8) {
    __m128i x = _mm_loadu_si128((const __m128i *)(a + i)), y = _mm_loadu_si128((const __m128i *)(b + i));
    __m128i m = _mm_adds_epi16(_mm_mulhrs_epi16(x, g1), _mm_mulhrs_epi16(y, g2));
    _mm_storeu_si128((__m128i *)(out + i), _mm_sign_epi16(m, _mm_set1_epi16(1)));
  }
}

/* Image filter: each output word is the weighted sum of a pixel pair (pmaddubsw, signed weights),
 * the pairs then summed horizontally (phaddsw); n a multiple of 16. */
void ik_filter(int16_t *out, const uint8_t *pix, const int8_t *w, long n) {
  __m128i k = _mm_loadu_si128((const __m128i *)w);
  for (long i = 0; i < n; i += 16) {
    __m128i p = _mm_loadu_si128((const __m128i *)(pix + i));
    __m128i s = _mm_maddubs_epi16(p, k);
    _mm_storel_epi64((__m128i *)(out + i / 4), _mm_hadds_epi16(s, s));
  }
}
