# Guest functions for the recompiled-function tests: each shape the translation must handle
# (jump tables with and without a full-width guard, an overlapping instruction stream, a
# fall-through end, ret with an immediate, recursion, tail calls, a poll loop, string copies,
# repz ret, calls through memory) and the faults that must stop as in the interpreter.
.intel_syntax noprefix
.text
  .skip 64, 0xcc  # offset 0 is no function (offset lists skip 0)

# switch8(i, x): an 8-way table bounded by a 64-bit compare (no guard)
  .globl switch8
  .type switch8, @function
switch8:
  cmp rdi, 7
  ja 9f
  lea rdx, [rip + 8f]
  movsxd rax, dword ptr [rdx + rdi*4]
  add rax, rdx
  jmp rax
1: lea rax, [rsi + 11]
  ret
2: imul rax, rsi, 3
  ret
3: mov rax, rsi
  shl rax, 5
  ret
4: mov rax, rsi
  not rax
  ret
5: lea rax, [rsi + rsi*4]
  ret
6: mov rax, rsi
  sar rax, 3
  ret
7: xor eax, eax
  sub rax, rsi
  ret
10: mov rax, rsi
  ror rax, 13
  ret
9: mov rax, -1
  ret
  .p2align 2
8: .long 1b - 8b, 2b - 8b, 3b - 8b, 4b - 8b, 5b - 8b, 6b - 8b, 7b - 8b, 10b - 8b
  .size switch8, .-switch8

# switch_out(i, x): a 4-way table one of whose entries leaves the function for twice(x)
  .globl switch_out
  .type switch_out, @function
switch_out:
  cmp rdi, 3
  ja 9f
  lea rdx, [rip + 8f]
  movsxd rax, dword ptr [rdx + rdi*4]
  add rax, rdx
  mov rdi, rsi
  jmp rax
1: lea rax, [rsi + 3]
  ret
2: lea rax, [rsi + rsi*2]
  ret
9: xor eax, eax
  ret
  .p2align 2
8: .long 1b - 8b, 2b - 8b, twice - 8b, 9b - 8b
  .size switch_out, .-switch_out

# switch32(i, x): bounded by a 32-bit compare of a register copied from the index (guarded)
  .globl switch32
  .type switch32, @function
switch32:
  mov rcx, rdi
  cmp ecx, 3
  ja 9f
  lea rdx, [rip + 8f]
  movsxd rax, dword ptr [rdx + rcx*4]
  add rax, rdx
  jmp rax
1: lea rax, [rsi + 1]
  ret
2: lea rax, [rsi + 2]
  ret
3: lea rax, [rsi + 3]
  ret
4: lea rax, [rsi + 4]
  ret
9: xor eax, eax
  ret
  .p2align 2
8: .long 1b - 8b, 2b - 8b, 3b - 8b, 4b - 8b
  .size switch32, .-switch32

# overlap(x): the jump lands inside the mov, where the bytes read xor eax, eax; ret
  .globl overlap
  .type overlap, @function
overlap:
  test rdi, rdi
  jz 1f + 1
1: mov eax, 0x90c3c031
  ret
  .size overlap, .-overlap

# fall(x): ends without a return and runs into twice(x + 1)
  .globl fall
  .type fall, @function
fall:
  add rdi, 1
  .size fall, .-fall
  .globl twice
  .type twice, @function
twice:
  lea rax, [rdi + rdi]
  ret
  .size twice, .-twice

# pair(a, b): calls a callee that pops its two stack arguments with ret 16
  .globl pair
  .type pair, @function
pair:
  push rsi
  push rdi
  call pair_callee
  ret
  .size pair, .-pair
  .globl pair_callee
  .type pair_callee, @function
pair_callee:
  mov rax, [rsp + 8]
  imul rax, [rsp + 16]
  ret 16
  .size pair_callee, .-pair_callee

# fact(n): recursion through a direct call
  .globl fact
  .type fact, @function
fact:
  mov eax, 1
  cmp rdi, 1
  jbe 1f
  push rdi
  sub rdi, 1
  call fact
  pop rdi
  imul rax, rdi
1: ret
  .size fact, .-fact

# fact_plus3(n): a tail call into another recompiled function
  .globl fact_plus3
  .type fact_plus3, @function
fact_plus3:
  add rdi, 3
  jmp fact
  .size fact_plus3, .-fact_plus3

# poll(p): spins while *p is 0, then returns it
  .globl poll
  .type poll, @function
poll:
1: pause
  cmp dword ptr [rdi], 0
  jz 1b
  mov eax, dword ptr [rdi]
  ret
  .size poll, .-poll

# copy_sum(dst, src, n): rep movsb, then a byte sum with adc carries and a setcc
  .globl copy_sum
  .type copy_sum, @function
copy_sum:
  mov rcx, rdx
  mov r8, rdi
  cld
  rep movsb
  xor eax, eax
  xor r9d, r9d
  test rdx, rdx
  jz 2f
1: movzx r10d, byte ptr [r8]
  add al, r10b
  adc r9, 0
  inc r8
  dec rdx
  jnz 1b
2: shl r9, 8
  or rax, r9
  cmp rax, 1000
  setb cl
  movzx ecx, cl
  shl rcx, 40
  or rax, rcx
  ret
  .size copy_sum, .-copy_sum

# fs_copy(dst, src, n): a string copy through an FS override (the step service runs it; the
# test thread's FS base is 0), then x87 and vector work that C and the interpreter must leave alike
  .globl fs_copy
  .type fs_copy, @function
fs_copy:
  mov rcx, rdx
  cld
  rep movs byte ptr es:[rdi], byte ptr fs:[rsi]
  push rdx
  fild qword ptr [rsp]
  fld1
  faddp
  fistp qword ptr [rsp]
  pop rax
  movq xmm3, rax
  paddq xmm3, xmm3
  movq rax, xmm3
  ret
  .size fs_copy, .-fs_copy

# segment_mix(off): loads, a compare and read-modify-writes through FS and GS overrides with a
# base register, as stack canary checks do (the test points both bases at its buffers)
  .globl segment_mix
  .type segment_mix, @function
segment_mix:
  mov rax, qword ptr fs:[rdi]
  add rax, qword ptr fs:[rdi + 8]
  mov qword ptr gs:[rdi], rax
  sub rax, qword ptr gs:[rdi]
  setz dl
  movzx ecx, byte ptr fs:[rdi + 17]
  add dword ptr gs:[rdi + 8], ecx
  xor word ptr gs:[rdi + 12], 0x5a5a
  lea rax, [rax + rcx * 2]
  movzx edx, dl
  add rax, rdx
  ret
  .size segment_mix, .-segment_mix

# vec_across(x, y): vector registers that C keeps in locals must reach a stepped instruction
# (pshuflw has no template), come back from it, and cross a call to a recompiled function that
# reads and writes them; the VEX write at the end clears bytes 16-31 of its register
  .globl vec_across
  .type vec_across, @function
vec_across:
  movq xmm1, rdi
  pshufd xmm1, xmm1, 0x44
  pshuflw xmm1, xmm1, 0x1b
  movq xmm2, rsi
  call vec_callee
  paddq xmm1, xmm2
  vpxor xmm3, xmm1, xmm0
  movq rax, xmm1
  ret
  .size vec_across, .-vec_across

  .globl vec_callee
  .type vec_callee, @function
vec_callee:
  paddq xmm2, xmm1
  pshufd xmm0, xmm2, 0x4e
  ret
  .size vec_callee, .-vec_callee

# via_slot(x): calls twice through a pointer in memory
  .globl via_slot
  .type via_slot, @function
via_slot:
  lea rax, [rip + twice]
  push rax
  call qword ptr [rsp]
  pop rcx
  repz ret
  .size via_slot, .-via_slot

# shift_flags(a, b): shifts whose flags a later instruction reads past a partial writer (inc
# keeps CF), shifts whose flags are overwritten before any read, and a shift by cl of 0
  .globl shift_flags
  .type shift_flags, @function
shift_flags:
  mov rax, rdi
  shr rax, 3
  inc rsi
  adc rax, rsi
  shl rsi, 5
  xor rsi, rdi
  adc rax, rsi
  mov ecx, edi
  and ecx, 64
  ror rdi, cl
  lea rdx, [rax + rdi]
  sar rdi, 1
  lea rax, [rax + rdi]
  setc cl
  movzx ecx, cl
  sar rdx, 7
  sub rdx, rcx
  setbe cl
  add rax, rcx
  ret
  .size shift_flags, .-shift_flags

# rot_mix(a, b): rcl and shld have no template and run through the step service between C
# that leaves pending flags before them and reads their flags after them
  .globl rot_mix
  .type rot_mix, @function
rot_mix:
  mov rax, rdi
  mov rdx, rsi
  mov ecx, esi
  add rax, rsi
  rcl rax, 3
  shld rax, rdx, cl
  adc rax, 0
  rcr rdx, cl
  setc cl
  movzx ecx, cl
  xor rax, rdx
  add rax, rcx
  ret
  .size rot_mix, .-rot_mix

# divide(a, b): unsigned division; b = 0 must stop as in the interpreter
  .globl divide
  .type divide, @function
divide:
  mov rax, rdi
  xor edx, edx
  div rsi
  ret
  .size divide, .-divide

# trap(): ud2 stops as in the interpreter
  .globl trap
  .type trap, @function
trap:
  ud2
  .size trap, .-trap
