// Runs one x87 snippet on the real CPU from an X87State (x87_harness.h): loads the stack, the
// condition codes, mxcsr, xmm0-15, rax, rdi and the flags, calls the snippet, and stores them back.
.intel_syntax noprefix
.text
  .globl x87_native_run
  .type x87_native_run, @function
x87_native_run:
  push rbx
  push rbp
  push r12
  push r13
  push r14
  push r15
  sub rsp, 8
  mov rbx, rdi
  fninit
  fldcw word ptr [rbx+96]
  mov ecx, dword ptr [rbx+88]
1:
  test ecx, ecx
  jz 2f
  dec ecx
  fld qword ptr [rbx+rcx*8]
  jmp 1b
2:
  fnclex  // loading a subnormal double raised the denormal flag; the snippet starts clean
  // The condition codes enter through the environment: store it, patch C0-C3, load it back.
  fnstenv [rbx+368]
  mov ax, word ptr [rbx+372]
  and ax, 0xB8FF
  mov dx, word ptr [rbx+98]
  and dx, 0x4700
  or ax, dx
  mov word ptr [rbx+372], ax
  fldenv [rbx+368]
  ldmxcsr dword ptr [rbx+100]
  movdqu xmm0, [rbx+112]
  movdqu xmm1, [rbx+128]
  movdqu xmm2, [rbx+144]
  movdqu xmm3, [rbx+160]
  movdqu xmm4, [rbx+176]
  movdqu xmm5, [rbx+192]
  movdqu xmm6, [rbx+208]
  movdqu xmm7, [rbx+224]
  movdqu xmm8, [rbx+240]
  movdqu xmm9, [rbx+256]
  movdqu xmm10, [rbx+272]
  movdqu xmm11, [rbx+288]
  movdqu xmm12, [rbx+304]
  movdqu xmm13, [rbx+320]
  movdqu xmm14, [rbx+336]
  movdqu xmm15, [rbx+352]
  mov rax, [rbx+64]
  mov rdi, [rbx+80]
  push qword ptr [rbx+72]
  popfq
  call qword ptr [rbx+104]
  pushfq
  pop qword ptr [rbx+72]
  mov [rbx+64], rax
  fnstsw word ptr [rbx+98]
  fnstcw word ptr [rbx+96]
  stmxcsr dword ptr [rbx+100]
  movdqu [rbx+112], xmm0
  movdqu [rbx+128], xmm1
  movdqu [rbx+144], xmm2
  movdqu [rbx+160], xmm3
  movdqu [rbx+176], xmm4
  movdqu [rbx+192], xmm5
  movdqu [rbx+208], xmm6
  movdqu [rbx+224], xmm7
  movdqu [rbx+240], xmm8
  movdqu [rbx+256], xmm9
  movdqu [rbx+272], xmm10
  movdqu [rbx+288], xmm11
  movdqu [rbx+304], xmm12
  movdqu [rbx+320], xmm13
  movdqu [rbx+336], xmm14
  movdqu [rbx+352], xmm15
  xor ecx, ecx
3:
  cmp ecx, dword ptr [rbx+92]
  jae 4f
  fstp qword ptr [rbx+rcx*8]
  inc ecx
  jmp 3b
4:
  fninit
  mov dword ptr [rsp], 0x1F80
  ldmxcsr dword ptr [rsp]
  add rsp, 8
  pop r15
  pop r14
  pop r13
  pop r12
  pop rbp
  pop rbx
  ret
  .size x87_native_run, .-x87_native_run
  .section .note.GNU-stack,"",@progbits
