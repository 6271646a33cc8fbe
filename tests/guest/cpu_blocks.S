# Snippets for the block cache tests: each is cut into blocks and checked against objdump.
.intel_syntax noprefix
.text

.macro SNIP name
  .globl \name
  .type \name, @function
\name:
.endm
.macro END name
  .size \name, . - \name
.endm

# Operand kinds: the tests check the decoded fields of each instruction by index.
SNIP snip_operands
  mov eax, dword ptr [rbx + rcx*4 + 0x10]   # 0: memory with base, index, scale, displacement
  lea rdx, [rip + 0x20]                      # 1: address only, RIP-relative
  add al, 0x7f                               # 2: 8-bit register, immediate
  mov ah, bl                                 # 3: high byte register
  mov rax, qword ptr fs:[0]                  # 4: FS override
  mov rax, qword ptr gs:[0x28]               # 5: GS override
  movzx r9d, word ptr [r13]                  # 6: extended registers, no index
  mov byte ptr [rsp - 8], 0x5a               # 7: negative displacement
  fld st(1)                                  # 8: x87 register
  mov ax, ds                                 # 9: segment register
  vaddps ymm0, ymm1, ymmword ptr [rax]       # 10: VEX, 256 bits
  movdqa xmm1, xmm2                          # 11: legacy SSE
  lock add dword ptr [rdi], eax              # 12: lock prefix
  rep movsb                                  # 13: rep prefix
  repne scasb                                # 14: repne prefix
  add rax, rbx                               # 15: flags written
  adc rax, rbx                               # 16: flags read
  jne 1f                                     # 17: relative branch ends the block
1:
  ret
END snip_operands

# 70 plain instructions: the first block holds 64 of them and does not end with a branch.
SNIP snip_straight
  .rept 70
  add rax, 1
  .endr
  ret
END snip_straight

# Every kind of instruction that ends a block, each followed by one plain instruction.
SNIP snip_enders
  jmp rax
  nop
  call rbx
  nop
  loop 2f
2:
  jrcxz 3f
3:
  hlt
  nop
  int3
  nop
  ud2
  nop
  syscall
  nop
  int 0x80
  nop
  ret 8
END snip_enders

# An undecodable byte (push es does not exist in 64-bit mode) after two instructions.
SNIP snip_bad
  nop
  xor eax, eax
  .byte 0x06
  nop
  ret
END snip_bad

.section .note.GNU-stack,"",@progbits
