# Code whose reach calls.tsv alone does not show: a dispatcher that picks its kernel with a
# conditional branch (no calls.tsv row), a kernel that jumps into the middle of another
# function, a call through the PLT to an export of this library, a call through a GOT slot.
        .text
        .globl  dispatch
        .type   dispatch, @function
dispatch:
        .cfi_startproc
        test    %edi, %edi
        jne     kernel_fast
        call    helper@PLT
        call    *via_got@GOTPCREL(%rip)
        ret
        .cfi_endproc
        .size   dispatch, .-dispatch

        .type   kernel_fast, @function
kernel_fast:
        .cfi_startproc
        cmp     $2, %edi
        je      tail_inside
        mov     $1, %eax
        ret
        .cfi_endproc
        .size   kernel_fast, .-kernel_fast

        .type   shared_tail, @function
shared_tail:
        .cfi_startproc
        mov     $7, %eax
tail_inside:
        add     $1, %eax
        ret
        .cfi_endproc
        .size   shared_tail, .-shared_tail

        .globl  helper
        .type   helper, @function
helper:
        .cfi_startproc
        mov     $3, %eax
        ret
        .cfi_endproc
        .size   helper, .-helper

        .globl  via_got
        .type   via_got, @function
via_got:
        .cfi_startproc
        mov     $4, %eax
        ret
        .cfi_endproc
        .size   via_got, .-via_got

        .globl  unreached
        .type   unreached, @function
unreached:
        .cfi_startproc
        call    helper@PLT
        ret
        .cfi_endproc
        .size   unreached, .-unreached
        .section .note.GNU-stack,"",@progbits
