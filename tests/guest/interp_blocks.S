/* Short blocks that mix instructions writing and reading flags, for checking that a block run
 * leaves the same state as stepping its instructions one by one. Each ends with a jump to the
 * address right after it, so the block ends exactly there. rcx holds 0-8 on entry. */
        .intel_syntax noprefix
        .text

        .macro BLOCK name
        .globl block_\name
        .type block_\name, @function
block_\name:
        .endm
        .macro END name
        jmp 9f
9:
        .size block_\name, . - block_\name
        .endm

/* the last writer's flags reach the end; the earlier ones are overwritten */
        BLOCK last_writer_wins
        sub rax, 1
        mov ecx, edx
        shr rdx, 3
        add rsi, rdi
        mov r8, r9
        END last_writer_wins

/* adc reads the carry of a cmp across a move, then xor overwrites everything */
        BLOCK carry_across_move
        cmp rax, r11
        mov rdx, r8
        adc rdx, 0
        xor r8, r9
        END carry_across_move

/* a shift by cl = 0 keeps the carry of the add before it for setc */
        BLOCK zero_count_keeps_flags
        add rax, rdi
        shl edx, cl
        setc r8b
        xor r9, r9
        END zero_count_keeps_flags

/* rotates whose flags the next instruction overwrites run without them; the last one's carry and
 * overflow reach the end */
        BLOCK rotates_flags_dead
        add eax, esi
        ror edx, 7
        xor edx, r9d
        rol r9, 13
        and r9d, edx
        ror r10, 1
        sub r10, rax
        rol ebx, 31
        or ebx, ecx
        rol r11d, 1
        END rotates_flags_dead

/* inc keeps the carry of the sub before it */
        BLOCK inc_keeps_carry
        sub eax, esi
        inc edi
        END inc_keeps_carry

/* sar leaves AF, so the AF of the test before it survives */
        BLOCK shift_keeps_af
        test eax, 0x10
        cmovz ecx, edx
        sar rdx, 5
        END shift_keeps_af

/* conditions read flags of the compare through movzx and lea */
        BLOCK set_and_move
        cmp esi, edi
        movzx eax, dl
        lea r8, [rsi+rdi*4+8]
        setl al
        cmovbe r9, r10
        shl r10, 7
        END set_and_move

/* a loop that runs its block several times: 1-9 rounds */
        BLOCK counted_loop
        inc ecx
1:      add rax, rdx
        shr rdx, 1
        xor esi, eax
        dec ecx
        jnz 1b
        END counted_loop

/* segment-relative operands in the handlers a plan picks (not part of the stepping comparison) */
        .globl segment_loads
        .type segment_loads, @function
segment_loads:
        mov rax, qword ptr fs:[8]
        mov ecx, dword ptr gs:[rdx*4+4]
        add rax, qword ptr fs:[rsi]
        jmp 9f
9:
        .size segment_loads, . - segment_loads

        .section .note.GNU-stack, "", @progbits
