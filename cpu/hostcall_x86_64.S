/* zocpu_hostcall (fn, frame) under System V: rdi, rsi, rdx, rcx, r8, r9 from args; xmm0-7 from
 * the low halves of vec; then 16 stack words: spill[0], spill[1] and the 14 words of stack that
 * follow spill; al = 8 so that a variadic callee saves every vector argument register.
 * Frame offsets: args 0, spill 48, stack 64, vec 192, ret 448, ret_vec 464. */
#if defined(__x86_64__)
#if defined(__APPLE__)
#define FN(name) _##name
#else
#define FN(name) name
#endif
  .text
  .globl FN(zocpu_hostcall)
#if !defined(__APPLE__)
  .type zocpu_hostcall, @function
#endif
  .p2align 4
FN(zocpu_hostcall):
  pushq %rbp
  movq %rsp, %rbp
  pushq %rbx
  pushq %r12
  movq %rsi, %rbx
  movq %rdi, %r11
  subq $128, %rsp
  movq 48(%rbx), %rax
  movq %rax, 0(%rsp)
  movq 56(%rbx), %rax
  movq %rax, 8(%rsp)
  .irp i, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13
  movq 80+8*\i(%rbx), %rax
  movq %rax, 16+8*\i(%rsp)
  .endr
  movdqu 192(%rbx), %xmm0
  movdqu 224(%rbx), %xmm1
  movdqu 256(%rbx), %xmm2
  movdqu 288(%rbx), %xmm3
  movdqu 320(%rbx), %xmm4
  movdqu 352(%rbx), %xmm5
  movdqu 384(%rbx), %xmm6
  movdqu 416(%rbx), %xmm7
  movq 0(%rbx), %rdi
  movq 8(%rbx), %rsi
  movq 16(%rbx), %rdx
  movq 24(%rbx), %rcx
  movq 32(%rbx), %r8
  movq 40(%rbx), %r9
  movl $8, %eax
  call *%r11
  movq %rax, 448(%rbx)
  movq %rdx, 456(%rbx)
  movdqu %xmm0, 464(%rbx)
  movdqu %xmm1, 496(%rbx)
  leaq -16(%rbp), %rsp
  popq %r12
  popq %rbx
  popq %rbp
  ret
#if !defined(__APPLE__)
  .size zocpu_hostcall, .-zocpu_hostcall
  .section .note.GNU-stack,"",@progbits
#endif
#endif
