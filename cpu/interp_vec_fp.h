// x86's NaN results, made explicit so that every host gives the same bits: a NaN source comes back
// quieted (the first source wins when both are NaN), and an invalid operation on numbers gives the
// negative default NaN. Arm64 and compilers that swap commutative operands would differ otherwise.
#pragma once
#include <math.h>
#include <stdint.h>
#include <string.h>

namespace zo::vec {

template <class T> inline bool is_nan(T x) { return x != x; }

inline float quiet(float x) {
  uint32_t u;
  memcpy(&u, &x, 4);
  u |= 0x00400000u;
  memcpy(&x, &u, 4);
  return x;
}

inline double quiet(double x) {
  uint64_t u;
  memcpy(&u, &x, 8);
  u |= 0x0008000000000000ull;
  memcpy(&x, &u, 8);
  return x;
}

template <class T> inline T default_nan();
template <> inline float default_nan() {
  uint32_t u = 0xFFC00000u;
  float f;
  memcpy(&f, &u, 4);
  return f;
}
template <> inline double default_nan() {
  uint64_t u = 0xFFF8000000000000ull;
  double d;
  memcpy(&d, &u, 8);
  return d;
}

// The NaN an x86 operation on a and b produces when its result is NaN.
template <class T> inline T nan_result(T a, T b) {
  if (is_nan(a)) return quiet(a);
  if (is_nan(b)) return quiet(b);
  return default_nan<T>();
}

template <class T> inline T nan_result(T a) { return is_nan(a) ? quiet(a) : default_nan<T>(); }

template <class T> inline T fadd(T a, T b) {
  T r = a + b;
  return __builtin_expect(is_nan(r), 0) ? nan_result(a, b) : r;
}
template <class T> inline T fsub(T a, T b) {
  T r = a - b;
  return __builtin_expect(is_nan(r), 0) ? nan_result(a, b) : r;
}
template <class T> inline T fmul(T a, T b) {
  T r = a * b;
  return __builtin_expect(is_nan(r), 0) ? nan_result(a, b) : r;
}
template <class T> inline T fdiv(T a, T b) {
  T r = a / b;
  return __builtin_expect(is_nan(r), 0) ? nan_result(a, b) : r;
}
// A NaN or two zeros give the second source, as the instructions define it.
template <class T> inline T fmin(T a, T b) { return a < b ? a : b; }
template <class T> inline T fmax(T a, T b) { return a > b ? a : b; }

inline float fsqrt(float x) {
  float r = sqrtf(x);
  return __builtin_expect(is_nan(r), 0) ? nan_result(x) : r;
}
inline double fsqrt(double x) {
  double r = sqrt(x);
  return __builtin_expect(is_nan(r), 0) ? nan_result(x) : r;
}

// Fused a * b + c; a NaN source wins in the order a, b, c of the instruction's operands.
inline float ffma(float a, float b, float c, float s1, float s2, float s3) {
  float r = fmaf(a, b, c);
  if (__builtin_expect(!is_nan(r), 1)) return r;
  if (is_nan(s1)) return quiet(s1);
  if (is_nan(s2)) return quiet(s2);
  if (is_nan(s3)) return quiet(s3);
  return default_nan<float>();
}

}  // namespace zo::vec
