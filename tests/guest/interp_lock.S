/* Shared-counter loop for the locked-instruction test:
 *   void lock_loop(uint64_t words[3], uint64_t iterations)
 * words[0] += 1 with lock add, words[1] with lock xadd, words[2] with a lock cmpxchg retry loop,
 * words[3] and the misaligned 8 bytes at byte 36 (inside one 16-byte unit) with lock cmpxchg8b
 * retry loops, once per iteration. */
        .intel_syntax noprefix
        .text
        .globl lock_loop
        .type lock_loop, @function
lock_loop:
1:      mov ecx, 1
        lock add qword ptr [rdi], 1
        mov rdx, rcx
        lock xadd qword ptr [rdi + 8], rdx
        mov rax, qword ptr [rdi + 16]
2:      lea r8, [rax + 1]
        lock cmpxchg qword ptr [rdi + 16], r8
        jnz 2b
        mov eax, dword ptr [rdi + 24]
        mov edx, dword ptr [rdi + 28]
3:      lea ebx, [rax + 1]
        mov ecx, edx
        lock cmpxchg8b qword ptr [rdi + 24]
        jnz 3b
        mov eax, dword ptr [rdi + 36]
        mov edx, dword ptr [rdi + 40]
4:      lea ebx, [rax + 1]
        mov ecx, edx
        lock cmpxchg8b qword ptr [rdi + 36]
        jnz 4b
        dec rsi
        jnz 1b
        ret
        .size lock_loop, . - lock_loop

        .section .note.GNU-stack, "", @progbits
