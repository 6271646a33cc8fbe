# Guest functions for the run-loop tests: entries, host calls with many arguments, nesting, stops.
.intel_syntax noprefix
.text

.macro FN name
  .globl \name
  .type \name, @function
\name:
.endm

# rax = rsp at entry, rdx = the return address there.
FN entry_state
  mov rax, rsp
  mov rdx, [rsp]
  ret

# Calls the host function in host_target with every register set to a pattern, then stores
# all sixteen registers into saved_regs (rsp also just before the call, into rsp_before_call)
# and xmm0..xmm15 into saved_vecs (loaded from vec_patterns before the call).
FN call_host_keep
  push rbx
  push rbp
  push r12
  push r13
  push r14
  push r15
  sub rsp, 8
  mov rbx, 0x3333
  mov rcx, 0x1111
  mov rsi, 0x6666
  mov rdi, 0x7777
  mov rbp, 0x5555
  mov r8, 0x8888
  mov r9, 0x9999
  mov r10, 0xaaaa
  mov r11, 0xbbbb
  mov r12, 0xcccc
  mov r13, 0xdddd
  mov r14, 0xeeee
  mov r15, 0xffff
  lea rax, [rip + vec_patterns]
  .irp n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
  movdqu xmm\n, [rax + 16 * \n]
  .endr
  mov rax, 0x1234
  mov rdx, 0x2222
  mov [rip + rsp_before_call], rsp
  call [rip + host_target]
  push rax
  lea rax, [rip + saved_vecs]
  .irp n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
  movdqu [rax + 16 * \n], xmm\n
  .endr
  pop rax
  mov [rip + saved_regs + 0], rax
  mov [rip + saved_regs + 8], rcx
  mov [rip + saved_regs + 16], rdx
  mov [rip + saved_regs + 24], rbx
  mov [rip + saved_regs + 40], rbp
  mov [rip + saved_regs + 48], rsi
  mov [rip + saved_regs + 56], rdi
  mov [rip + saved_regs + 64], r8
  mov [rip + saved_regs + 72], r9
  mov [rip + saved_regs + 80], r10
  mov [rip + saved_regs + 88], r11
  mov [rip + saved_regs + 96], r12
  mov [rip + saved_regs + 104], r13
  mov [rip + saved_regs + 112], r14
  mov [rip + saved_regs + 120], r15
  mov [rip + saved_regs + 32], rsp
  add rsp, 8
  pop r15
  pop r14
  pop r13
  pop r12
  pop rbp
  pop rbx
  ret

# Calls host_target with 22 integer arguments: 1..6 in registers, 7..22 on the stack.
FN call_host22
  sub rsp, 8
  mov rax, 22
1:
  push rax
  dec rax
  cmp rax, 6
  jne 1b
  mov rdi, 1
  mov rsi, 2
  mov rdx, 3
  mov rcx, 4
  mov r8, 5
  mov r9, 6
  call [rip + host_target]
  add rsp, 136
  ret

# Tail-jumps to host_target with the caller's registers and stack (an import-slot jump).
FN jump_host
  jmp [rip + host_target]

# Calls the host function in rdi (0 or a marker stops the run).
FN call_rdi
  sub rsp, 8
  call rdi
  add rsp, 8
  ret

# Returns to the address in rdi instead of its caller.
FN return_to_rdi
  push rdi
  ret

FN run_ud2
  nop
  ud2

# rax = n + (n - 1) + ... + 1 by recursion, for guard depth tests.
FN recurse_sum
  test rdi, rdi
  jz 1f
  push rdi
  dec rdi
  call recurse_sum
  pop rdi
  add rax, rdi
  ret
1:
  xor eax, eax
  ret

# A probe target: a few instructions in one block.
FN probed
  mov rax, rdi
  add rax, 1
  add rax, 2
  ret

# Calls probed(rdi) from guest code (native bindings take over at its first instruction).
FN call_probed
  sub rsp, 8
  call probed
  add rsp, 8
  ret

# A function that a native binding replaces, and a guest caller of it.
FN native_target
  mov rax, -1
  ret

FN call_native_target
  sub rsp, 8
  call native_target
  add rsp, 8
  ret

# 8 threads run these on shared words: lock add, lock xadd and lock cmpxchg loops of rsi rounds.
FN lock_add_loop
1:
  lock add qword ptr [rdi], 1
  dec rsi
  jnz 1b
  ret

FN lock_xadd_loop
  mov eax, 1
1:
  mov rdx, rax
  lock xadd qword ptr [rdi + 8], rdx
  dec rsi
  jnz 1b
  ret

FN lock_cmpxchg_loop
1:
  mov rax, [rdi + 16]
2:
  lea rdx, [rax + 1]
  lock cmpxchg qword ptr [rdi + 16], rdx
  jnz 2b
  dec rsi
  jnz 1b
  ret

.data
.balign 8
.globl host_target
host_target: .quad 0
.globl saved_regs
saved_regs: .fill 16, 8, 0
.globl rsp_before_call
rsp_before_call: .quad 0
.globl vec_patterns
vec_patterns:
  .irp n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
  .quad 0x1010101010101010 * \n + 0x0102030405060708, 0x1111111111111111 * \n
  .endr
.globl saved_vecs
saved_vecs: .fill 32, 8, 0
