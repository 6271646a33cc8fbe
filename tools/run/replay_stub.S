// replay_stub: the host function bound to each callee of a replayed record. It lets
// replay_stub_body fill rax, rdx, xmm0 and xmm1 (48 bytes) and returns them in the host's result
// registers, which the host call copies back into the guest's.
#if defined(__x86_64__)
  .text
  .globl replay_stub
  .type replay_stub, @function
replay_stub:
  sub $56, %rsp
  mov %rsp, %rdi
  call replay_stub_body
  mov 0(%rsp), %rax
  mov 8(%rsp), %rdx
  movdqu 16(%rsp), %xmm0
  movdqu 32(%rsp), %xmm1
  add $56, %rsp
  ret
  .size replay_stub, .-replay_stub
#elif defined(__aarch64__)
  .text
  .globl replay_stub
  .type replay_stub, %function
replay_stub:
  stp x29, x30, [sp, #-64]!
  mov x29, sp
  add x0, sp, #16
  bl replay_stub_body
  ldp x0, x1, [sp, #16]
  ldr q0, [sp, #32]
  ldr q1, [sp, #48]
  ldp x29, x30, [sp], #64
  ret
  .size replay_stub, .-replay_stub
#endif
  .section .note.GNU-stack,"",%progbits
