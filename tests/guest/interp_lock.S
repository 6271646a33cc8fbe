/* Shared-counter loop for the locked-instruction test:
 *   void lock_loop(uint64_t words[3], uint64_t iterations)
 * words[0] += 1 with lock add, words[1] with lock xadd, words[2] with a lock cmpxchg retry loop,
 * once per iteration. */
        .intel_syntax noprefix
        .text
        .globl lock_loop
        .type lock_loop, @function
lock_loop:
        mov ecx, 1
1:      lock add qword ptr [rdi], 1
        mov rdx, rcx
        lock xadd qword ptr [rdi + 8], rdx
        mov rax, qword ptr [rdi + 16]
2:      lea r8, [rax + 1]
        lock cmpxchg qword ptr [rdi + 16], r8
        jnz 2b
        dec rsi
        jnz 1b
        ret
        .size lock_loop, . - lock_loop

        .section .note.GNU-stack, "", @progbits
