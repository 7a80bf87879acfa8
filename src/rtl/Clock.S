# SPDX-License-Identifier: MIT
# The clock's division on the x87 (x86-64 System V).

        .section .rodata
        .p2align 2
.LMillisecondsPerDay:
        .long   86400000

        .text

# RTLMillisecondsToDays: %edi (milliseconds since midnight) / 86400000, returned in %xmm0.
# The quotient rounds under the caller's control word, then again to double at the store.
# Red zone: the integer at -4(%rsp), the double at -16(%rsp). A fault surfaces at the wait.
        .globl  RTLMillisecondsToDays
        .type   RTLMillisecondsToDays, @function
        .p2align 4
RTLMillisecondsToDays:
        .cfi_startproc
        movl    %edi, -4(%rsp)
        fildl   -4(%rsp)                        # exact: below 2^31
        fidivl  .LMillisecondsPerDay(%rip)      # rounded to the precision control's width
        fstpl   -16(%rsp)                       # pop: the stack is as on entry
        fwait
        movsd   -16(%rsp), %xmm0
        ret
        .cfi_endproc
        .size   RTLMillisecondsToDays, .-RTLMillisecondsToDays

        .section .note.GNU-stack,"",@progbits
