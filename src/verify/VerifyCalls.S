# SPDX-License-Identifier: MIT
# Assembly the verification engine calls around a kernel, so that no x87 instruction runs in
# compiled code where a fault left pending by a kernel could surface without unwind info.

        .text

# int64_t VerifyCallExtended(TFloorExtendedFunction kernel, uint64_t significand, uint64_t signExponent)
# Builds the 16-byte extended argument on the stack from its bits without the x87 (fldt/fstpt
# would load the value onto its stack) and calls the kernel. One 16-byte store, so the kernel's
# 10-byte load is forwarded from it; two 8-byte stores would make that load wait for both.
# Frame: the argument at 0(%rsp), 24 bytes reserved so the call sees a 16-byte aligned stack.
        .globl  VerifyCallExtended
        .type   VerifyCallExtended, @function
        .p2align 4
VerifyCallExtended:
        .cfi_startproc
        subq    $24, %rsp
        .cfi_adjust_cfa_offset 24
        movq    %rsi, %xmm0             # significand
        movq    %rdx, %xmm1             # sign and exponent, padding zero
        punpcklqdq %xmm1, %xmm0
        movdqa  %xmm0, (%rsp)
        call    *%rdi
        addq    $24, %rsp
        .cfi_adjust_cfa_offset -24
        ret
        .cfi_endproc
        .size   VerifyCallExtended, .-VerifyCallExtended

# void VerifyResetUnit(uint16_t controlWord, uint32_t mxcsr)
# A clean unit: empty stack, no flags, the given control word and MXCSR. Nothing can be pending
# after fninit, so the fldcw cannot fault.
        .globl  VerifyResetUnit
        .type   VerifyResetUnit, @function
        .p2align 4
VerifyResetUnit:
        .cfi_startproc
        movw    %di, -4(%rsp)
        movl    %esi, -8(%rsp)
        fninit                          # empty stack, flags clear, all masked
        fldcw   -4(%rsp)                # the setting's word
        ldmxcsr -8(%rsp)
        ret
        .cfi_endproc
        .size   VerifyResetUnit, .-VerifyResetUnit

# void VerifyProbeUnit(TUnitProbe* out)
# The x87 environment (28 bytes: control word at 0, status at 4, tag word at 8) and MXCSR at 28,
# read without waiting. fnstenv masks every exception; the caller resets the unit afterwards.
        .globl  VerifyProbeUnit
        .type   VerifyProbeUnit, @function
        .p2align 4
VerifyProbeUnit:
        .cfi_startproc
        fnstenv (%rdi)
        stmxcsr 28(%rdi)
        ret
        .cfi_endproc
        .size   VerifyProbeUnit, .-VerifyProbeUnit

        .section .note.GNU-stack,"",@progbits
