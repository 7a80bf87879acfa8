# SPDX-License-Identifier: MIT
# QVM1 and QVMPas1 floor kernels, one member per width: t = extended, l = double, s = single.
# Each returns floor(argument) in %rax as a signed 64-bit integer and leaves the control word
# and the x87 register stack as it found them.

#include "KernelMacros.inc"
#include "rtl/ControlWordBits.h"

        .section .rodata
        .p2align 2
.LZero: .float 0.0

        # In the x87 hot block (src/x87hot.ld), first part.
        .section .text.x87hot.10,"ax",@progbits

# QVM1: round down for the integer store, precision field kept.
# No frame; temporaries in the red zone: result slot -8(%rsp) (its first two bytes carry the
# working word until the store), saved word -12(%rsp); a spilled argument at -24(%rsp).
# Out of range: the store's invalid operation surfaces at the reloading fldcw, with the
# working word loaded and the argument still on the stack.
        .macro  QVM1 name, width, arg
        KERNEL_BEGIN \name
        SPILL   \width, -24(%rsp)
        fnstcw  -12(%rsp)               # saved word
        movzwl  -12(%rsp), %eax
        orl     $X87_CW_RC_BIT10, %eax  # RC bit 10 set ...
        andl    $X87_CW_WITHOUT(X87_CW_RC_BIT11), %eax  # ... bit 11 clear: round down
        movw    %ax, -8(%rsp)           # working word into the result slot
        fldcw   -8(%rsp)
        LOAD    \width, \arg
        fistpll -8(%rsp)                # floor into the result slot, pop
        movq    -8(%rsp), %rax
        fldcw   -12(%rsp)               # caller's word back
        ret
        KERNEL_END \name
        .endm

        QVM1    FloorExtendedQVM1, t, 8(%rsp)
        QVM1    FloorDoubleQVM1, l, -24(%rsp)
        QVM1    FloorSingleQVM1, s, -24(%rsp)

# QVMPas1: T = RTLTrunc(argument); for an argument below zero (or unordered) that is not
# whole, T - 1. Loads no control word itself.
# Frame: result slot 0(%rsp), spilled argument 8(%rsp); an extended argument at 32(%rsp).
        .macro  QVMPas1 name, width, arg
        KERNEL_BEGIN \name
        subq    $24, %rsp
        .cfi_adjust_cfa_offset 24
        SPILL   \width, 8(%rsp)
        LOAD    \width, \arg
        call    RTLTrunc                # pops; T in %rax
        movq    %rax, (%rsp)
        LOAD    \width, \arg
        fcomps  .LZero(%rip)            # argument against 0.0, pop
        fnstsw  %ax
        sahf
        jae     1f                      # >= 0 (either zero): T is the floor
        fildll  (%rsp)                  # T, exact
        .ifc    \width, t
        fldt    \arg
        fsubp   %st, %st(1)             # ST(1) := argument - T, pop (Intel: fsubrp st(1), st)
        .else
        fsubr\width \arg                # argument - T
        .endif
        fcomps  .LZero(%rip)            # difference against 0.0, pop
        fnstsw  %ax
        sahf
        je      1f                      # whole (or unordered): T
        subq    $1, (%rsp)              # T - 1
1:      movq    (%rsp), %rax
        addq    $24, %rsp
        .cfi_adjust_cfa_offset -24
        ret
        KERNEL_END \name
        .endm

        QVMPas1 FloorExtendedQVMPas1, t, 32(%rsp)
        QVMPas1 FloorDoubleQVMPas1, l, 8(%rsp)
        QVMPas1 FloorSingleQVMPas1, s, 8(%rsp)

        .section .note.GNU-stack,"",@progbits
