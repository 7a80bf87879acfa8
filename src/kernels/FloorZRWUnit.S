# SPDX-License-Identifier: MIT
# ZRW floor kernels, one member per width: t = extended, l = double, s = single.
# Round down with the precision field forced to 64 bits for the store.
# Frame of 16 bytes: saved word 0(%rsp), working word 2(%rsp), result slot 8(%rsp); an extended
# argument at 24(%rsp), a spilled one in the red zone at -8(%rsp).
# Out of range: the store's invalid operation surfaces at the reloading fldcw.

#include "KernelMacros.inc"
#include "rtl/ControlWordBits.h"

        # In the x87 hot block (src/x87hot.ld), after FloorUnit.
        .section .text.x87hot.20,"ax",@progbits

        .macro  ZRW name, width, arg
        KERNEL_BEGIN \name
        subq    $16, %rsp
        .cfi_adjust_cfa_offset 16
        SPILL   \width, -8(%rsp)
        fnstcw  (%rsp)                  # saved word
        movzwl  (%rsp), %eax
        andl    $X87_CW_WITHOUT(X87_CW_RC_BIT11), %eax  # bit 11 clear ...
        orl     $(X87_CW_PC_FIELD | X87_CW_RC_BIT10), %eax  # ... bits 8-10 set: 64-bit precision, round down
        movw    %ax, 2(%rsp)            # working word
        fldcw   2(%rsp)
        LOAD    \width, \arg
        fistpll 8(%rsp)                 # floor into the result slot, pop
        fldcw   (%rsp)                  # caller's word back
        movq    8(%rsp), %rax
        addq    $16, %rsp
        .cfi_adjust_cfa_offset -16
        ret
        KERNEL_END \name
        .endm

        ZRW     FloorExtendedZRW, t, 24(%rsp)
        ZRW     FloorDoubleZRW, l, -8(%rsp)
        ZRW     FloorSingleZRW, s, -8(%rsp)

        .section .note.GNU-stack,"",@progbits
