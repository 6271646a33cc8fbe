/* Integer instruction forms for the real-CPU differential test: one symbol per form, the
 * symbol's bytes are exactly one instruction. Memory operands use rbx, r13 (bases) and rsi,
 * rdi (indexes); the test points them into its scratch memory. Relative branches target
 * .+0x40 / .-0x40 (rel8) and .+0x300 / .-0x300 (rel32); the test puts landing pads there. */
        .intel_syntax noprefix
        .text

        .macro FORM name, insn:vararg
        .globl form_\name
        .type form_\name, @function
form_\name:
        \insn
        .size form_\name, . - form_\name
        .endm

/* ---- add adc sub sbb cmp and or xor ---------------------------------------------------- */
        .macro ALU2 op
        FORM \op\()_r8_r8, \op al, cl
        FORM \op\()_r8h_r8, \op ah, dl
        FORM \op\()_r8_r8h, \op bl, ch
        FORM \op\()_r8x_r8x, \op sil, r9b
        FORM \op\()_r16_r16, \op dx, si
        FORM \op\()_r32_r32, \op ecx, edi
        FORM \op\()_r32_same, \op eax, eax
        FORM \op\()_r64_r64, \op r9, r11
        FORM \op\()_r8_m8, \op cl, byte ptr [rbx+rsi*2+5]
        FORM \op\()_r16_m16, \op dx, word ptr [rbx+7]
        FORM \op\()_r32_m32, \op ecx, dword ptr [r13+rdi*4-12]
        FORM \op\()_r64_m64, \op r10, qword ptr [rbx]
        FORM \op\()_m8_r8, \op byte ptr [rbx+3], dl
        FORM \op\()_m16_r16, \op word ptr [rbx], cx
        FORM \op\()_m32_r32, \op dword ptr [rbx+rsi*8], eax
        FORM \op\()_m64_r64, \op qword ptr [r13], r8
        FORM \op\()_al_i8, \op al, 0x81
        FORM \op\()_ax_i16, \op ax, 0x1234
        FORM \op\()_eax_i32, \op eax, 0x87654321
        FORM \op\()_rax_i32, \op rax, -0x12345678
        FORM \op\()_r8_i8, \op dl, 0x7f
        FORM \op\()_r8h_i8, \op bh, 0xf0
        FORM \op\()_r16_i8, \op si, -3
        FORM \op\()_r16_i16, \op di, 0x8001
        FORM \op\()_r32_i8, \op edx, 0x45
        FORM \op\()_r32_i32, \op edi, 0x12345678
        FORM \op\()_r64_i8, \op r12, -1
        FORM \op\()_r64_i32, \op rdx, 0x7fffffff
        FORM \op\()_m8_i8, \op byte ptr [rbx+1], 0x80
        FORM \op\()_m16_i8, \op word ptr [rbx], 5
        FORM \op\()_m16_i16, \op word ptr [rbx+rsi], 0x8001
        FORM \op\()_m32_i8, \op dword ptr [rbx], -128
        FORM \op\()_m32_i32, \op dword ptr [r13+9], 0x80000000
        FORM \op\()_m64_i8, \op qword ptr [rbx+rdi*2], 1
        FORM \op\()_m64_i32, \op qword ptr [rbx], -0x7fffffff
        .endm
        .macro ALU2_LOCK op
        FORM lock_\op\()_m8_r8, lock \op byte ptr [rbx], cl
        FORM lock_\op\()_m16_r16, lock \op word ptr [rbx], dx
        FORM lock_\op\()_m32_r32, lock \op dword ptr [rbx+rsi*4], eax
        FORM lock_\op\()_m64_r64, lock \op qword ptr [r13], r9
        FORM lock_\op\()_m8_i8, lock \op byte ptr [rbx], 0x7f
        FORM lock_\op\()_m32_i32, lock \op dword ptr [rbx], 0x10000001
        FORM lock_\op\()_m64_i8, lock \op qword ptr [rbx+8], -1
        .endm
        .irp op, add, adc, sub, sbb, and, or, xor
        ALU2 \op
        ALU2_LOCK \op
        .endr
        ALU2 cmp

        FORM test_r8_r8, test al, cl
        FORM test_r8h_r8, test ah, dl
        FORM test_r16_r16, test dx, si
        FORM test_r32_r32, test ecx, edi
        FORM test_r64_r64, test r9, r11
        FORM test_m8_r8, test byte ptr [rbx+3], dl
        FORM test_m16_r16, test word ptr [rbx], cx
        FORM test_m32_r32, test dword ptr [rbx+rsi*8], eax
        FORM test_m64_r64, test qword ptr [r13], r8
        FORM test_al_i8, test al, 0x81
        FORM test_eax_i32, test eax, 0x87654321
        FORM test_r8_i8, test dl, 0x7f
        FORM test_r16_i16, test si, 0x8000
        FORM test_r32_i32, test edi, 0x12345678
        FORM test_r64_i32, test rdx, -2
        FORM test_m8_i8, test byte ptr [rbx+1], 0x80
        FORM test_m32_i32, test dword ptr [rbx], 0x80000001
        FORM test_m64_i32, test qword ptr [rbx], 0x7fffffff

/* ---- inc dec neg not ------------------------------------------------------------------------ */
        .irp op, inc, dec, neg, not
        FORM \op\()_r8, \op cl
        FORM \op\()_r8h, \op dh
        FORM \op\()_r16, \op si
        FORM \op\()_r32, \op edi
        FORM \op\()_r64, \op r14
        FORM \op\()_m8, \op byte ptr [rbx+2]
        FORM \op\()_m16, \op word ptr [rbx]
        FORM \op\()_m32, \op dword ptr [r13+rsi*2]
        FORM \op\()_m64, \op qword ptr [rbx]
        FORM lock_\op\()_m8, lock \op byte ptr [rbx]
        FORM lock_\op\()_m16, lock \op word ptr [rbx]
        FORM lock_\op\()_m32, lock \op dword ptr [rbx]
        FORM lock_\op\()_m64, lock \op qword ptr [rbx]
        .endr

/* ---- shifts and rotates --------------------------------------------------------------------- */
        .irp op, shl, shr, sar, rol, ror, rcl, rcr
        FORM \op\()_r8_1, \op dl, 1
        FORM \op\()_r8_cl, \op al, cl
        FORM \op\()_r8h_cl, \op ah, cl
        FORM \op\()_r8_i, \op bl, 3
        FORM \op\()_r8_i9, \op dl, 9
        FORM \op\()_r16_1, \op si, 1
        FORM \op\()_r16_cl, \op dx, cl
        FORM \op\()_r16_i, \op di, 15
        FORM \op\()_r16_i17, \op di, 17
        FORM \op\()_r32_1, \op edx, 1
        FORM \op\()_r32_cl, \op eax, cl
        FORM \op\()_r32_i, \op esi, 7
        FORM \op\()_r32_i0, \op esi, 0
        FORM \op\()_r32_i32, \op edi, 32
        FORM \op\()_r64_1, \op rdx, 1
        FORM \op\()_r64_cl, \op r10, cl
        FORM \op\()_r64_i, \op rax, 33
        FORM \op\()_r64_i63, \op r8, 63
        FORM \op\()_m8_cl, \op byte ptr [rbx], cl
        FORM \op\()_m16_i, \op word ptr [rbx+1], 4
        FORM \op\()_m32_1, \op dword ptr [rbx], 1
        FORM \op\()_m32_cl, \op dword ptr [r13+rsi], cl
        FORM \op\()_m64_cl, \op qword ptr [rbx], cl
        FORM \op\()_m64_i, \op qword ptr [rbx], 40
        .endr

        .irp op, shld, shrd
        FORM \op\()_r16_i, \op ax, dx, 5
        FORM \op\()_r16_cl, \op si, di, cl
        FORM \op\()_r32_i, \op eax, edx, 13
        FORM \op\()_r32_i0, \op eax, edx, 0
        FORM \op\()_r32_cl, \op esi, ebx, cl
        FORM \op\()_r64_i, \op rax, rdx, 37
        FORM \op\()_r64_cl, \op r9, r10, cl
        FORM \op\()_m16_cl, \op word ptr [rbx], dx, cl
        FORM \op\()_m32_i, \op dword ptr [rbx], edx, 31
        FORM \op\()_m64_cl, \op qword ptr [r13], rax, cl
        .endr

/* ---- multiply and divide -------------------------------------------------------------------- */
        .irp op, mul, imul, div, idiv
        FORM \op\()_r8, \op cl
        FORM \op\()_r8h, \op bh
        FORM \op\()_r16, \op si
        FORM \op\()_r32, \op edi
        FORM \op\()_r64, \op r11
        FORM \op\()_m8, \op byte ptr [rbx]
        FORM \op\()_m16, \op word ptr [rbx+rsi*2]
        FORM \op\()_m32, \op dword ptr [rbx]
        FORM \op\()_m64, \op qword ptr [r13]
        .endr
        FORM imul_r16_r16, imul dx, si
        FORM imul_r32_r32, imul ecx, edi
        FORM imul_r64_r64, imul r9, r10
        FORM imul_r16_m16, imul ax, word ptr [rbx]
        FORM imul_r32_m32, imul edx, dword ptr [rbx+rsi]
        FORM imul_r64_m64, imul rax, qword ptr [rbx]
        FORM imul_r16_r16_i8, imul dx, si, -7
        FORM imul_r16_r16_i16, imul dx, si, 0x1234
        FORM imul_r32_r32_i8, imul ecx, edi, 100
        FORM imul_r32_r32_i32, imul ecx, edi, 0x12345678
        FORM imul_r32_m32_i32, imul eax, dword ptr [rbx], -0x10000
        FORM imul_r64_r64_i8, imul r9, r10, -1
        FORM imul_r64_m64_i32, imul rdx, qword ptr [rbx], 0x7fffffff

/* ---- bit tests, scans, counts, BMI1 --------------------------------------------------------- */
        .irp op, bt, bts, btr, btc
        FORM \op\()_r16_r16, \op dx, si
        FORM \op\()_r32_r32, \op ecx, edi
        FORM \op\()_r64_r64, \op r9, r10
        FORM \op\()_r16_i8, \op ax, 13
        FORM \op\()_r32_i8, \op edx, 31
        FORM \op\()_r64_i8, \op rax, 63
        FORM \op\()_m16_r16, \op word ptr [rbx], dx
        FORM \op\()_m32_r32, \op dword ptr [rbx], ecx
        FORM \op\()_m64_r64, \op qword ptr [rbx], rdx
        FORM \op\()_m16_i8, \op word ptr [rbx], 9
        FORM \op\()_m32_i8, \op dword ptr [rbx], 30
        FORM \op\()_m64_i8, \op qword ptr [rbx], 62
        .endr
        .irp op, bts, btr, btc
        FORM lock_\op\()_m32_r32, lock \op dword ptr [rbx], ecx
        FORM lock_\op\()_m64_r64, lock \op qword ptr [rbx], rdx
        FORM lock_\op\()_m16_i8, lock \op word ptr [rbx], 3
        FORM lock_\op\()_m64_i8, lock \op qword ptr [rbx], 60
        .endr
        .irp op, bsf, bsr, tzcnt, lzcnt, popcnt
        FORM \op\()_r16_r16, \op dx, si
        FORM \op\()_r32_r32, \op ecx, edi
        FORM \op\()_r64_r64, \op r9, r10
        FORM \op\()_r16_m16, \op ax, word ptr [rbx]
        FORM \op\()_r32_m32, \op edx, dword ptr [rbx+rsi]
        FORM \op\()_r64_m64, \op rax, qword ptr [rbx]
        .endr
        FORM andn_r32, andn eax, ecx, edx
        FORM andn_r64, andn r9, r10, r11
        FORM andn_r64_m64, andn rax, rcx, qword ptr [rbx]
        FORM bextr_r32, bextr eax, ecx, edx
        FORM bextr_r64, bextr r9, r10, r11
        FORM bextr_r64_m64, bextr rax, qword ptr [rbx], rcx
        .irp op, blsi, blsmsk, blsr
        FORM \op\()_r32, \op eax, ecx
        FORM \op\()_r64, \op r9, r10
        FORM \op\()_r64_m64, \op rdx, qword ptr [rbx]
        .endr

/* ---- exchanges ------------------------------------------------------------------------------ */
        FORM xadd_r8, xadd al, cl
        FORM xadd_r16, xadd dx, si
        FORM xadd_r32, xadd ecx, edi
        FORM xadd_r32_same, xadd eax, eax
        FORM xadd_r64, xadd r9, r10
        FORM xadd_m8, xadd byte ptr [rbx], dl
        FORM xadd_m16, xadd word ptr [rbx], cx
        FORM xadd_m32, xadd dword ptr [rbx+rsi*4], eax
        FORM xadd_m64, xadd qword ptr [r13], r8
        FORM lock_xadd_m32, lock xadd dword ptr [rbx], ecx
        FORM lock_xadd_m64, lock xadd qword ptr [rbx], rdx
        FORM xchg_r8, xchg al, cl
        FORM xchg_r8h, xchg ah, bl
        FORM xchg_r16, xchg dx, si
        FORM xchg_eax_r32, xchg eax, ecx
        FORM xchg_r32, xchg edx, edi
        FORM xchg_r64, xchg r9, r10
        FORM xchg_rax_r64, xchg rax, r11
        FORM xchg_m8, xchg byte ptr [rbx], dl
        FORM xchg_m16, xchg word ptr [rbx], cx
        FORM xchg_m32, xchg dword ptr [rbx+rsi*4], eax
        FORM xchg_m64, xchg qword ptr [r13], r8
        FORM xchg_r32_m32, xchg ecx, dword ptr [rbx]
        FORM cmpxchg_r8, cmpxchg cl, dl
        FORM cmpxchg_r16, cmpxchg si, di
        FORM cmpxchg_r32, cmpxchg ecx, edx
        FORM cmpxchg_r64, cmpxchg r9, r10
        FORM cmpxchg_m8, cmpxchg byte ptr [rbx], dl
        FORM cmpxchg_m16, cmpxchg word ptr [rbx], cx
        FORM cmpxchg_m32, cmpxchg dword ptr [rbx], edx
        FORM cmpxchg_m64, cmpxchg qword ptr [r13], r8
        FORM lock_cmpxchg_m32, lock cmpxchg dword ptr [rbx], ecx
        FORM lock_cmpxchg_m64, lock cmpxchg qword ptr [rbx+rsi*8], rdx
        FORM cmpxchg16b_m128, cmpxchg16b xmmword ptr [rbx]
        FORM lock_cmpxchg16b_m128, lock cmpxchg16b xmmword ptr [r13]

/* ---- moves ---------------------------------------------------------------------------------- */
        FORM mov_r8_r8, mov al, cl
        FORM mov_r8h_r8, mov ah, dl
        FORM mov_r8_r8h, mov dl, bh
        FORM mov_r16_r16, mov dx, si
        FORM mov_r32_r32, mov ecx, edi
        FORM mov_r64_r64, mov r9, r11
        FORM mov_r8_m8, mov cl, byte ptr [rbx+rsi*2+5]
        FORM mov_r16_m16, mov dx, word ptr [rbx+7]
        FORM mov_r32_m32, mov ecx, dword ptr [r13+rdi*4-12]
        FORM mov_r64_m64, mov r10, qword ptr [rbx]
        FORM mov_m8_r8, mov byte ptr [rbx+3], dl
        FORM mov_m8_r8h, mov byte ptr [rbx+3], ch
        FORM mov_m16_r16, mov word ptr [rbx], cx
        FORM mov_m32_r32, mov dword ptr [rbx+rsi*8], eax
        FORM mov_m64_r64, mov qword ptr [r13], r8
        FORM mov_r8_i8, mov dl, 0x9c
        FORM mov_r16_i16, mov si, 0x8001
        FORM mov_r32_i32, mov edi, 0x87654321
        FORM mov_r64_i32, mov rdx, -5
        FORM mov_r64_i64, movabs r12, 0x123456789abcdef0
        FORM mov_m8_i8, mov byte ptr [rbx], 0x80
        FORM mov_m16_i16, mov word ptr [rbx], 0xfffe
        FORM mov_m32_i32, mov dword ptr [rbx], 0x12345678
        FORM mov_m64_i32, mov qword ptr [rbx+rsi], -0x80000000
        FORM movzx_r16_r8, movzx dx, cl
        FORM movzx_r32_r8, movzx eax, dl
        FORM movzx_r32_r8h, movzx ecx, ah
        FORM movzx_r32_r16, movzx edi, si
        FORM movzx_r64_r8, movzx r9, r10b
        FORM movzx_r64_r16, movzx rax, dx
        FORM movzx_r32_m8, movzx eax, byte ptr [rbx]
        FORM movzx_r64_m16, movzx rdx, word ptr [rbx+rsi]
        FORM movsx_r16_r8, movsx dx, cl
        FORM movsx_r32_r8, movsx eax, dl
        FORM movsx_r32_r8h, movsx ecx, bh
        FORM movsx_r32_r16, movsx edi, si
        FORM movsx_r64_r8, movsx r9, r10b
        FORM movsx_r64_r16, movsx rax, dx
        FORM movsx_r32_m8, movsx eax, byte ptr [rbx]
        FORM movsx_r64_m16, movsx rdx, word ptr [rbx+rsi]
        FORM movsxd_r64_r32, movsxd rax, ecx
        FORM movsxd_r64_m32, movsxd r11, dword ptr [rbx]
        FORM movbe_r16_m16, movbe dx, word ptr [rbx]
        FORM movbe_r32_m32, movbe eax, dword ptr [rbx+rsi]
        FORM movbe_r64_m64, movbe r9, qword ptr [rbx]
        FORM movbe_m16_r16, movbe word ptr [rbx], cx
        FORM movbe_m32_r32, movbe dword ptr [rbx], edx
        FORM movbe_m64_r64, movbe qword ptr [r13], rax
        FORM bswap_r32, bswap ecx
        FORM bswap_r64, bswap rdx
        FORM bswap_r64x, bswap r12
        FORM lea_r16, lea dx, [rbx+rsi*2+0x7fff]
        FORM lea_r32, lea eax, [rcx+rdx*8-3]
        FORM lea_r64, lea r9, [r10+r11*4+0x12345678]
        FORM lea_r64_base, lea rax, [rdi]
        FORM lea_r64_index, lea rdx, [rsi*8+16]
        FORM lea_r64_rip, lea rcx, [rip+0x100]
        FORM cbw, cbw
        FORM cwde, cwde
        FORM cdqe, cdqe
        FORM cwd, cwd
        FORM cdq, cdq
        FORM cqo, cqo

/* ---- conditional moves and sets --------------------------------------------------------------- */
        .irp cc, o, no, b, nb, z, nz, be, nbe, s, ns, p, np, l, nl, le, nle
        FORM cmov\cc\()_r32, cmov\cc ecx, edx
        FORM cmov\cc\()_r64, cmov\cc r9, r10
        FORM set\cc\()_r8, set\cc cl
        .endr
        .irp cc, o, no, b, nb, z, nz, be, nbe, s, ns, p, np, l, nl, le, nle
        FORM cmov\cc\()_r16, cmov\cc dx, si
        FORM cmov\cc\()_r16_m16, cmov\cc ax, word ptr [rbx]
        FORM cmov\cc\()_r32_m32, cmov\cc eax, dword ptr [rbx+rsi]
        FORM cmov\cc\()_r64_m64, cmov\cc rdx, qword ptr [rbx]
        FORM set\cc\()_m8, set\cc byte ptr [rbx+rsi]
        .endr
        FORM setz_r8h, setz ah
        FORM setnle_r8x, setnle sil

/* ---- stack and flags ------------------------------------------------------------------------ */
        FORM push_r64, push rbx
        FORM push_r64x, push r12
        FORM push_rsp, push rsp
        FORM push_r16, push dx
        FORM push_m64, push qword ptr [rbx]
        FORM push_m16, push word ptr [rbx+rsi]
        FORM push_i8, push -5
        FORM push_i32, push 0x12345678
        FORM push_i16, pushw 0x8123
        FORM push_i8_16, pushw -5
        FORM pop_r64, pop rbx
        FORM pop_r64x, pop r13
        FORM pop_r16, pop dx
        FORM pop_m64, pop qword ptr [rbx]
        FORM pop_m16, pop word ptr [rbx+rsi]
        FORM pushfq, pushfq
        FORM popfq, popfq
        FORM leave, leave
        FORM lahf, lahf
        FORM sahf, sahf
        FORM clc, clc
        FORM stc, stc
        FORM cmc, cmc
        FORM cld, cld
        FORM std, std

/* ---- control transfers ---------------------------------------------------------------------- */
        .irp cc, o, no, b, nb, z, nz, be, nbe, s, ns, p, np, l, nl, le, nle
        FORM j\cc\()_rel8, j\cc .+0x40
        FORM j\cc\()_rel32, j\cc .-0x300
        .endr
        FORM jz_rel8_back, jz .-0x40
        FORM jnz_rel32_fwd, jnz .+0x300
        FORM jmp_rel8, jmp .+0x40
        FORM jmp_rel32, jmp .-0x300
        FORM jmp_r64, jmp rax
        FORM jmp_r64x, jmp r11
        FORM jmp_m64, jmp qword ptr [rbx+rsi*8]
        FORM call_rel32, call .+0x300
        FORM call_rel32_back, call .-0x300
        FORM call_r64, call rdx
        FORM call_m64, call qword ptr [rbx]
        FORM ret, ret
        FORM ret_i16, ret 0x18
        FORM loop_rel8, loop .+0x40
        FORM loope_rel8, loope .-0x40
        FORM loopne_rel8, loopne .+0x40
        FORM jrcxz_rel8, jrcxz .+0x40
        FORM jecxz_rel8, jecxz .-0x40

/* ---- strings -------------------------------------------------------------------------------- */
        .irp sz, b, w, d, q
        FORM movs\sz, movs\sz
        FORM rep_movs\sz, rep movs\sz
        FORM lods\sz, lods\sz
        FORM rep_lods\sz, rep lods\sz
        FORM stos\sz, stos\sz
        FORM rep_stos\sz, rep stos\sz
        FORM cmps\sz, cmps\sz
        FORM repe_cmps\sz, repe cmps\sz
        FORM repne_cmps\sz, repne cmps\sz
        FORM scas\sz, scas\sz
        FORM repe_scas\sz, repe scas\sz
        FORM repne_scas\sz, repne scas\sz
        .endr

/* ---- no-operations and hints ---------------------------------------------------------------- */
        FORM nop, nop
        FORM nop_m32, nop dword ptr [rax+rax*1+0]
        FORM nop_m16, nop word ptr [rax+rax*1+0]
        FORM pause, pause
        FORM endbr64, endbr64
        FORM lfence, lfence
        FORM sfence, sfence
        FORM mfence, mfence
        FORM clflush, clflush byte ptr [rbx]
        FORM prefetchnta, prefetchnta byte ptr [rbx]
        FORM prefetcht0, prefetcht0 byte ptr [rbx]
        FORM prefetcht1, prefetcht1 byte ptr [rbx]
        FORM prefetcht2, prefetcht2 byte ptr [rbx]
        FORM prefetchw, prefetchw byte ptr [rbx]

/* ---- the remaining operand kinds and widths of the families above --------------------------- */
        .irp op, shl, shr, sar, rol, ror, rcl, rcr
        FORM \op\()_m8_1, \op byte ptr [rbx+1], 1
        FORM \op\()_m8_i, \op byte ptr [rbx], 5
        FORM \op\()_m16_1, \op word ptr [rbx], 1
        FORM \op\()_m16_cl, \op word ptr [rbx+rsi], cl
        FORM \op\()_m32_i, \op dword ptr [rbx], 31
        FORM \op\()_m64_1, \op qword ptr [rbx+rdi*8], 1
        .endr
        .irp op, add, adc, sub, sbb, and, or, xor
        FORM lock_\op\()_m16_i16, lock \op word ptr [rbx], 0x8001
        FORM lock_\op\()_m64_i32, lock \op qword ptr [rbx], -0x7fffffff
        .endr
        .irp op, bts, btr, btc
        FORM lock_\op\()_m16_r16, lock \op word ptr [rbx], dx
        FORM lock_\op\()_m32_i, lock \op dword ptr [rbx], 29
        .endr
        FORM lock_cmpxchg_m8, lock cmpxchg byte ptr [rbx], cl
        FORM lock_cmpxchg_m16, lock cmpxchg word ptr [rbx], dx
        FORM lock_xadd_m8, lock xadd byte ptr [rbx], cl
        FORM lock_xadd_m16, lock xadd word ptr [rbx], dx
        FORM lock_xchg_m32, lock xchg dword ptr [rbx], eax
        FORM test_m16_i16, test word ptr [rbx], 0x8001
        FORM test_m8h_r8, test byte ptr [rbx], ah
        FORM mov_r8h_m8, mov ch, byte ptr [rbx]
        FORM movzx_r16_m8, movzx dx, byte ptr [rbx]
        FORM movzx_r32_m16, movzx ecx, word ptr [rbx+rsi*2]
        FORM movzx_r64_m8, movzx r10, byte ptr [r13+rdi]
        FORM movsx_r16_m8, movsx dx, byte ptr [rbx]
        FORM movsx_r32_m16, movsx ecx, word ptr [rbx+rsi*2]
        FORM movsx_r64_m8, movsx r10, byte ptr [r13+rdi]
        FORM andn_r32_m32, andn eax, ecx, dword ptr [rbx]
        FORM bextr_r32_m32, bextr eax, dword ptr [rbx+rsi], edx
        FORM blsi_r32_m32, blsi eax, dword ptr [rbx]
        FORM blsmsk_r32_m32, blsmsk eax, dword ptr [rbx]
        FORM blsr_r32_m32, blsr eax, dword ptr [rbx]
        FORM prefetch, prefetch byte ptr [rbx]
        FORM cldemote, cldemote byte ptr [rbx]
        FORM repne_movsb, repne movsb
        FORM repne_stosq, repne stosq
/* rip-relative loads read the sandbox's own bytes (the same in both runs) */
        FORM mov_r32_mrip, mov eax, dword ptr [rip+0x20]
        FORM mov_r64_mrip, mov r9, qword ptr [rip-0x41]
        FORM add_r64_mrip, add rcx, qword ptr [rip+0x18]
        FORM xor_r32_mrip, xor edx, dword ptr [rip-0x80]
        FORM cmp_mrip_i8, cmp byte ptr [rip+0x10], 0x7f
        FORM movzx_r32_mrip, movzx ecx, byte ptr [rip+9]
        FORM lea_r32_rip, lea eax, [rip-0x123]

/* ---- 32-bit addresses (0x67): sums wrap to 32 bits, counts and pointers are ecx, esi, edi ----- */
        FORM lea_r32_a32, lea eax, [ecx+edx*4+0x12345678]
        FORM lea_r64_a32, lea rdx, [r9d+r10d*8-0x7fffffff]
        FORM lea_r16_a32, lea dx, [ecx+0x7fff]
        FORM lea_r32_eip, lea ecx, [eip+0x40]
        FORM mov_r32_m32_a32, mov eax, dword ptr [ebx+esi*4+8]
        FORM mov_m64_r64_a32, mov qword ptr [r13d+edi*2-4], rcx
        FORM add_m32_r32_a32, add dword ptr [ebx+esi], ecx
        FORM movzx_r32_m8_a32, movzx ecx, byte ptr [ebx+edi]
        FORM lock_add_m32_i8_a32, lock add dword ptr [ebx], 3
        FORM loop_rel8_a32, addr32 loop .+0x40
        FORM loope_rel8_a32, addr32 loope .-0x40
        FORM loopne_rel8_a32, addr32 loopne .+0x40
        .irp sz, b, d, q
        FORM movs\sz\()_a32, addr32 movs\sz
        FORM rep_movs\sz\()_a32, addr32 rep movs\sz
        FORM lods\sz\()_a32, addr32 lods\sz
        FORM rep_stos\sz\()_a32, addr32 rep stos\sz
        FORM repe_cmps\sz\()_a32, addr32 repe cmps\sz
        FORM repne_scas\sz\()_a32, addr32 repne scas\sz
        .endr

/* ---- cmpxchg8b and the 16-bit stack forms ------------------------------------------------------ */
        FORM cmpxchg8b_m64, cmpxchg8b qword ptr [rbx]
        FORM lock_cmpxchg8b_m64, lock cmpxchg8b qword ptr [r13+rsi*8]
        FORM leave_16, .byte 0x66, 0xc9
        FORM pushfw, pushfw
        FORM popfw, popfw
        FORM push_r16x, push r9w
        FORM pop_r16x, pop r10w
/* the general-dynamic TLS call: REX.W outweighs the two 0x66 bytes, a 64-bit call */
        FORM call_rel32_data16_rexw, .byte 0x66, 0x66, 0x48, 0xe8, 0xf8, 0x02, 0x00, 0x00  /* call .+0x300 */

/* ---- deliberately different from the hardware (checked against fixed values) ----------------- */
        FORM cpuid, cpuid
        FORM xgetbv, xgetbv
        FORM rdtsc, rdtsc
        FORM rdtscp, rdtscp
        FORM int3, int3
        FORM div_zero, div ecx
        FORM idiv_overflow, idiv rcx
        FORM ud2, ud2
/* near branches with 0x66: 16-bit on the guest's processors, refused */
        FORM ret_16, .byte 0x66, 0xc3
        FORM call_rel16, .byte 0x66, 0xe8, 0x3d, 0x00, 0x00, 0x00
        FORM jmp_r16, .byte 0x66, 0xff, 0xe0
        FORM jz_rel16, .byte 0x66, 0x0f, 0x84, 0x39, 0x00, 0x00, 0x00

/* ---- extra forms for hand-checked edge cases ------------------------------------------------- */
        FORM edge_add_al_7f, add al, 0x7f
        FORM edge_bextr_r32, bextr eax, ecx, edx

        .section .note.GNU-stack, "", @progbits
