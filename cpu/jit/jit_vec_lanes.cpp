// Integer and lane-moving members as NEON code: immediate shifts, shuffles, blends, packs and
// widenings, lane inserts and extracts, broadcasts, 128-bit halves and sign-bit masks.
#include "jit/jit_vec.h"

namespace zo::jitvec {

namespace {

// pshufd: four lane inserts by the immediate, per half; the source copied first when at least
// two lanes stay where they are, so that only the others are inserted. r is not b.
void dword_lanes(JitEmitter *e, int r, int b, int ctl) {
  int kept = 0;
  for (int i = 0; i < 4; i++) kept += ((ctl >> (2 * i)) & 3) == i;
  if (kept >= 2) mov_v(e, r, b);
  for (int i = 0; i < 4; i++)
    if (kept < 2 || ((ctl >> (2 * i)) & 3) != i) ins_lane(e, S32, r, i, b, (ctl >> (2 * i)) & 3);
}

// A pshufd control into r: one or two whole-register instructions where they do it (each reads its
// source before it writes, so r may be b), lane inserts otherwise (through v2 when r is b).
void dword_permute(JitEmitter *e, int r, int b, int ctl) {
  switch (ctl) {
    case 0xE4: if (r != b) mov_v(e, r, b); return;
    case 0x00: case 0x55: case 0xAA: case 0xFF: return dup_lane(e, S32, r, b, ctl & 3);
    case 0x44: return dup_lane(e, D64, r, b, 0);
    case 0xEE: return dup_lane(e, D64, r, b, 1);
    case 0x4E: return ext_v(e, r, b, b, 8);
    case 0xB1: return rev64_4s(e, r, b);
    case 0x1B: rev64_4s(e, r, b); return ext_v(e, r, r, r, 8);
    case 0x50: return zip1_v(e, S32, r, b, b);
    case 0xFA: return zip2_v(e, S32, r, b, b);
    case 0xA0: return trn1_v(e, S32, r, b, b);
    case 0xF5: return trn2_v(e, S32, r, b, b);
    case 0x88: return uzp1_v(e, S32, r, b, b);
    case 0xDD: return uzp2_v(e, S32, r, b, b);
    default:
      if (r != b) return dword_lanes(e, r, b, ctl);
      dword_lanes(e, V2, b, ctl);
      return mov_v(e, r, V2);
  }
}

// shufps: lanes 0 and 1 from the first source, 2 and 3 from the second, two immediate bits each.
void single_lanes(JitEmitter *e, int r, int a, int b, int c) {
  ins_lane(e, S32, r, 0, a, c & 3);
  ins_lane(e, S32, r, 1, a, (c >> 2) & 3);
  ins_lane(e, S32, r, 2, b, (c >> 4) & 3);
  ins_lane(e, S32, r, 3, b, (c >> 6) & 3);
}

// Lane j from the second source where its immediate bit is set.
void blend_lanes(JitEmitter *e, Lane l, int r, int a, int b, int bits) {
  mov_v(e, r, a);
  for (int j = 0; j < (16 >> l); j++)
    if ((bits >> j) & 1) ins_lane(e, l, r, j, b, j);
}

// pack*: the first source narrowed into the low half, the second into the high half.
void narrow_pair(JitEmitter *e, Lane narrow, bool unsigned_result, int r, int a, int b) {
  if (unsigned_result) {
    sqxtun(e, narrow, r, a);
    sqxtun2(e, narrow, r, b);
  } else {
    sqxtn(e, narrow, r, a);
    sqxtn2(e, narrow, r, b);
  }
}

}  // namespace

int shift_immediate(JitEmitter *e, const ZoInsn *insn, Lane l, int kind, int *ok) {
  const ZoOperand *d = &insn->ops[0], *count = &insn->ops[insn->nops - 1];
  const ZoOperand *src = insn->nops == 3 ? &insn->ops[1] : d;
  if (!is_vreg(d) || count->kind != ZO_OP_IMM || insn->nops < 2) return decline(ok);
  int c = (int)(count->value & 0xFF), width = esize(l);
  if (kind == 2 && c >= width) c = width - 1;
  for (int h = 0; h < halves(insn); h++) {
    int s = vload(e, insn, src, 16, h, V1);
    if (s < 0) return decline(ok);
    int r = result_reg(d, h);
    if (c == 0) mov_v(e, r, s);
    else if (c >= width) movi_zero(e, r);
    else if (kind == 0) shl_v(e, l, r, s, c);
    else if (kind == 1) ushr_v(e, l, r, s, c);
    else sshr_v(e, l, r, s, c);
    vstore_reg(e, d, h, r);
  }
  finish(e, insn, d);
  return 0;
}

int byte_shift(JitEmitter *e, const ZoInsn *insn, bool left, int *ok) {
  const ZoOperand *d = &insn->ops[0], *count = &insn->ops[insn->nops - 1];
  const ZoOperand *src = insn->nops == 3 ? &insn->ops[1] : d;
  if (!is_vreg(d) || count->kind != ZO_OP_IMM) return decline(ok);
  int c = (int)(count->value & 0xFF);
  for (int h = 0; h < halves(insn); h++) {
    int s = vload(e, insn, src, 16, h, V1);
    if (s < 0) return decline(ok);
    int r = result_reg(d, h);
    if (c == 0) {
      mov_v(e, r, s);
    } else if (c >= 16) {
      movi_zero(e, r);
    } else {
      movi_zero(e, V3);
      if (left) ext_v(e, r, V3, s, 16 - c);
      else ext_v(e, r, s, V3, c);
    }
    vstore_reg(e, d, h, r);
  }
  finish(e, insn, d);
  return 0;
}

// pmovmskb / movmskps / movmskpd: the sign bits folded into the low byte of each doubleword lane.
int move_mask(JitEmitter *e, const ZoInsn *insn, Lane l, int *ok) {
  const ZoOperand *d = &insn->ops[0], *s = &insn->ops[1];
  if (!is_plain_gpr(d) || d->size < 4 || !is_vreg(s)) return decline(ok);
  int bits_per_half = 16 >> l;
  for (int h = 0; h < halves(insn); h++) {
    int v = vload(e, insn, s, 16, h, V1);
    ushr_v(e, l, V2, v, esize(l) - 1);
    // Each doubling of the lane adds the upper lane's k mask bits above the lower lane's k.
    for (int w = l; w < D64; w++) usra_v(e, (Lane)(w + 1), V2, V2, esize((Lane)w) - (1 << (w - l)));
    umov(e, B8, X1, V2, 0);
    umov(e, B8, X2, V2, 8);
    orr(e, false, X1, X1, X2, LSL, bits_per_half / 2);
    if (h == 0) mov(e, false, X0, X1);
    else orr(e, false, X0, X0, X1, LSL, bits_per_half);
  }
  write_op(e, insn, d, d->size, X0);
  return 0;
}


// blendv*: the mask's sign bit per lane selects the second source.
int blend_variable(JitEmitter *e, const ZoInsn *insn, Lane l, int *ok) {
  Sources s = ops3(insn);
  const ZoOperand *d = &insn->ops[0];
  const ZoOperand *mask = insn->vex ? &insn->ops[3] : nullptr;
  if (!is_vreg(d) || (insn->vex && (insn->nops != 4 || !is_vreg(mask)))) return decline(ok);
  for (int h = 0; h < halves(insn); h++) {
    int a = vload(e, insn, s.a, 16, h, V0), b = vload(e, insn, s.b, 16, h, V1);
    if (a < 0 || b < 0) return decline(ok);
    int m = mask ? vload(e, insn, mask, 16, h, V3) : hv(0);
    cmlt_zero_v(e, l, V2, m);
    bsl_v(e, V2, b, a);
    vstore_reg(e, d, h, V2);
  }
  finish(e, insn, d);
  return 0;
}

// pmovsx / pmovzx (128-bit): one widening per doubling of the lane.
int widen(JitEmitter *e, const ZoInsn *insn, Lane from, int doublings, bool sign, int *ok) {
  const ZoOperand *d = &insn->ops[0], *s = &insn->ops[1];
  if (!is_vreg(d) || halves(insn) != 1) return decline(ok);
  int r = vload(e, insn, s, s->kind == ZO_OP_MEM ? 16 >> doublings : 16, 0, V1);
  if (r < 0) return decline(ok);
  for (int k = 0; k < doublings; k++) {
    if (sign) sxtl(e, (Lane)(from + k), V2, r);
    else uxtl(e, (Lane)(from + k), V2, r);
    r = V2;
  }
  vstore_reg(e, d, 0, V2);
  finish(e, insn, d);
  return 0;
}

// movddup / movsldup / movshdup; the 16-byte movddup reads 8 bytes.
int duplicate(JitEmitter *e, const ZoInsn *insn, int kind, int *ok) {
  const ZoOperand *d = &insn->ops[0], *s = &insn->ops[1];
  if (!is_vreg(d)) return decline(ok);
  for (int h = 0; h < halves(insn); h++) {
    int size = kind == 0 && s->kind == ZO_OP_MEM && halves(insn) == 1 ? 8 : 16;
    int b = vload(e, insn, s, size, h, V1);
    if (b < 0) return decline(ok);
    if (kind == 0) dup_lane(e, D64, V2, b, 0);
    else if (kind == 1) trn1_v(e, S32, V2, b, b);
    else trn2_v(e, S32, V2, b, b);
    vstore_reg(e, d, h, V2);
  }
  finish(e, insn, d);
  return 0;
}

// pinsrd / pinsrq: a general register (not high8) or memory into one lane.
int insert_integer(JitEmitter *e, const ZoInsn *insn, bool quad, int *ok) {
  Sources s = ops3(insn);
  const ZoOperand *d = &insn->ops[0];
  int size = quad ? 8 : 4;
  if (!is_vreg(d) || !is_vreg(s.a) || s.ctl < 0) return decline(ok);
  if (!(s.b->kind == ZO_OP_MEM || (is_plain_gpr(s.b) && s.b->size >= size))) return decline(ok);
  int v = read_op(e, insn, s.b, size, X0);
  mov_v(e, V2, hv(s.a->reg));
  ins_gen(e, quad ? D64 : S32, V2, s.ctl & (quad ? 1 : 3), v);
  vstore_reg(e, d, 0, V2);
  finish(e, insn, d);
  return 0;
}

// pextrd / pextrq / extractps: one lane to memory or a general register of at least 4 bytes.
int extract_integer(JitEmitter *e, const ZoInsn *insn, bool quad, int *ok) {
  const ZoOperand *d = &insn->ops[0], *s = &insn->ops[1], *c = &insn->ops[2];
  int size = quad ? 8 : 4;
  if (insn->nops != 3 || !is_vreg(s) || c->kind != ZO_OP_IMM) return decline(ok);
  if (!(d->kind == ZO_OP_MEM || (is_plain_gpr(d) && d->size >= 4))) return decline(ok);
  umov(e, quad ? D64 : S32, X0, hv(s->reg), (int)(c->value & (quad ? 1 : 3)));
  write_op(e, insn, d, d->kind == ZO_OP_MEM ? size : (quad ? 8 : 4), X0);
  return 0;
}

// insertps: source lane (register: bits 6-7; memory: 4 bytes) into lane bits 4-5, then the lanes of
// the zero mask (bits 0-3) cleared.
int insert_single(JitEmitter *e, const ZoInsn *insn, int *ok) {
  Sources s = ops3(insn);
  const ZoOperand *d = &insn->ops[0];
  if (!is_vreg(d) || !is_vreg(s.a) || s.ctl < 0) return decline(ok);
  int b = vload(e, insn, s.b, s.b->kind == ZO_OP_MEM ? 4 : 16, 0, V1);
  if (b < 0) return decline(ok);
  mov_v(e, V2, hv(s.a->reg));
  ins_lane(e, S32, V2, (s.ctl >> 4) & 3, b, s.b->kind == ZO_OP_MEM ? 0 : (s.ctl >> 6) & 3);
  for (int j = 0; j < 4; j++)
    if ((s.ctl >> j) & 1) ins_gen(e, S32, V2, j, XZR);
  vstore_reg(e, d, 0, V2);
  finish(e, insn, d);
  return 0;
}

// vbroadcastss / vbroadcastsd / vpbroadcastd / vpbroadcastq: the same value in every lane.
int broadcast(JitEmitter *e, const ZoInsn *insn, Lane l, int *ok) {
  const ZoOperand *d = &insn->ops[0], *s = &insn->ops[1];
  if (!is_vreg(d)) return decline(ok);
  if (is_vreg(s)) {
    dup_lane(e, l, V2, hv(s->reg), 0);
  } else if (s->kind == ZO_OP_MEM) {
    address(e, insn, s, X16);
    ld1r(e, l, V2, X16);
    if (ordered()) dmb_ishld(e);
  } else {
    return decline(ok);
  }
  for (int h = 0; h < halves(insn); h++) vstore_reg(e, d, h, V2);
  finish(e, insn, d);
  return 0;
}

int extract_half(JitEmitter *e, const ZoInsn *insn, int *ok) {
  const ZoOperand *d = &insn->ops[0], *s = &insn->ops[1], *c = &insn->ops[2];
  if (insn->nops != 3 || !is_vreg(s) || c->kind != ZO_OP_IMM) return decline(ok);
  int r = vload(e, insn, s, 16, (int)(c->value & 1), V0);
  if (d->kind == ZO_OP_MEM) {
    vstore_mem(e, insn, d, 16, 0, r);
    return 0;
  }
  if (!is_vreg(d)) return decline(ok);
  vstore_reg(e, d, 0, r);
  str(e, 3, XZR, kCpuReg, upper_offset(d->reg));  // an xmm destination of a VEX form
  str(e, 3, XZR, kCpuReg, upper_offset(d->reg) + 8);
  return 0;
}

// vinsertf128 / vinserti128: the upper half first, so a destination that is also the inserted
// source is read before it is written.
int insert_half(JitEmitter *e, const ZoInsn *insn, int *ok) {
  const ZoOperand *d = &insn->ops[0], *a = &insn->ops[1], *b = &insn->ops[2], *c = &insn->ops[3];
  if (insn->nops != 4 || !is_vreg(d) || !is_vreg(a) || c->kind != ZO_OP_IMM) return decline(ok);
  int which = (int)(c->value & 1);
  for (int h = 1; h >= 0; h--) {
    int r = h == which ? vload(e, insn, b, 16, 0, V1) : vload(e, insn, a, 16, h, V0);
    if (r < 0) return decline(ok);
    vstore_reg(e, d, h, r);
  }
  return 0;
}

int shuffle_dwords(JitEmitter *e, const ZoInsn *insn, int *ok) {
  Sources s = ops3(insn);
  const ZoOperand *d = &insn->ops[0];
  if (s.ctl < 0 || insn->nops != 3 || !is_vreg(d)) return decline(ok);  // vpermilps by register: refused
  for (int h = 0; h < halves(insn); h++) {  // straight into the destination
    int b = vload(e, insn, s.b, 16, h, V1);
    if (b < 0) return decline(ok);
    int r = result_reg(d, h);
    dword_permute(e, r, b, s.ctl & 0xFF);
    vstore_reg(e, d, h, r);
  }
  finish(e, insn, d);
  return 0;
}

int shuffle_singles(JitEmitter *e, const ZoInsn *insn, int *ok) {
  if (ops3(insn).ctl < 0) return decline(ok);
  return binary(e, insn, ok, [&](int r, int a, int b, int c, int) { single_lanes(e, r, a, b, c); });
}

// pshufb: index = control AND 0x8F, so a control byte with its top bit set selects nothing (0).
int shuffle_bytes(JitEmitter *e, const ZoInsn *insn, int *ok) {
  return binary(e, insn, ok, [&](int r, int a, int b, int, int) {
    movi_16b(e, V4, 0x8F);
    and_v(e, V4, b, V4);
    tbl_v(e, r, a, V4);
  });
}

// movhlps: the second source's high quadword into the low one; movlhps: its low into the high.
int move_halves(JitEmitter *e, const ZoInsn *insn, bool high_to_low, int *ok) {
  if (halves(insn) != 1) return decline(ok);
  return binary(e, insn, ok, [&](int r, int a, int b, int, int) {
    mov_v(e, r, a);
    if (high_to_low) ins_lane(e, D64, r, 0, b, 1);
    else ins_lane(e, D64, r, 1, b, 0);
  });
}

// 256-bit blendps / blendpd take the next immediate bits for the upper half; vpblendw repeats them.
int blend_immediate(JitEmitter *e, const ZoInsn *insn, Lane l, int *ok) {
  if (ops3(insn).ctl < 0) return decline(ok);
  bool next_bits = l != H16;
  return binary(e, insn, ok, [&](int r, int a, int b, int c, int h) {
    blend_lanes(e, l, r, a, b, next_bits && h ? c >> (16 >> l) : c);
  });
}

int pack(JitEmitter *e, const ZoInsn *insn, Lane narrow, bool unsigned_result, int *ok) {
  return binary(e, insn, ok, [&](int r, int a, int b, int, int) { narrow_pair(e, narrow, unsigned_result, r, a, b); });
}

}  // namespace zo::jitvec
