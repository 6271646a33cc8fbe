# Fixture for the scanner's rules. Functions named u_* carry unwind entries (CFI); d_* are
# found only by discovery; p_* only through a POINTERS file. Labels *_end mark where a
# function's bytes end, so the tests can state every size from the symbol table.
        .intel_syntax noprefix
        .text

        .globl u_main
        .type u_main, @function
u_main:
        .cfi_startproc
        push rbx
        call d_called
        call d_limit
        call d_a
        call d_b
        call d_bad_first
        call d_bad_later
        call d_cond
        call d_jmpin
        call d_tail
        lea rdi, [rip + d_lea]
        lea rsi, [rip + str3]
        lea rsi, [rip + str4]
        lea rsi, [rip + str4096]
        lea rsi, [rip + str4097]
        lea rsi, [rip + str_escapes]
        lea rsi, [rip + str_esc_byte]
        call [rip + slot_call]
        mov ebx, 3
.Lback:
        dec ebx
        jz .Lout
        jmp .Lback
.Lout:
        pop rbx
        jmp qword ptr [rip + slot_jmp]
        jmp d_jumped
        .cfi_endproc
u_main_end:

        .type u_jumps, @function
u_jumps:
        .cfi_startproc
        call u_other + 1
        call u_other_end
        ret
        .cfi_endproc
u_jumps_end:

        .type u_other, @function
u_other:
        .cfi_startproc
        nop
        nop
        nop
        ret
        .cfi_endproc
u_other_end:
# d_after starts on the byte just past u_other
d_after:
        mov eax, 2
        ret
d_after_end:

        .type u_bad, @function
u_bad:
        .cfi_startproc
        nop
        .byte 0x06
        ret
        .cfi_endproc
u_bad_end:

# d_limit has no ret: its walk stops where the known function u_next begins
d_limit:
        nop
        nop
d_limit_end:
        .type u_next, @function
u_next:
        .cfi_startproc
        ret
        .cfi_endproc
u_next_end:

# d_a runs into d_b, a new start of the same round
d_a:
        nop
        nop
d_a_end:
d_b:
        mov eax, 3
        ret
d_b_end:

d_bad_first:
        .byte 0x06
        ret

d_bad_later:
        mov eax, 4
d_bad_later_end:
        .byte 0x06
        ret

d_cond:
        test edi, edi
        jz 1f
        ret
1:      mov eax, 5
        ret
d_cond_end:

d_jmpin:
        jmp 1f
        .byte 0x06
1:      ret
d_jmpin_end:

d_called:
        call d_second
        ret
d_called_end:

d_second:
        lea rax, [rip + str4]
        ret
d_second_end:

d_jumped:
        xor eax, eax
        ret
d_jumped_end:

d_lea:
        mov eax, 1
        ret
d_lea_end:

p_only:
        mov eax, 6
        ret
p_only_end:

p_tail:
        mov eax, 7
        ret
p_tail_end:

# d_tail has no ret and ends the executable segment
d_tail:
        nop
        nop
d_tail_end:

        .section .rodata
str3:   .asciz "abc"
str4:   .asciz "abcd"
str4096:
        .fill 4096, 1, 'x'
        .byte 0
str4097:
        .fill 4097, 1, 'y'
        .byte 0
str_escapes:
        .asciz "a\tb\\c\r\nd"
str_esc_byte:
        .asciz "ab\033cd"

        .data
slot_call: .quad 0
slot_jmp:  .quad 0
