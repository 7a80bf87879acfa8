# SPDX-License-Identifier: MIT
# Truncation, fractional part and floor on the x87 (x86-64 System V).

#include "rtl/ControlWordBits.h"

        .section .rodata
        .p2align 2
.LZero: .float 0.0

        # RTLTrunc, RTLFrac and RTLFloor sit in the x87 hot block (src/x87hot.ld), after the kernels.
        .section .text.x87hot.30,"ax",@progbits

# RTLTrunc: ST(0) popped and returned in %rax, truncated toward zero at 64-bit precision.
# Frame: saved word at 0(%rsp), working word at 2(%rsp), result at 8(%rsp).
# An invalid store surfaces at the wait after it; the caller's word is then not reloaded.
        .globl  RTLTrunc
        .type   RTLTrunc, @function
        .p2align 4
RTLTrunc:
        .cfi_startproc
        subq    $24, %rsp
        .cfi_adjust_cfa_offset 24
        fnstcw  (%rsp)                  # saved word
        fnstcw  2(%rsp)                 # working word
        fwait
        orw     $(X87_CW_PC_FIELD | X87_CW_RC_FIELD), 2(%rsp)  # 64-bit precision, toward zero
        fldcw   2(%rsp)
        fistpll 8(%rsp)                 # truncate and pop
        fwait                           # an invalid store faults here
        fldcw   (%rsp)                  # caller's word back
        movq    8(%rsp), %rax
        addq    $24, %rsp
        .cfi_adjust_cfa_offset -24
        ret
        .cfi_endproc
        .size   RTLTrunc, .-RTLTrunc

# RTLFrac: X on ST(0) replaced by X - trunc(X). Words in the red zone: saved at -4, working at -2;
# the working word is built in %eax and stored whole, so fldcw reads one forwarded store.
        .globl  RTLFrac
        .type   RTLFrac, @function
        .p2align 4
RTLFrac:
        .cfi_startproc
        fld     %st(0)                  # copy of X
        fnstcw  -4(%rsp)                # saved word
        movzwl  -4(%rsp), %eax
        orl     $(X87_CW_PC_FIELD | X87_CW_RC_FIELD), %eax  # 64-bit precision, toward zero
        movw    %ax, -2(%rsp)           # working word
        fldcw   -2(%rsp)
        frndint                         # trunc(X) on top
        fwait
        fldcw   -4(%rsp)                # caller's word back
        fsubrp  %st, %st(1)             # ST(1) := X - trunc(X), pop (Intel: fsubp st(1), st)
        ret
        .cfi_endproc
        .size   RTLFrac, .-RTLFrac

        .text
# C entry points: the extended argument sits at 8(%rsp); load it and continue in the routine.
        .globl  RTLTruncValue
        .type   RTLTruncValue, @function
        .p2align 4
RTLTruncValue:
        .cfi_startproc
        fldt    8(%rsp)
        jmp     RTLTrunc
        .cfi_endproc
        .size   RTLTruncValue, .-RTLTruncValue

        .globl  RTLFracValue
        .type   RTLFracValue, @function
        .p2align 4
RTLFracValue:
        .cfi_startproc
        fldt    8(%rsp)
        jmp     RTLFrac                 # long double result in ST(0)
        .cfi_endproc
        .size   RTLFracValue, .-RTLFracValue

        .section .text.x87hot.30,"ax",@progbits
# RTLFloor(long double X) -> %eax: trunc(X), less one when frac(X) < 0 or unordered; wraps at 32 bits.
# Frame: the 32-bit R at 0(%rsp); X at 16(%rsp).
        .globl  RTLFloor
        .type   RTLFloor, @function
        .p2align 4
RTLFloor:
        .cfi_startproc
        subq    $8, %rsp
        .cfi_adjust_cfa_offset 8
        fldt    16(%rsp)
        call    RTLTrunc
        movl    %eax, (%rsp)            # R: low 32 bits of trunc(X)
        fldt    16(%rsp)
        call    RTLFrac
        fcomps  .LZero(%rip)            # fraction against 0.0, pop
        fnstsw  %ax
        sahf
        movl    (%rsp), %eax
        jae     1f                      # fraction >= 0: R is the floor
        subl    $1, %eax                # below zero or unordered: one less, wrapping
1:      addq    $8, %rsp
        .cfi_adjust_cfa_offset -8
        ret
        .cfi_endproc
        .size   RTLFloor, .-RTLFloor

        .section .note.GNU-stack,"",@progbits
