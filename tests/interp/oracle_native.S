/* Native half of the CPU oracle: loads a full OracleState, jumps to the sandbox code, and on
 * reaching one of the exit pads stores the full state back (rip-relative, so no register is
 * borrowed). oracle_exit_N records which pad was reached. */
        .intel_syntax noprefix

        .data
        .balign 64
        .globl oracle_native_state
oracle_native_state:
        .zero 672
host_rsp:       .quad 0
code_target:    .quad 0
host_mxcsr:     .long 0
        .globl oracle_landing_id
oracle_landing_id:
        .byte 0

        .text
        .globl oracle_native_enter
        .type oracle_native_enter, @function
/* void oracle_native_enter(uint64_t code) */
oracle_native_enter:
        push rbp
        push rbx
        push r12
        push r13
        push r14
        push r15
        sub rsp, 8
        mov [rip + host_rsp], rsp
        mov [rip + code_target], rdi
        stmxcsr [rip + host_mxcsr]
        lea rax, [rip + oracle_native_state]
        .irp i, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
        vmovdqu ymm\i, [rax + 160 + \i * 32]
        .endr
        ldmxcsr [rax + 136]
        push qword ptr [rax + 128]
        popfq
        mov rcx, [rax + 8]
        mov rdx, [rax + 16]
        mov rbx, [rax + 24]
        mov rbp, [rax + 40]
        mov rsi, [rax + 48]
        mov rdi, [rax + 56]
        mov r8, [rax + 64]
        mov r9, [rax + 72]
        mov r10, [rax + 80]
        mov r11, [rax + 88]
        mov r12, [rax + 96]
        mov r13, [rax + 104]
        mov r14, [rax + 112]
        mov r15, [rax + 120]
        mov rsp, [rax + 32]
        mov rax, [rax]
        jmp qword ptr [rip + code_target]
        .size oracle_native_enter, . - oracle_native_enter

        .macro EXIT n
        .globl oracle_exit_\n
        .type oracle_exit_\n, @function
oracle_exit_\n:
        mov byte ptr [rip + oracle_landing_id], \n
        jmp oracle_save
        .size oracle_exit_\n, . - oracle_exit_\n
        .endm
        EXIT 0
        EXIT 1
        EXIT 2

oracle_save:
        mov [rip + oracle_native_state + 0], rax
        mov [rip + oracle_native_state + 8], rcx
        mov [rip + oracle_native_state + 16], rdx
        mov [rip + oracle_native_state + 24], rbx
        mov [rip + oracle_native_state + 32], rsp
        mov [rip + oracle_native_state + 40], rbp
        mov [rip + oracle_native_state + 48], rsi
        mov [rip + oracle_native_state + 56], rdi
        mov [rip + oracle_native_state + 64], r8
        mov [rip + oracle_native_state + 72], r9
        mov [rip + oracle_native_state + 80], r10
        mov [rip + oracle_native_state + 88], r11
        mov [rip + oracle_native_state + 96], r12
        mov [rip + oracle_native_state + 104], r13
        mov [rip + oracle_native_state + 112], r14
        mov [rip + oracle_native_state + 120], r15
        mov rsp, [rip + host_rsp]
        pushfq
        pop rax
        mov [rip + oracle_native_state + 128], rax
        lea rax, [rip + oracle_native_state]
        .irp i, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
        vmovdqu [rax + 160 + \i * 32], ymm\i
        .endr
        stmxcsr [rax + 136]
        ldmxcsr [rip + host_mxcsr]
        cld
        vzeroupper
        add rsp, 8
        pop r15
        pop r14
        pop r13
        pop r12
        pop rbx
        pop rbp
        ret

        .section .note.GNU-stack, "", @progbits
