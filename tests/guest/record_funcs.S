# Guest functions for the call recorder's tests.
.intel_syntax noprefix
.text

.macro FUNC name
  .globl \name
  .type \name, @function
\name:
.endm
.macro END name
  .size \name, . - \name
.endm

# [rdi] += esi; returns the new value.
FUNC rec_add
  add dword ptr [rdi], esi
  mov eax, dword ptr [rdi]
  ret
END rec_add

# Reads [rdi] twice without a call between.
FUNC rec_reread
  mov eax, dword ptr [rdi]
  add eax, dword ptr [rdi]
  ret
END rec_reread

FUNC rec_leaf
  lea rax, [rdi + 1]
  ret
END rec_leaf

# Reads [rdi], calls rec_leaf, reads [rdi] again.
FUNC rec_reread_call
  push rbx
  push r12
  mov r12, rdi
  mov ebx, dword ptr [rdi]
  call rec_leaf
  add ebx, dword ptr [r12]
  mov eax, ebx
  pop r12
  pop rbx
  ret
END rec_reread_call

FUNC rec_inner
  mov eax, dword ptr [rdi]
  ret
END rec_inner

# Calls rec_inner (another target) and adds one.
FUNC rec_outer
  push rbx
  call rec_inner
  add eax, 1
  pop rbx
  ret
END rec_outer

# pop into memory: an access the tracer cannot describe (as enter, which the interpreter lacks).
FUNC rec_pop_mem
  push qword ptr [rdi]
  pop qword ptr [rdi + 8]
  ret
END rec_pop_mem

# rep movsb of rdx bytes from rsi to rdi.
FUNC rec_copy
  mov rcx, rdx
  rep movsb
  ret
END rec_copy

# Copies 100 bytes from [rdi] to [rdi + 8]: source and destination overlap.
FUNC rec_overlap
  mov rsi, rdi
  lea rdi, [rdi + 8]
  mov ecx, 100
  rep movsb
  ret
END rec_overlap
