/* Vector-heavy loops for the vector interpreter's benchmark: built as x86-64 guest code and, with
 * the same flags, natively (x86-64) or for the host (arm64) as the baseline. The compiler's
 * vectorizer turns them into packed float, integer-lane and byte-lane instructions. */
#include <stdint.h>


/* Packed single precision: y = y * 0.5 + x * x - min(x, y), then the sum of y into *sum. */
void vk_float(float *y, const float *x, long n, float *sum) {
  float s = 0;
  for (long i = 0; i < n; i++) {
    float m = x[i] < y[i] ? x[i] : y[i];
    y[i] = y[i] * 0.5f + x[i] * x[i] - m;
  }
  for (long i = 0; i < n; i++) s += y[i];
  *sum = s;
}

/* 32-bit integer lanes: multiply-add with a compare and a shift. */
int32_t vk_int(int32_t *a, const int32_t *b, long n) {
  int32_t acc = 0;
  for (long i = 0; i < n; i++) {
    int32_t v = a[i] * b[i] + (a[i] >> 3);
    a[i] = v > b[i] ? v : b[i];
    acc += v;
  }
  return acc;
}

/* Byte lanes: saturating blend of two buffers and a count of bytes above a threshold. */
uint32_t vk_bytes(uint8_t *dst, const uint8_t *src, long n) {
  uint32_t count = 0;
  for (long i = 0; i < n; i++) {
    unsigned s = (unsigned)dst[i] + src[i];
    dst[i] = (uint8_t)(s > 255 ? 255 : s);
    count += src[i] > 200;
  }
  return count;
}
