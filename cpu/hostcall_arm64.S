/* zocpu_hostcall (fn, frame) under AAPCS64: x0-x5 from args, x6-x7 from spill, q0-q7 from the
 * low halves of vec, and the 14 words of stack that follow spill as the callee's stack
 * arguments; results x0, x1, q0, q1 into ret and ret_vec.
 * Frame offsets: args 0, spill 48, stack 64, vec 192, ret 448, ret_vec 464.
 * The macOS branch (leading underscore) is written for Apple silicon and not built here. */
#if defined(__aarch64__)
#if defined(__APPLE__)
#define FN(name) _##name
#else
#define FN(name) name
#endif
  .text
  .globl FN(zocpu_hostcall)
#if !defined(__APPLE__)
  .type zocpu_hostcall, %function
#endif
  .p2align 4
FN(zocpu_hostcall):
  stp x29, x30, [sp, #-32]!
  mov x29, sp
  stp x19, x20, [sp, #16]
  mov x19, x1
  mov x20, x0
  sub sp, sp, #112
  ldp x2, x3, [x19, #80]
  stp x2, x3, [sp, #0]
  ldp x2, x3, [x19, #96]
  stp x2, x3, [sp, #16]
  ldp x2, x3, [x19, #112]
  stp x2, x3, [sp, #32]
  ldp x2, x3, [x19, #128]
  stp x2, x3, [sp, #48]
  ldp x2, x3, [x19, #144]
  stp x2, x3, [sp, #64]
  ldp x2, x3, [x19, #160]
  stp x2, x3, [sp, #80]
  ldp x2, x3, [x19, #176]
  stp x2, x3, [sp, #96]
  ldr q0, [x19, #192]
  ldr q1, [x19, #224]
  ldr q2, [x19, #256]
  ldr q3, [x19, #288]
  ldr q4, [x19, #320]
  ldr q5, [x19, #352]
  ldr q6, [x19, #384]
  ldr q7, [x19, #416]
  ldp x0, x1, [x19, #0]
  ldp x2, x3, [x19, #16]
  ldp x4, x5, [x19, #32]
  ldp x6, x7, [x19, #48]
  blr x20
  stp x0, x1, [x19, #448]
  str q0, [x19, #464]
  str q1, [x19, #496]
  add sp, sp, #112
  ldp x19, x20, [sp, #16]
  ldp x29, x30, [sp], #32
  ret
#if !defined(__APPLE__)
  .size zocpu_hostcall, .-zocpu_hostcall
  .section .note.GNU-stack,"",%progbits
#endif
#endif
