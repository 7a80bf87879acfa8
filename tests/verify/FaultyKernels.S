# SPDX-License-Identifier: MIT
# Floor kernels that are wrong in exactly one way each, for the verification tests. Every one
# keeps the kernel calling convention (argument in %xmm0, floor in %rax) and, apart from its one
# fault, the kernel contract. Out of the domain each raises the invalid-operation fault at a
# fldcw or an x87 load, like the catalogue kernels.

#include "kernels/KernelMacros.inc"

        .section .rodata
        .p2align 3
.LMagic:        .double 6755399441055744.0     # 1.5 * 2^52
.L2p30:         .float  1073741824.0
.LMinNormal:    .float  1.17549435e-38         # 2^-126

        .text

# Right below 2^30; from 2^30 up it rounds to nearest instead of down, so a large positive
# value with a fraction of one half or more comes out one too high.
# Frame: saved word 0(%rsp), working word 2(%rsp), argument 8(%rsp), result 16(%rsp).
        KERNEL_BEGIN FixtureDoubleNearestFrom2p30
        subq    $24, %rsp
        .cfi_adjust_cfa_offset 24
        movsd   %xmm0, 8(%rsp)
        fnstcw  (%rsp)                  # saved word
        movzwl  (%rsp), %ecx
        orl     $0x0400, %ecx
        andl    $0xF7FF, %ecx           # round down
        fldl    8(%rsp)
        fcoms   .L2p30(%rip)            # argument against 2^30, kept
        fnstsw  %ax
        sahf
        jb      1f
        andl    $0xF3FF, %ecx           # the fault: round to nearest from 2^30 up
1:      movw    %cx, 2(%rsp)
        fldcw   2(%rsp)
        fistpll 16(%rsp)
        fldcw   (%rsp)                  # caller's word back
        movq    16(%rsp), %rax
        addq    $24, %rsp
        .cfi_adjust_cfa_offset -24
        ret
        KERNEL_END FixtureDoubleNearestFrom2p30

# Flushes denormals to zero before rounding down: right for positive denormals (floor 0),
# wrong for negative ones (0 instead of -1).
# Frame: saved word 0(%rsp), working word 2(%rsp), argument 8(%rsp), result 16(%rsp).
        KERNEL_BEGIN FixtureSingleFlushesDenormals
        subq    $24, %rsp
        .cfi_adjust_cfa_offset 24
        movss   %xmm0, 8(%rsp)
        fnstcw  (%rsp)                  # saved word
        movzwl  (%rsp), %ecx
        orl     $0x0400, %ecx
        andl    $0xF7FF, %ecx           # round down
        movw    %cx, 2(%rsp)
        fldcw   2(%rsp)
        flds    8(%rsp)
        fld     %st(0)
        fabs
        fcomps  .LMinNormal(%rip)       # |argument| against 2^-126, pop
        fnstsw  %ax
        sahf
        jae     1f
        fstp    %st(0)                  # the fault: below the smallest normal, zero
        fldz
1:      fistpll 16(%rsp)
        fldcw   (%rsp)                  # caller's word back
        movq    16(%rsp), %rax
        addq    $24, %rsp
        .cfi_adjust_cfa_offset -24
        ret
        KERNEL_END FixtureSingleFlushesDenormals

# The magic-number floor: (x + 1.5 * 2^52) rounded down to a double, minus 1.5 * 2^52. Exact
# while |x| < 2^51 (the sum's last place is 1); from 2^51 up the sum's last place is 2, and odd
# results are lost. 64-bit precision is forced so the caller's precision cannot matter.
# Frame: saved word 0(%rsp), working word 2(%rsp), argument 8(%rsp), sum and result 16(%rsp).
        KERNEL_BEGIN FixtureDoubleMagicNumber
        subq    $24, %rsp
        .cfi_adjust_cfa_offset 24
        movsd   %xmm0, 8(%rsp)
        fnstcw  (%rsp)                  # saved word
        movzwl  (%rsp), %ecx
        andl    $0xF7FF, %ecx
        orl     $0x0700, %ecx           # 64-bit precision, round down
        movw    %cx, 2(%rsp)
        fldcw   2(%rsp)
        fldl    8(%rsp)
        faddl   .LMagic(%rip)           # x + magic
        fstpl   16(%rsp)                # rounded down to a double
        fldl    16(%rsp)
        fsubl   .LMagic(%rip)           # minus magic: floor(x) while |x| < 2^51
        fistpll 16(%rsp)
        fldcw   (%rsp)                  # caller's word back
        movq    16(%rsp), %rax
        addq    $24, %rsp
        .cfi_adjust_cfa_offset -24
        ret
        KERNEL_END FixtureDoubleMagicNumber

# A round-down store kernel (QVM1's steps, red-zone temporaries) with a tail per fixture.
# Temporaries: result -8(%rsp), saved word -12(%rsp), argument -24(%rsp).
        .macro  ROUND_DOWN_SINGLE
        movss   %xmm0, -24(%rsp)
        fnstcw  -12(%rsp)               # saved word
        movzwl  -12(%rsp), %ecx
        orl     $0x0400, %ecx
        andl    $0xF7FF, %ecx           # round down
        movw    %cx, -8(%rsp)
        fldcw   -8(%rsp)
        flds    -24(%rsp)
        fistpll -8(%rsp)
        movq    -8(%rsp), %rax
        fldcw   -12(%rsp)               # caller's word back
        .endm

# Right for every single but -1234567.25 (bits 0xC996B43A), for which it gives one too much.
        KERNEL_BEGIN FixtureSingleOneValueWrong
        ROUND_DOWN_SINGLE
        cmpl    $0xC996B43A, -24(%rsp)
        jne     1f
        incq    %rax                    # the fault
1:      ret
        KERNEL_END FixtureSingleOneValueWrong

# Right, but leaves MXCSR rounding toward zero.
        KERNEL_BEGIN FixtureSingleLeavesMxcsr
        ROUND_DOWN_SINGLE
        stmxcsr -16(%rsp)
        orl     $0x6000, -16(%rsp)      # the fault: SSE rounding toward zero, for good
        ldmxcsr -16(%rsp)
        ret
        KERNEL_END FixtureSingleLeavesMxcsr

# Right, but leaves 1.0 on the x87 stack.
        KERNEL_BEGIN FixtureSingleLeavesStackEntry
        ROUND_DOWN_SINGLE
        fld1                            # the fault: pushed, never popped
        ret
        KERNEL_END FixtureSingleLeavesStackEntry

# Right, but divides by zero under a word that masks it and then loads the caller's word, which
# unmasks it: the zero-divide exception is left pending for the caller's next x87 instruction.
        KERNEL_BEGIN FixtureSingleLeavesPendingException
        ROUND_DOWN_SINGLE
        fnstcw  -16(%rsp)
        orw     $0x003F, -16(%rsp)      # every exception masked
        fldcw   -16(%rsp)
        fld1
        fldz
        fdivrp                          # 1 / 0: flag only
        fstp    %st(0)
        fldcw   -12(%rsp)               # the fault: caller's word back with the flag still set
        ret
        KERNEL_END FixtureSingleLeavesPendingException

        .section .note.GNU-stack,"",@progbits
