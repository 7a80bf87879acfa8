# SPDX-License-Identifier: MIT
# The calibration loop: a pass is one call of a kernel-shaped routine that does what a QVM1
# kernel does (save the word, load a round-down word, load an extended value, store it as an
# integer, load the caller's word back), so one pass costs one "unit" of x87 kernel work.
#
# Three copies, each a loop and its routine side by side, at different offsets of a page of
# their own: one copy's offsets may fall on a slow spot, and the caller takes the fastest.

        .section .rodata
        .p2align 4
.LCalibrationValue:
        .long   0, 0xA0000000, 0xC000, 0       # -2.5, extended

        .section .text.x87calib,"ax",@progbits
        .p2align 12

# CALIBRATION name, at: LoopCalibrationN(int64 passes in %rdi), the copy starting at offset
# "at" of the page. Frame: the extended argument at 0(%rsp); %rbx counts.
        .macro  CALIBRATION name, at
        .org    \at, 0xCC
        .globl  \name
        .type   \name, @function
\name:
        .cfi_startproc
        pushq   %rbx
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %rbx, 0
        subq    $16, %rsp
        .cfi_adjust_cfa_offset 16
        movq    %rdi, %rbx
        testq   %rbx, %rbx
        jle     2f
        fldt    .LCalibrationValue(%rip)
        fstpt   (%rsp)
1:      call    \name\()Kernel
        subq    $1, %rbx
        jnz     1b
2:      addq    $16, %rsp
        .cfi_adjust_cfa_offset -16
        popq    %rbx
        .cfi_adjust_cfa_offset -8
        .cfi_restore %rbx
        ret
        .cfi_endproc
        .size   \name, .-\name

        .p2align 4
        .type   \name\()Kernel, @function
\name\()Kernel:
        .cfi_startproc
        fnstcw  -12(%rsp)               # saved word
        movzwl  -12(%rsp), %eax
        orl     $0x0400, %eax           # RC bit 10 set ...
        andl    $0xF7FF, %eax           # ... bit 11 clear: round down
        movw    %ax, -8(%rsp)           # working word
        fldcw   -8(%rsp)
        fldt    8(%rsp)
        fistpll -8(%rsp)                # integer store, pop
        movq    -8(%rsp), %rax
        fldcw   -12(%rsp)               # caller's word back
        ret
        .cfi_endproc
        .size   \name\()Kernel, .-\name\()Kernel
        .endm

        CALIBRATION LoopCalibration0, 0x040
        CALIBRATION LoopCalibration1, 0x4B0
        CALIBRATION LoopCalibration2, 0x920

        .section .note.GNU-stack,"",@progbits
