// Conversions between integer, single, double and half precision lanes. Float-to-integer forms
// go through the shared scalar rules (MXCSR.RC or truncation); all others round to nearest even.
#include "interp_vec_fp.h"
#include "interp_vec_lanes.h"
#include "scalar.h"

namespace zo::vec {
namespace {

// Lane-wise conversion of as many elements as the wider side has lanes in the operand length;
// narrowing forms fill the low part and clear the rest of the 16 bytes.
template <class From, class To, auto F> int convert(ZoCpu *cpu, const ZoInsn *insn) {
  Sources s = ops3(insn);
  ZoVec b = vread(cpu, insn, s.b), r = zero_vec();
  int n = oplen(insn) / (int)(sizeof(From) > sizeof(To) ? sizeof(From) : sizeof(To));
  uint32_t mxcsr = cpu->mxcsr;
  for (int i = 0; i < n; i++) lanes<To>(r)[i] = F(mxcsr, lanes<From>(b)[i]);
  int out = n * (int)sizeof(To);
  vwrite(cpu, insn, &insn->ops[0], r, out < 16 ? 16 : out);
  return 1;
}

template <class From> int32_t f2i32(uint32_t mxcsr, From x) { return cvt_f2i32(0, mxcsr, (double)x); }
template <class From> int32_t f2i32_trunc(uint32_t mxcsr, From x) { return cvt_f2i32(1, mxcsr, (double)x); }
template <class From, class To> To plain(uint32_t, From x) { return (To)x; }

// cvtsi2ss / cvtsi2sd: a 4- or 8-byte signed integer source into lane 0 of the first source.
template <class To> int int_to_scalar(ZoCpu *cpu, const ZoInsn *insn) {
  Sources s = ops3(insn);
  ZoVec r = vread(cpu, insn, s.a);
  uint64_t x = vread(cpu, insn, s.b).q[0];
  int64_t v = s.b->size == 4 ? (int64_t)(int32_t)x : (int64_t)x;
  lanes<To>(r)[0] = (To)v;
  vwrite(cpu, insn, &insn->ops[0], r, 16);
  return 1;
}

template <class From, class To> int scalar_to_scalar(ZoCpu *cpu, const ZoInsn *insn) {
  Sources s = ops3(insn);
  ZoVec r = vread(cpu, insn, s.a);
  lanes<To>(r)[0] = (To)lanes<From>(vread(cpu, insn, s.b))[0];
  vwrite(cpu, insn, &insn->ops[0], r, 16);
  return 1;
}

// cvtss2si and friends: 4- or 8-byte general destination by its size.
template <class From, int Truncate> int scalar_to_int(ZoCpu *cpu, const ZoInsn *insn) {
  double x = (double)lanes<From>(vread(cpu, insn, &insn->ops[1]))[0];
  const ZoOperand *d = &insn->ops[0];
  uint64_t v = d->size == 8 ? (uint64_t)cvt_f2i64(Truncate, cpu->mxcsr, x)
                            : (uint64_t)(uint32_t)cvt_f2i32(Truncate, cpu->mxcsr, x);
  write_operand(cpu, insn, d, v);
  return 1;
}

int cvtph2ps(ZoCpu *cpu, const ZoInsn *insn) {
  ZoVec b = vread(cpu, insn, &insn->ops[1]), r;
  int n = oplen(insn) / 4;
  for (int i = 0; i < n; i++) r.f[i] = f16_to_f32(b.w[i]);
  vwrite(cpu, insn, &insn->ops[0], r, oplen(insn));
  return 1;
}

// Always rounds to nearest even, whatever the immediate asks for.
int cvtps2ph(ZoCpu *cpu, const ZoInsn *insn) {
  ZoVec b = vread(cpu, insn, &insn->ops[1]), r = zero_vec();
  int n = oplen(insn) / 4;
  for (int i = 0; i < n; i++) r.w[i] = f32_to_f16(b.f[i]);
  vwrite(cpu, insn, &insn->ops[0], r, 16);
  return 1;
}

}  // namespace

#define M(x) ZYDIS_MNEMONIC_##x
#define PAIR(x, fn) t.pair(M(x), M(V##x), fn)

void register_convert(Table &t) {
  PAIR(CVTDQ2PS, (convert<int32_t, float, plain<int32_t, float>>));
  PAIR(CVTPS2DQ, (convert<float, int32_t, f2i32<float>>));
  PAIR(CVTTPS2DQ, (convert<float, int32_t, f2i32_trunc<float>>));
  PAIR(CVTDQ2PD, (convert<int32_t, double, plain<int32_t, double>>));
  PAIR(CVTPS2PD, (convert<float, double, plain<float, double>>));
  PAIR(CVTPD2DQ, (convert<double, int32_t, f2i32<double>>));
  PAIR(CVTTPD2DQ, (convert<double, int32_t, f2i32_trunc<double>>));
  PAIR(CVTPD2PS, (convert<double, float, plain<double, float>>));
  PAIR(CVTSI2SS, int_to_scalar<float>);
  PAIR(CVTSI2SD, int_to_scalar<double>);
  PAIR(CVTSS2SD, (scalar_to_scalar<float, double>));
  PAIR(CVTSD2SS, (scalar_to_scalar<double, float>));
  PAIR(CVTSS2SI, (scalar_to_int<float, 0>));
  PAIR(CVTSD2SI, (scalar_to_int<double, 0>));
  PAIR(CVTTSS2SI, (scalar_to_int<float, 1>));
  PAIR(CVTTSD2SI, (scalar_to_int<double, 1>));
  t.set(M(VCVTPH2PS), cvtph2ps);
  t.set(M(VCVTPS2PH), cvtps2ph);
}

}  // namespace zo::vec
