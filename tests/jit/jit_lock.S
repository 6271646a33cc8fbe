/* Shared words for the eight-thread test:
 *   void jit_lock_loop(uint8_t words[64], uint64_t iterations)
 * Each iteration adds 1 to six counters: the qwords at 0, 8 and 16 with lock add, lock xadd and
 * a lock cmpxchg retry loop, and the dwords at 26, 33 and 42 (misaligned, each inside one
 * 8-byte unit) the same three ways. The retry loops are entered by a jump so that their blocks
 * exist whether or not a compare ever fails. */
        .intel_syntax noprefix
        .text
        .globl jit_lock_loop
        .type jit_lock_loop, @function
jit_lock_loop:
1:      lock add qword ptr [rdi], 1
        mov edx, 1
        lock xadd qword ptr [rdi + 8], rdx
        mov rax, qword ptr [rdi + 16]
        jmp 2f
2:      lea rcx, [rax + 1]
        lock cmpxchg qword ptr [rdi + 16], rcx
        jnz 2b
        lock add dword ptr [rdi + 26], 1
        mov edx, 1
        lock xadd dword ptr [rdi + 33], edx
        mov eax, dword ptr [rdi + 42]
        jmp 3f
3:      lea ecx, [rax + 1]
        lock cmpxchg dword ptr [rdi + 42], ecx
        jnz 3b
        dec rsi
        jnz 1b
        ret
        .size jit_lock_loop, . - jit_lock_loop

        .section .note.GNU-stack, "", @progbits
