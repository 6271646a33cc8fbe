# Guest functions for the recompiled-code bridge tests. Each has a hand-written C twin in the
# tests' fixture library; the labels after calls are the return addresses the twins push.
.intel_syntax noprefix
.text

.macro FN name
  .globl \name
  .type \name, @function
\name:
.endm

# A return address or resume point inside a function.
.macro LABEL name
  .globl \name
\name:
.endm

.macro END name
  .size \name, . - \name
.endm

FN add_one
  lea rax, [rdi + 1]
  ret
END add_one

# mov eax, ebx in its 89 d8 encoding; the hash tests re-encode it as 8b c3.
FN move_ebx
  .byte 0x89, 0xd8
  ret
END move_ebx

# The thread pointer through fs:[0]; the hash tests re-encode it as gs:[0x10].
FN read_tp
  mov rax, qword ptr fs:[0]
  ret
END read_tp

FN add_two
  call add_one
LABEL add_two_ret1
  mov rdi, rax
  call add_one
LABEL add_two_ret2
  ret
END add_two

FN call_stub
  call import_stub
LABEL call_stub_ret
  ret
END call_stub

FN import_stub
  jmp qword ptr [rip + import_slot]
END import_stub

FN tail_add_one
  jmp add_one
END tail_add_one

# (rdi + 5) * 3; the twin computes the first half and hands the rest to the translator.
FN bail_half
  lea rax, [rdi + 5]
LABEL bail_rest
  imul rax, rax, 3
  ret
END bail_half

FN step_rcl
  mov rax, rdi
  stc
LABEL step_rcl_insn
  rcl rax, 1
  ret
END step_rcl

FN step_ud2
  ud2
END step_ud2

# A setjmp and longjmp of the guest's own, across calls: lj_outer(buf, middle) calls
# lj_setjmp_caller, which saves its stack pointer and resume point in buf and calls middle;
# middle reaches lj_jumper, which jumps back to the resume point. The result is 42 + 1.
FN lj_outer
  call lj_setjmp_caller
LABEL lj_outer_ret
  add eax, 1
  ret
END lj_outer

FN lj_setjmp_caller
  mov [rdi], rsp
  lea rax, [rip + 1f]
  mov [rdi + 8], rax
  push rdi
  call rsi
  pop rdi
  mov eax, 111
  ret
1:
  mov eax, 42
  ret
END lj_setjmp_caller

FN lj_middle
  call lj_jumper
LABEL lj_middle_ret
  ret
END lj_middle

FN lj_jumper
  mov rsp, [rdi]
  jmp qword ptr [rdi + 8]
END lj_jumper

# deep_c(n) = 2n + 1 through deep_g: each level is a call from C into the translator.
FN deep_c
  call deep_g
LABEL deep_c_ret
  inc rax
  ret
END deep_c

FN deep_g
  test rdi, rdi
  jz 1f
  dec rdi
  call deep_c
  inc rax
  ret
1:
  xor eax, eax
  ret
END deep_g

  .p2align 3
FN import_slot
  .quad 0
END import_slot
