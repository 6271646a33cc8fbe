// Floating-point lanes: bitwise logic, arithmetic, horizontal forms, dot products, square roots
// and reciprocals, rounding and fused multiply-add. Arithmetic rounds to nearest even whatever
// MXCSR says; NaN results follow x86 (interp_vec_fp.h).
#include "interp_vec_fp.h"
#include "interp_vec_lanes.h"
#include "scalar.h"

namespace zo::vec {
namespace {

template <class T> void hadd_half(ZoVec &r, const ZoVec &a, const ZoVec &b, int, int h) {
  constexpr int k = 16 / sizeof(T);
  const T *al = lanes<T>(a) + h / sizeof(T), *bl = lanes<T>(b) + h / sizeof(T);
  T *rl = lanes<T>(r) + h / sizeof(T);
  for (int i = 0; i < k / 2; i++) {
    rl[i] = fadd(al[2 * i], al[2 * i + 1]);
    rl[k / 2 + i] = fadd(bl[2 * i], bl[2 * i + 1]);
  }
}

void hsubps_half(ZoVec &r, const ZoVec &a, const ZoVec &b, int, int h) {
  int o = h / 4;
  r.f[o] = fsub(a.f[o], a.f[o + 1]);
  r.f[o + 1] = fsub(a.f[o + 2], a.f[o + 3]);
  r.f[o + 2] = fsub(b.f[o], b.f[o + 1]);
  r.f[o + 3] = fsub(b.f[o + 2], b.f[o + 3]);
}

void addsubps_half(ZoVec &r, const ZoVec &a, const ZoVec &b, int, int h) {
  int o = h / 4;
  for (int i = 0; i < 4; i += 2) {
    r.f[o + i] = fsub(a.f[o + i], b.f[o + i]);
    r.f[o + i + 1] = fadd(a.f[o + i + 1], b.f[o + i + 1]);
  }
}

void hsubpd_half(ZoVec &r, const ZoVec &a, const ZoVec &b, int, int h) {
  int o = h / 8;
  r.fd[o] = fsub(a.fd[o], a.fd[o + 1]);
  r.fd[o + 1] = fsub(b.fd[o], b.fd[o + 1]);
}

void addsubpd_half(ZoVec &r, const ZoVec &a, const ZoVec &b, int, int h) {
  int o = h / 8;
  r.fd[o] = fsub(a.fd[o], b.fd[o]);
  r.fd[o + 1] = fadd(a.fd[o + 1], b.fd[o + 1]);
}

// Products of the lanes chosen by the high control bits, summed as (p0 + p1) + (p2 + p3), into
// the lanes chosen by the low bits; every other lane 0. Among several NaN products the first in
// that order wins, as for any x86 addition.
void dpps_half(ZoVec &r, const ZoVec &a, const ZoVec &b, int c, int h) {
  int o = h / 4;
  float p[4];
  for (int i = 0; i < 4; i++) p[i] = (c >> (4 + i)) & 1 ? fmul(a.f[o + i], b.f[o + i]) : 0.0f;
  float sum = fadd(fadd(p[0], p[1]), fadd(p[2], p[3]));
  for (int i = 0; i < 4; i++) r.f[o + i] = (c >> i) & 1 ? sum : 0.0f;
}

void dppd_half(ZoVec &r, const ZoVec &a, const ZoVec &b, int c, int) {
  double p0 = (c & 0x10) ? fmul(a.fd[0], b.fd[0]) : 0.0, p1 = (c & 0x20) ? fmul(a.fd[1], b.fd[1]) : 0.0;
  double sum = fadd(p0, p1);
  r.fd[0] = (c & 1) ? sum : 0.0;
  r.fd[1] = (c & 2) ? sum : 0.0;
}

// Reciprocals are exact, not the hardware's 12-bit approximations.
float rcp(float x) { return fdiv(1.0f, x); }
float rsqrt(float x) {
  if (is_nan(x)) return quiet(x);
  if (x < 0) return default_nan<float>();
  return (float)(1.0 / sqrt((double)x));
}

// roundps/pd/ss/sd: the control byte picks the mode (or MXCSR.RC with bit 2).
template <class T> int round_packed(ZoCpu *cpu, const ZoInsn *insn) {
  Sources s = ops3(insn);
  ZoVec b = vread(cpu, insn, s.b), r = b;
  int n = oplen(insn) / (int)sizeof(T);
  for (int i = 0; i < n; i++) lanes<T>(r)[i] = (T)round_mode(s.ctl, cpu->mxcsr, (double)lanes<T>(b)[i]);
  vwrite(cpu, insn, &insn->ops[0], r, oplen(insn));
  return 1;
}

template <class T> int round_scalar(ZoCpu *cpu, const ZoInsn *insn) {
  Sources s = ops3(insn);
  ZoVec r = vread(cpu, insn, s.a), b = vread(cpu, insn, s.b);
  lanes<T>(r)[0] = (T)round_mode(s.ctl, cpu->mxcsr, (double)lanes<T>(b)[0]);
  vwrite(cpu, insn, &insn->ops[0], r, 16);
  return 1;
}

// vfmadd132/213/231: the digits name which of operands 1, 2, 3 are the factors and the addend.
template <int Order, bool Scalar> int fma(ZoCpu *cpu, const ZoInsn *insn) {
  ZoVec x = vread(cpu, insn, &insn->ops[0]), y = vread(cpu, insn, &insn->ops[1]),
        z = vread(cpu, insn, &insn->ops[2]), r = x;
  int n = Scalar ? 1 : oplen(insn) / 4;
  for (int i = 0; i < n; i++) {
    float a = x.f[i], b = y.f[i], c = z.f[i];
    if (Order == 132) r.f[i] = ffma(a, c, b);
    if (Order == 213) r.f[i] = ffma(b, a, c);
    if (Order == 231) r.f[i] = ffma(b, c, a);
  }
  vwrite(cpu, insn, &insn->ops[0], r, Scalar ? 16 : oplen(insn));
  return 1;
}

}  // namespace

#define M(x) ZYDIS_MNEMONIC_##x
#define PAIR(x, ...) t.pair(M(x), M(V##x), __VA_ARGS__)
// One arithmetic operation in its four forms: packed and scalar, single and double.
#define ARITH(name, op)                                   \
  PAIR(name##PS, (lanewise<float, op<float>>));           \
  PAIR(name##PD, (lanewise<double, op<double>>));         \
  PAIR(name##SS, (scalar<float, op<float>>));             \
  PAIR(name##SD, (scalar<double, op<double>>))

void register_float(Table &t) {
  auto and_ = lanewise<uint64_t, [](uint64_t a, uint64_t b) { return a & b; }>;
  auto andn = lanewise<uint64_t, [](uint64_t a, uint64_t b) { return ~a & b; }>;
  auto or_ = lanewise<uint64_t, [](uint64_t a, uint64_t b) { return a | b; }>;
  auto xor_ = lanewise<uint64_t, [](uint64_t a, uint64_t b) { return a ^ b; }>;
  PAIR(ANDPS, and_);
  PAIR(ANDPD, and_);
  PAIR(PAND, and_);
  PAIR(ANDNPS, andn);
  PAIR(ANDNPD, andn);
  PAIR(PANDN, andn);
  PAIR(ORPS, or_);
  PAIR(ORPD, or_);
  PAIR(POR, or_);
  PAIR(XORPS, xor_);
  PAIR(XORPD, xor_);
  PAIR(PXOR, xor_);

  ARITH(ADD, fadd);
  ARITH(SUB, fsub);
  ARITH(MUL, fmul);
  ARITH(DIV, fdiv);
  ARITH(MIN, fmin);
  ARITH(MAX, fmax);

  PAIR(HADDPS, per_half<hadd_half<float>>);
  PAIR(HADDPD, per_half<hadd_half<double>>);
  PAIR(HSUBPS, per_half<hsubps_half>);
  PAIR(ADDSUBPS, per_half<addsubps_half>);
  PAIR(HSUBPD, per_half<hsubpd_half>);
  PAIR(ADDSUBPD, per_half<addsubpd_half>);
  PAIR(DPPS, per_half<dpps_half>);
  PAIR(DPPD, per_half<dppd_half>);

  PAIR(SQRTPS, (unary<float, [](float x) { return fsqrt(x); }>));
  PAIR(SQRTPD, (unary<double, [](double x) { return fsqrt(x); }>));
  PAIR(SQRTSS, (unary_scalar<float, [](float x) { return fsqrt(x); }>));
  PAIR(SQRTSD, (unary_scalar<double, [](double x) { return fsqrt(x); }>));
  PAIR(RCPPS, (unary<float, rcp>));
  PAIR(RCPSS, (unary_scalar<float, rcp>));
  PAIR(RSQRTPS, (unary<float, rsqrt>));
  PAIR(RSQRTSS, (unary_scalar<float, rsqrt>));

  PAIR(ROUNDPS, round_packed<float>);
  PAIR(ROUNDPD, round_packed<double>);
  PAIR(ROUNDSS, round_scalar<float>);
  PAIR(ROUNDSD, round_scalar<double>);

  t.set(M(VFMADD132PS), fma<132, false>);
  t.set(M(VFMADD213PS), fma<213, false>);
  t.set(M(VFMADD231PS), fma<231, false>);
  t.set(M(VFMADD132SS), fma<132, true>);
  t.set(M(VFMADD213SS), fma<213, true>);
  t.set(M(VFMADD231SS), fma<231, true>);
}

}  // namespace zo::vec
