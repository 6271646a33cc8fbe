// MMX: eight 64-bit registers that live in the x87 register slots, as on the CPU (mmN is the
// physical slot N whatever the stack top). Every MMX access sets the stack top to 0; the slot
// holds the 64 bits as they are, so an x87 instruction reading it afterwards sees those bits as a
// double (the CPU sees an 80-bit value with an all-ones exponent); tags are not modelled, so emms
// has nothing to clear. Lane-wise members run through their SSE handlers (vread and vwrite move
// the 8 bytes; the upper lanes compute on zeros and are dropped); the members whose lanes cross
// get an 8-byte form here, chosen per instruction by its operands.
#include "interp_vec_lanes.h"
#include "scalar.h"

namespace zo::vec {

ZoVec mmx_read(ZoCpu *cpu, const ZoOperand *op) {
  ZoVec v = zero_vec();
  memcpy(&v.q[0], &cpu->st[op->reg - ZYDIS_REGISTER_MM0], 8);
  cpu->top = 0;
  return v;
}

void mmx_write(ZoCpu *cpu, const ZoOperand *op, uint64_t bits) {
  memcpy(&cpu->st[op->reg - ZYDIS_REGISTER_MM0], &bits, 8);
  cpu->top = 0;
}

namespace {

inline bool mmx_form(const ZoInsn *insn) { return is_mmx(&insn->ops[0]) || is_mmx(&insn->ops[1]); }

// Reads the two MMX-form sources: the destination register and the register or memory source.
struct Pair {
  ZoVec a, b;
};
inline Pair sources(ZoCpu *cpu, const ZoInsn *insn) { return {vread(cpu, insn, &insn->ops[0]), vread(cpu, insn, &insn->ops[1])}; }

inline int put(ZoCpu *cpu, const ZoInsn *insn, uint64_t bits) {
  mmx_write(cpu, &insn->ops[0], bits);
  return 1;
}

template <class T> T saturate(int32_t v) {
  constexpr int32_t lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
  return (T)(v < lo ? lo : v > hi ? hi : v);
}

// packsswb / packssdw / packuswb: the first source's lanes narrowed, then the second's.
template <class From, class To> int pack(ZoCpu *cpu, const ZoInsn *insn) {
  Pair p = sources(cpu, insn);
  constexpr int k = 8 / sizeof(From);
  To out[2 * k];
  for (int i = 0; i < k; i++) {
    out[i] = saturate<To>(lanes<From>(p.a)[i]);
    out[k + i] = saturate<To>(lanes<From>(p.b)[i]);
  }
  uint64_t r;
  memcpy(&r, out, 8);
  return put(cpu, insn, r);
}

// punpckh*: the upper halves of both sources interleaved.
template <class T> int unpack_high(ZoCpu *cpu, const ZoInsn *insn) {
  Pair p = sources(cpu, insn);
  constexpr int k = 8 / sizeof(T);
  T out[k];
  for (int i = 0; i < k / 2; i++) {
    out[2 * i] = lanes<T>(p.a)[k / 2 + i];
    out[2 * i + 1] = lanes<T>(p.b)[k / 2 + i];
  }
  uint64_t r;
  memcpy(&r, out, 8);
  return put(cpu, insn, r);
}

// Horizontal pairs: those of the first source, then those of the second.
template <class T, auto F> int horizontal(ZoCpu *cpu, const ZoInsn *insn) {
  Pair p = sources(cpu, insn);
  constexpr int k = 8 / sizeof(T);
  T out[k];
  for (int i = 0; i < k / 2; i++) {
    out[i] = (T)F(lanes<T>(p.a)[2 * i], lanes<T>(p.a)[2 * i + 1]);
    out[k / 2 + i] = (T)F(lanes<T>(p.b)[2 * i], lanes<T>(p.b)[2 * i + 1]);
  }
  uint64_t r;
  memcpy(&r, out, 8);
  return put(cpu, insn, r);
}
template <class T> T add(T a, T b) { return (T)(a + b); }
template <class T> T sub(T a, T b) { return (T)(a - b); }
int16_t adds(int16_t a, int16_t b) { return saturate<int16_t>((int32_t)a + b); }
int16_t subs(int16_t a, int16_t b) { return saturate<int16_t>((int32_t)a - b); }

int pshufb(ZoCpu *cpu, const ZoInsn *insn) {
  Pair p = sources(cpu, insn);
  uint8_t out[8];
  for (int i = 0; i < 8; i++) out[i] = (p.b.b[i] & 0x80) ? 0 : p.a.b[p.b.b[i] & 7];
  uint64_t r;
  memcpy(&r, out, 8);
  return put(cpu, insn, r);
}

// palignr: the 16 bytes destination:source shifted right by the immediate, low 8 bytes kept.
int palignr(ZoCpu *cpu, const ZoInsn *insn) {
  Pair p = sources(cpu, insn);
  unsigned n = (unsigned)(insn->ops[2].value & 0xFF);
  uint8_t cat[16];
  memcpy(cat, &p.b.q[0], 8);
  memcpy(cat + 8, &p.a.q[0], 8);
  uint8_t out[8];
  for (unsigned i = 0; i < 8; i++) out[i] = i + n < 16 ? cat[i + n] : 0;
  uint64_t r;
  memcpy(&r, out, 8);
  return put(cpu, insn, r);
}

int pshufw(ZoCpu *cpu, const ZoInsn *insn) {
  ZoVec b = vread(cpu, insn, &insn->ops[1]);
  unsigned c = (unsigned)insn->ops[2].value;
  uint16_t out[4];
  for (int i = 0; i < 4; i++) out[i] = b.w[(c >> (2 * i)) & 3];
  uint64_t r;
  memcpy(&r, out, 8);
  return put(cpu, insn, r);
}

int pextrw(ZoCpu *cpu, const ZoInsn *insn) {
  ZoVec v = vread(cpu, insn, &insn->ops[1]);
  write_gpr(cpu, &insn->ops[0], v.w[insn->ops[2].value & 3]);
  return 1;
}

int pinsrw(ZoCpu *cpu, const ZoInsn *insn) {
  ZoVec r = vread(cpu, insn, &insn->ops[0]);
  r.w[insn->ops[2].value & 3] = vread(cpu, insn, &insn->ops[1]).w[0];
  return put(cpu, insn, r.q[0]);
}

int movq2dq(ZoCpu *cpu, const ZoInsn *insn) {
  ZoVec r = zero_vec();
  r.q[0] = vread(cpu, insn, &insn->ops[1]).q[0];
  vwrite(cpu, insn, &insn->ops[0], r, 16);
  return 1;
}

int movdq2q(ZoCpu *cpu, const ZoInsn *insn) { return put(cpu, insn, vread(cpu, insn, &insn->ops[1]).q[0]); }

int movntq(ZoCpu *cpu, const ZoInsn *insn) {
  vwrite(cpu, insn, &insn->ops[0], vread(cpu, insn, &insn->ops[1]), 8);
  return 1;
}

// maskmovq: the bytes of operand 0 whose mask byte has its top bit set go to [rdi]; the others
// are not accessed.
int maskmovq(ZoCpu *cpu, const ZoInsn *insn) {
  ZoVec v = vread(cpu, insn, &insn->ops[0]), m = vread(cpu, insn, &insn->ops[1]);
  uint8_t *p = (uint8_t *)cpu->r[ZO_RDI];
  fence_full();
  for (int i = 0; i < 8; i++)
    if (m.b[i] & 0x80) p[i] = v.b[i];
  return 1;
}

// cvtpi2ps: two 32-bit integers into the low float lanes; the upper lanes of the destination keep.
int cvtpi2ps(ZoCpu *cpu, const ZoInsn *insn) {
  ZoVec r = vread(cpu, insn, &insn->ops[0]), b = vread(cpu, insn, &insn->ops[1]);
  r.f[0] = (float)b.sd[0];
  r.f[1] = (float)b.sd[1];
  vwrite(cpu, insn, &insn->ops[0], r, 16);
  return 1;
}

int cvtpi2pd(ZoCpu *cpu, const ZoInsn *insn) {
  ZoVec b = vread(cpu, insn, &insn->ops[1]), r = zero_vec();
  r.fd[0] = b.sd[0];
  r.fd[1] = b.sd[1];
  vwrite(cpu, insn, &insn->ops[0], r, 16);
  return 1;
}

// cvt(t)ps2pi / cvt(t)pd2pi: two lanes to 32-bit integers, truncating or by MXCSR.RC.
template <class T, int Truncate> int to_pi(ZoCpu *cpu, const ZoInsn *insn) {
  ZoVec b = vread(cpu, insn, &insn->ops[1]);
  int32_t out[2];
  for (int i = 0; i < 2; i++) out[i] = cvt_f2i32(Truncate, cpu->mxcsr, (double)lanes<T>(b)[i]);
  uint64_t r;
  memcpy(&r, out, 8);
  return put(cpu, insn, r);
}

// The members whose MMX form differs from their SSE form; the SSE handler goes on serving the rest.
constexpr uint32_t kMnemonics = ZYDIS_MNEMONIC_MAX_VALUE + 1;
Handler sse_handler[kMnemonics], mmx_handler[kMnemonics];

int by_register_kind(ZoCpu *cpu, const ZoInsn *insn) {
  return (mmx_form(insn) ? mmx_handler : sse_handler)[insn->mnemonic](cpu, insn);
}

}  // namespace

#define M(x) ZYDIS_MNEMONIC_##x

void register_mmx(Table &t) {
  const struct {
    ZydisMnemonic m;
    Handler mmx;
  } split[] = {
      {M(PACKSSWB), pack<int16_t, int8_t>},  {M(PACKSSDW), pack<int32_t, int16_t>},
      {M(PACKUSWB), pack<int16_t, uint8_t>}, {M(PUNPCKHBW), unpack_high<uint8_t>},
      {M(PUNPCKHWD), unpack_high<uint16_t>}, {M(PUNPCKHDQ), unpack_high<uint32_t>},
      {M(PHADDW), horizontal<uint16_t, add<uint16_t>>}, {M(PHADDD), horizontal<uint32_t, add<uint32_t>>},
      {M(PHADDSW), horizontal<int16_t, adds>},  {M(PHSUBW), horizontal<uint16_t, sub<uint16_t>>},
      {M(PHSUBD), horizontal<uint32_t, sub<uint32_t>>}, {M(PHSUBSW), horizontal<int16_t, subs>},
      {M(PSHUFB), pshufb},  {M(PALIGNR), palignr}, {M(PEXTRW), pextrw}, {M(PINSRW), pinsrw},
  };
  for (const auto &s : split) {
    sse_handler[s.m] = t.fn[s.m];
    mmx_handler[s.m] = s.mmx;
    t.set(s.m, by_register_kind);
  }
  t.set(M(PSHUFW), pshufw);
  t.set(M(MOVQ2DQ), movq2dq);
  t.set(M(MOVDQ2Q), movdq2q);
  t.set(M(MOVNTQ), movntq);
  t.set(M(MASKMOVQ), maskmovq);
  t.set(M(CVTPI2PS), cvtpi2ps);
  t.set(M(CVTPI2PD), cvtpi2pd);
  t.set(M(CVTPS2PI), (to_pi<float, 0>));
  t.set(M(CVTTPS2PI), (to_pi<float, 1>));
  t.set(M(CVTPD2PI), (to_pi<double, 0>));
  t.set(M(CVTTPD2PI), (to_pi<double, 1>));
}

}  // namespace zo::vec
