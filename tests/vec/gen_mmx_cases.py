#!/usr/bin/env python3
"""Writes the assembly table of MMX cases: each case is a function (rdi = inputs, rsi = outputs)
under the symbol mc_<name> that loads mm1 and mm2 from [rdi] and [rdi+8], xmm1 and xmm2 from
[rdi+16] and [rdi+32] and rcx from [rdi+48], runs one instruction, stores the same registers to
[rsi] .. [rsi+56] and leaves emms before it returns. Stores of the case go to [rsi+64]. Before the
instruction emms and fld1 leave the x87 stack top at 7; the status word after it goes to [rsi+72],
so its TOP field shows whether the instruction moved the x87 unit into MMX use (an MMX register
operand) or not (cvtpi2ps and cvtpi2pd from memory)."""
import sys

cases = []


def add(name, text):
    cases.append((name, text))


BINARY = ("paddb paddw paddd paddq psubb psubw psubd psubq paddsb paddsw paddusb paddusw psubsb psubsw "
          "psubusb psubusw pmulhw pmullw pmulhuw pmuludq pmaddwd pavgb pavgw pmaxsw pmaxub pminsw pminub "
          "psadbw pcmpeqb pcmpeqw pcmpeqd pcmpgtb pcmpgtw pcmpgtd pand pandn por pxor packsswb packssdw "
          "packuswb punpckhbw punpckhwd punpckhdq pshufb pabsb pabsw pabsd psignb psignw psignd phaddw "
          "phaddd phaddsw phsubw phsubd phsubsw pmaddubsw pmulhrsw psllw pslld psllq psrlw psrld psrlq "
          "psraw psrad").split()
for m in BINARY:
    add(f"{m}_rr", f"{m} mm1, mm2")
    add(f"{m}_rm", f"{m} mm1, qword ptr [rdi+8]")
for m in ("punpcklbw", "punpcklwd", "punpckldq"):
    add(f"{m}_rr", f"{m} mm1, mm2")
    add(f"{m}_rm", f"{m} mm1, dword ptr [rdi+8]")
for m in "psllw pslld psllq psrlw psrld psrlq psraw psrad".split():
    for n in (0, 1, 7, 15, 16, 31, 32, 63, 64, 200):
        add(f"{m}_ri{n}", f"{m} mm1, {n}")
for n in (0, 1, 3, 7, 8, 9, 15, 16, 17, 255):
    add(f"palignr_rr{n}", f"palignr mm1, mm2, {n}")
for n in (0x00, 0x1B, 0xE4, 0x4E, 0xFF, 0x93):
    add(f"pshufw_rr{n}", f"pshufw mm1, mm2, {n}")
    add(f"pshufw_rm{n}", f"pshufw mm1, qword ptr [rdi+8], {n}")
for n in range(5):
    add(f"pextrw_gr{n}", f"pextrw ecx, mm2, {n}")
    add(f"pinsrw_rg{n}", f"pinsrw mm1, ecx, {n}")
    add(f"pinsrw_rm{n}", f"pinsrw mm1, word ptr [rdi+48], {n}")
add("pmovmskb_gr", "pmovmskb ecx, mm2")
add("movd_rg", "movd mm1, ecx")
add("movd_gr", "movd ecx, mm2")
add("movd_rm", "movd mm1, dword ptr [rdi+8]")
add("movd_mr", "movd dword ptr [rsi+64], mm2")
add("movq_rg", "movq mm1, rcx")
add("movq_gr", "movq rcx, mm2")
add("movq_rr", "movq mm1, mm2")
add("movq_rm", "movq mm1, qword ptr [rdi+8]")
add("movq_mr", "movq qword ptr [rsi+64], mm2")
add("movntq_mr", "movntq qword ptr [rsi+64], mm2")
add("maskmovq_rr", "lea rdi, [rsi+64]\n  maskmovq mm2, mm1")
add("movq2dq_xr", "movq2dq xmm1, mm2")
add("movdq2q_rx", "movdq2q mm1, xmm2")
for m in ("cvtpi2ps", "cvtpi2pd"):
    add(f"{m}_xr", f"{m} xmm1, mm2")
    add(f"{m}_xm", f"{m} xmm1, qword ptr [rdi+8]")
for m, size in (("cvtps2pi", "qword"), ("cvttps2pi", "qword"), ("cvtpd2pi", "xmmword"), ("cvttpd2pi", "xmmword")):
    add(f"{m}_rx", f"{m} mm1, xmm2")
    add(f"{m}_rm", f"{m} mm1, {size} ptr [rdi+32]")


# x87 after MMX: eight pushes fill the whole stack, which only works once emms has emptied the
# registers that the MMX instructions left in use. Inputs: two quadwords at [rdi], [rdi+8] and
# eight 32-bit integers from [rdi+16]; outputs: the MMX sum, the x87 sum and the status word.
X87_AFTER_EMMS = """
.globl mx_x87_after_emms
.type mx_x87_after_emms,@function
mx_x87_after_emms:
  movq mm0, [rdi]
  movq mm7, [rdi+8]
  paddw mm0, mm7
  movq [rsi], mm0
  emms
  .irp k,0,1,2,3,4,5,6,7
  fild dword ptr [rdi + 16 + 4 * \\k]
  .endr
  .rept 7
  faddp st(1), st
  .endr
  fistp qword ptr [rsi+8]
  fnstsw [rsi+16]
  ret
.size mx_x87_after_emms,.-mx_x87_after_emms
"""


def main():
    out = sys.stdout if len(sys.argv) < 2 else open(sys.argv[1], "w")
    out.write(".intel_syntax noprefix\n.text\n")
    for name, text in cases:
        sym = f"mc_{name}"
        out.write(f".globl {sym}\n.type {sym},@function\n{sym}:\n"
                  "  movq mm1, [rdi]\n  movq mm2, [rdi+8]\n  movdqu xmm1, [rdi+16]\n  movdqu xmm2, [rdi+32]\n"
                  f"  mov rcx, [rdi+48]\n  emms\n  fld1\n  {text}\n  fnstsw [rsi+72]\n"
                  "  movq [rsi], mm1\n  movq [rsi+8], mm2\n  movdqu [rsi+16], xmm1\n  movdqu [rsi+32], xmm2\n"
                  f"  mov [rsi+48], rcx\n  emms\n  ret\n.size {sym},.-{sym}\n")
    out.write(X87_AFTER_EMMS)
    out.write('.section .note.GNU-stack,"",@progbits\n')
    return 0


if __name__ == "__main__":
    sys.exit(main())
