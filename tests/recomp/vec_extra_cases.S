# Vector rows the recompiler's test adds to the vector interpreter's case table: the edge forms
# that table names differently (xmm0 and eax, an out-of-range insert index) and the other
# register numbers of the scalar moves. Same symbol scheme: vc_<domain>__<name>, then ret.
.intel_syntax noprefix
.text
.macro row sym, insn:vararg
.globl \sym
.type \sym,@function
\sym:
  \insn
  ret
.size \sym,.-\sym
.endm
row vc_i__movd_x0eax, movd xmm0, eax
row vc_i__vmovd_x0eax, vmovd xmm0, eax
row vc_i__movq_x9r10, movq xmm9, r10
row vc_i__pinsrw_x0eax_i9, pinsrw xmm0, eax, 9
row vc_i__vpinsrw_x0eax_i9, vpinsrw xmm0, xmm1, eax, 9
row vc_i__pextrw_r9dx12_i11, pextrw r9d, xmm12, 11
row vc_ps__movss_x8m, movss xmm8, dword ptr [rsi+12]
row vc_ps__vmovss_x8m, vmovss xmm8, dword ptr [rsi+12]
row vc_ps__movss_x8x15, movss xmm8, xmm15
row vc_ps__vaddss_x1x2x3, vaddss xmm1, xmm2, xmm3
row vc_ps__addss_x1x1, addss xmm1, xmm1
row vc_ps__minps_x4x4, minps xmm4, xmm4
row vc_i__pshufb_x1x1, pshufb xmm1, xmm1
row vc_i__psrlw_x1x1, psrlw xmm1, xmm1
row vc_i__vpsraw_y1y1x1, vpsraw ymm1, ymm1, xmm1
row vc_i__movdqu_mrsp, movdqu xmmword ptr [rsp-40], xmm2
row vc_i__vmovdqu_yrsp, vmovdqu ymm3, ymmword ptr [rsp+8]
row vc_i__movaps_idx, movaps xmm2, xmmword ptr [rsi+rdx*8+64]
row vc_psr__vcvttps2dq_y1m, vcvttps2dq ymm1, ymmword ptr [rsi]
row vc_psr__cvtsd2si_r11x14, cvtsd2si r11, xmm14
# MMX forms share mnemonics with the SSE members but name mm registers: they take the step call.
row vc_i__mmx_paddd, paddd mm1, mm2
row vc_i__mmx_pshufb, pshufb mm1, qword ptr [rsi]
row vc_i__mmx_psllw, psllw mm1, 3
row vc_i__mmx_movq_load, movq mm1, qword ptr [rsi]
row vc_i__mmx_movq_store, movq qword ptr [rsi], mm2
row vc_i__mmx_movd_out, movd ecx, mm2
row vc_i__mmx_pextrw, pextrw ecx, mm2, 1
row vc_i__mmx_pinsrw, pinsrw mm1, ecx, 2
row vc_i__mmx_palignr, palignr mm1, mm2, 3
row vc_i__mmx_pmovmskb, pmovmskb ecx, mm2
# Operands read relative to the instruction (the bytes after it, the same in every run) and
# through a segment base, which the templates do not express: those take the step call.
row vc_i__movdqu_xrip, movdqu xmm1, xmmword ptr [rip+3]
row vc_i__vpshufb_xrip, vpshufb xmm1, xmm2, xmmword ptr [rip+1]
row vc_ps__addss_xrip, addss xmm1, dword ptr [rip+2]
row vc_i__seg_movdqu_fs, movdqu xmm1, xmmword ptr fs:[rsi]
