# SPDX-License-Identifier: MIT
# A deliberately wrong Double kernel, to see what a failure looks like:
#
#     cc -shared -o wrongfloor.so wrongfloor.S
#     floorbench-cli validate --load ./wrongfloor.so FloorDoubleRoundNearest
#
# It stores with the caller's rounding instead of rounding down, so it is right only where
# the user's setting happens to round down (and for whole numbers).

        .text

# FloorDoubleRoundNearest: argument in %xmm0, result in %rax; the spilled argument and the
# result share the red zone slot -8(%rsp). Leaves the control word alone.
        .globl  FloorDoubleRoundNearest
        .type   FloorDoubleRoundNearest, @function
        .p2align 4
FloorDoubleRoundNearest:
        .cfi_startproc
        movsd   %xmm0, -8(%rsp)
        fldl    -8(%rsp)
        fistpll -8(%rsp)                # caller's rounding, not down: the fault
        movq    -8(%rsp), %rax
        ret
        .cfi_endproc
        .size   FloorDoubleRoundNearest, .-FloorDoubleRoundNearest

        .section .note.GNU-stack,"",@progbits
