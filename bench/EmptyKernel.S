# SPDX-License-Identifier: MIT
# A kernel-shaped routine that returns -1 without touching the x87: the cost of the call itself.
        .text
        .globl  FloorEmpty
        .type   FloorEmpty, @function
        .p2align 4
FloorEmpty:
        .cfi_startproc
        movq    $-1, %rax
        ret
        .cfi_endproc
        .size   FloorEmpty, .-FloorEmpty

        .section .note.GNU-stack,"",@progbits
