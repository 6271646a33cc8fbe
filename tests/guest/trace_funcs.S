# Guest functions for the tracer tests.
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

# add [rdi], esi
FUNC trace_add_mem
  add dword ptr [rdi], esi
  ret
END trace_add_mem

FUNC trace_leaf
  lea rax, [rdi + 1]
  ret
END trace_leaf

# Calls trace_leaf and uses what it returns.
FUNC trace_caller
  push rbx
  mov rbx, rdi
  call trace_leaf
  add rax, rbx
  pop rbx
  ret
END trace_caller

# Tail jump through rsi at the entry stack level.
FUNC trace_tail_at_entry
  mov rax, rdi
  jmp rsi
END trace_tail_at_entry

# A jump below the entry level is followed into guest code, or ends tracing at a host function.
FUNC trace_tail_below_entry
  push rdi
  jmp rsi
END trace_tail_below_entry

FUNC trace_pop_and_return
  pop rax
  ret
END trace_pop_and_return

FUNC trace_int3
  int3
  mov eax, 5
  ret
END trace_int3

# rep movsb with rcx = rdx from rsi to rdi (direction flag as given in r8).
FUNC trace_rep_movsb
  mov rcx, rdx
  test r8, r8
  jz 1f
  std
1:
  rep movsb
  cld
  ret
END trace_rep_movsb

# Every string family once: movsq, lodsd, stosw, cmpsb (repe), scasb (repne), with and without rep.
FUNC trace_strings
  cld
  mov rcx, 3
  rep movsq
  lodsd
  mov rcx, 5
  rep stosw
  stosb
  mov rsi, r8
  mov rdi, r9
  mov rcx, 16
  repe cmpsb
  mov rdi, r10
  mov al, 0x7f
  mov rcx, 32
  repne scasb
  ret
END trace_strings

# pop into memory cannot be described; it still runs.
FUNC trace_pop_to_memory
  push rsi
  pop qword ptr [rdi]
  ret
END trace_pop_to_memory

# Counts rdi down to zero: ten and more instructions for the limit test.
FUNC trace_count_down
1:
  dec rdi
  jnz 1b
  ret
END trace_count_down

# Implicit stack slots: pushfq, popfq, push of a 16-bit value, leave.
FUNC trace_stack_slots
  push rbp
  mov rbp, rsp
  pushfq
  popfq
  push word ptr [rdi]
  pop ax
  leave
  ret
END trace_stack_slots

.section .note.GNU-stack,"",@progbits
