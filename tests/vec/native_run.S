// Runs one guest case natively: loads a ZoCpu-shaped record into the real registers (all general
// registers but rsp, RFLAGS, ymm0-15, mxcsr), calls the case, and stores everything back.
// void vec_native_run(ZoCpu *state, uint64_t code);
#define R(i) (8 * (i))(%rdi)
#define FLAGS 136
#define V(i) (144 + 32 * (i))(%rdi)
#define MXCSR 656
  .text
  .globl vec_native_run
  .type vec_native_run, @function
vec_native_run:
  push %rbx
  push %rbp
  push %r12
  push %r13
  push %r14
  push %r15
  sub $8, %rsp
  stmxcsr (%rsp)
  mov %rdi, state_ptr(%rip)
  mov %rsi, code_ptr(%rip)
  ldmxcsr MXCSR(%rdi)
  vmovdqu V(0), %ymm0
  vmovdqu V(1), %ymm1
  vmovdqu V(2), %ymm2
  vmovdqu V(3), %ymm3
  vmovdqu V(4), %ymm4
  vmovdqu V(5), %ymm5
  vmovdqu V(6), %ymm6
  vmovdqu V(7), %ymm7
  vmovdqu V(8), %ymm8
  vmovdqu V(9), %ymm9
  vmovdqu V(10), %ymm10
  vmovdqu V(11), %ymm11
  vmovdqu V(12), %ymm12
  vmovdqu V(13), %ymm13
  vmovdqu V(14), %ymm14
  vmovdqu V(15), %ymm15
  pushq FLAGS(%rdi)
  popfq
  mov R(0), %rax
  mov R(1), %rcx
  mov R(2), %rdx
  mov R(3), %rbx
  mov R(5), %rbp
  mov R(6), %rsi
  mov R(8), %r8
  mov R(9), %r9
  mov R(10), %r10
  mov R(11), %r11
  mov R(12), %r12
  mov R(13), %r13
  mov R(14), %r14
  mov R(15), %r15
  mov R(7), %rdi
  call *code_ptr(%rip)
  mov %rdi, saved_rdi(%rip)
  mov state_ptr(%rip), %rdi
  mov %rax, R(0)
  mov %rcx, R(1)
  mov %rdx, R(2)
  mov %rbx, R(3)
  mov %rbp, R(5)
  mov %rsi, R(6)
  mov %r8, R(8)
  mov %r9, R(9)
  mov %r10, R(10)
  mov %r11, R(11)
  mov %r12, R(12)
  mov %r13, R(13)
  mov %r14, R(14)
  mov %r15, R(15)
  pushfq
  popq FLAGS(%rdi)
  mov saved_rdi(%rip), %rax
  mov %rax, R(7)
  vmovdqu %ymm0, V(0)
  vmovdqu %ymm1, V(1)
  vmovdqu %ymm2, V(2)
  vmovdqu %ymm3, V(3)
  vmovdqu %ymm4, V(4)
  vmovdqu %ymm5, V(5)
  vmovdqu %ymm6, V(6)
  vmovdqu %ymm7, V(7)
  vmovdqu %ymm8, V(8)
  vmovdqu %ymm9, V(9)
  vmovdqu %ymm10, V(10)
  vmovdqu %ymm11, V(11)
  vmovdqu %ymm12, V(12)
  vmovdqu %ymm13, V(13)
  vmovdqu %ymm14, V(14)
  vmovdqu %ymm15, V(15)
  stmxcsr MXCSR(%rdi)
  ldmxcsr (%rsp)
  vzeroupper
  add $8, %rsp
  pop %r15
  pop %r14
  pop %r13
  pop %r12
  pop %rbp
  pop %rbx
  ret
  .size vec_native_run, .-vec_native_run

  .bss
  .align 8
state_ptr: .quad 0
code_ptr: .quad 0
saved_rdi: .quad 0
  .section .note.GNU-stack,"",@progbits
