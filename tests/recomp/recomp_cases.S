# Functions at chosen offsets for the recompiler's command-line cases (the image is based at 0).
.intel_syntax noprefix
  .text
  .org 0x1000
f_small:                      # 0x1000: 6 bytes
  mov eax, 1
  ret
  .org 0x1010
f_setjmp_caller:              # 0x1010: calls the setjmp import stub
  call stub
  ret
  .org 0x1020
f_repz_ret:                   # 0x1020: repz ret
  .byte 0xf3, 0xc3
  .org 0x1030
f_bnd_ret:                    # 0x1030: bnd ret
  .byte 0xf2, 0xc3
  .org 0x1040
f_xchg:                       # 0x1040: xchg with memory
  xchg dword ptr [rdi], eax
  ret
  .org 0x1100
stub:                         # 0x1100: an import stub
  jmp qword ptr [rip + slot]
  .org 0x1200
slot:
  .quad 0
  .org 0x2000
f_unbounded_table:            # 0x2000: a table whose index nothing bounds; it ends the function
  lea rdx, [rip + 8f]
  movsxd rax, dword ptr [rdx + rdi*4]
  add rax, rdx
  jmp rax
  .org 0x2010
1: mov eax, 1
  ret
2: mov eax, 2
  ret
  .org 0x2020
8: .long 1b - 8b, 2b - 8b     # ends at 0x2028
  .org 0x1ffff
f_edge:                       # 0x1ffff: the last offset of the first 128 KiB span
  ret
f_next:                       # 0x20000: the first of the second
  xor eax, eax
  ret
