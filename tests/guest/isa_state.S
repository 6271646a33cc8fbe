# xsave / xrstor around a clobber of every vector register: ymm0-15 are loaded from rsi, saved with
# the x87, SSE and AVX components to the 64-byte aligned area at rdi, cleared, restored and stored
# to rdx. The variant with xsaveopt does the same.
.intel_syntax noprefix
.text

.macro LOADALL from
  .irp r,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
  vmovdqu ymm\r, [\from + 32 * \r]
  .endr
.endm
.macro STOREALL to
  .irp r,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
  vmovdqu [\to + 32 * \r], ymm\r
  .endr
.endm

.macro ROUNDTRIP name, save
.globl \name
.type \name,@function
\name:
  mov r8, rdx
  LOADALL rsi
  mov eax, 7
  xor edx, edx
  \save [rdi]
  vzeroall
  mov eax, 7
  xor edx, edx
  xrstor [rdi]
  STOREALL r8
  vzeroupper
  ret
.size \name,.-\name
.endm

ROUNDTRIP is_xsave_roundtrip, xsave
ROUNDTRIP is_xsaveopt_roundtrip, xsaveopt

# xrstor of the area at rdi with every component requested, from a state with every ymm register
# loaded from rdx; ymm0-15 go to rsi, then MXCSR at rsi+512 and the x87 control word at rsi+516.
# The caller's MXCSR is put back and x87 reinitialised.
.globl is_xrstor_from
.type is_xrstor_from,@function
is_xrstor_from:
  sub rsp, 8
  stmxcsr [rsp]
  LOADALL rdx
  mov eax, 7
  xor edx, edx
  xrstor [rdi]
  STOREALL rsi
  stmxcsr [rsi + 512]
  fnstcw [rsi + 516]
  fninit                      # the area's x87 state is not the caller's
  ldmxcsr [rsp]
  add rsp, 8
  vzeroupper
  ret
.size is_xrstor_from,.-is_xrstor_from

# xsave of the components in esi (edx 0) to the area at rdi, with every ymm register loaded from rdx.
.globl is_xsave_mask
.type is_xsave_mask,@function
is_xsave_mask:
  LOADALL rdx
  mov eax, esi
  xor edx, edx
  xsave [rdi]
  vzeroupper
  ret
.size is_xsave_mask,.-is_xsave_mask

# MMX registers through xsave / xrstor: mm0-7 are loaded from rsi and saved with every component to
# the area at rdi; when bit 0 (x87) of ecx is set they are cleared before xrstor restores the
# components in ecx; then they are stored to rdx.
.globl is_mmx_xsave_roundtrip
.type is_mmx_xsave_roundtrip,@function
is_mmx_xsave_roundtrip:
  mov r8, rdx
  mov r9d, ecx
  .irp r,0,1,2,3,4,5,6,7
  movq mm\r, [rsi + 8 * \r]
  .endr
  mov eax, 7
  xor edx, edx
  xsave [rdi]
  test r9d, 1
  jz 1f
  .irp r,0,1,2,3,4,5,6,7
  pxor mm\r, mm\r
  .endr
1:
  mov eax, r9d
  xor edx, edx
  xrstor [rdi]
  .irp r,0,1,2,3,4,5,6,7
  movq [r8 + 8 * \r], mm\r
  .endr
  emms
  ret
.size is_mmx_xsave_roundtrip,.-is_mmx_xsave_roundtrip

.section .note.GNU-stack,"",@progbits
