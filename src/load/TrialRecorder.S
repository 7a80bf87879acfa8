# SPDX-License-Identifier: MIT
# Trial recorders: stand in a slot before a kernel, write the argument into the shared trial
# page, and jump to the kernel. A jump, not a call: the kernel runs on the caller's stack with the
# caller's registers, so it sees exactly what it would have seen from the slot.
#
# Page layout (load/TrialPage.h, TTrialPage): calls 0(page) (u64), precision 8(page) (u32:
# 0 Extended, 1 Double, 2 Single), value 16(page) (the argument's own bytes). A verify worker's
# slot (TTrialSlot): calls 0(slot) (u64), value 8(slot); the thread's own, none before it has one.
# Clobbers %rax and %rcx, which no kernel receives anything in. Touches no x87 or SSE state.

        .text

# Extended: the 80-bit argument at 8(%rsp), copied with integer moves.
        .globl  FloorExtendedTrial
        .type   FloorExtendedTrial, @function
        .p2align 4
FloorExtendedTrial:
        .cfi_startproc
        movq    TrialPage(%rip), %rax
        movq    8(%rsp), %rcx           # significand
        movq    %rcx, 16(%rax)
        movzwl  16(%rsp), %ecx          # sign and exponent
        movw    %cx, 24(%rax)
        movl    $0, 8(%rax)
        incq    (%rax)
        jmp     *TrialExtendedKernel(%rip)
        .cfi_endproc
        .size   FloorExtendedTrial, .-FloorExtendedTrial

# Double: the argument in %xmm0.
        .globl  FloorDoubleTrial
        .type   FloorDoubleTrial, @function
        .p2align 4
FloorDoubleTrial:
        .cfi_startproc
        movq    TrialPage(%rip), %rax
        movsd   %xmm0, 16(%rax)
        movl    $1, 8(%rax)
        incq    (%rax)
        jmp     *TrialDoubleKernel(%rip)
        .cfi_endproc
        .size   FloorDoubleTrial, .-FloorDoubleTrial

# Single: the argument in %xmm0.
        .globl  FloorSingleTrial
        .type   FloorSingleTrial, @function
        .p2align 4
FloorSingleTrial:
        .cfi_startproc
        movq    TrialPage(%rip), %rax
        movss   %xmm0, 16(%rax)
        movl    $2, 8(%rax)
        incq    (%rax)
        jmp     *TrialSingleKernel(%rip)
        .cfi_endproc
        .size   FloorSingleTrial, .-FloorSingleTrial

# The verify workers' recorders: the same, into the calling thread's slot (TrialWorkerSlot, a
# thread-local pointer; initial-exec, so one load through the GOT and one through %fs).
        .globl  FloorExtendedWorkerTrial
        .type   FloorExtendedWorkerTrial, @function
        .p2align 4
FloorExtendedWorkerTrial:
        .cfi_startproc
        movq    TrialWorkerSlot@gottpoff(%rip), %rax
        movq    %fs:(%rax), %rax
        testq   %rax, %rax
        jz      1f
        movq    8(%rsp), %rcx           # significand
        movq    %rcx, 8(%rax)
        movzwl  16(%rsp), %ecx          # sign and exponent
        movw    %cx, 16(%rax)
        incq    (%rax)
1:      jmp     *TrialExtendedKernel(%rip)
        .cfi_endproc
        .size   FloorExtendedWorkerTrial, .-FloorExtendedWorkerTrial

        .globl  FloorDoubleWorkerTrial
        .type   FloorDoubleWorkerTrial, @function
        .p2align 4
FloorDoubleWorkerTrial:
        .cfi_startproc
        movq    TrialWorkerSlot@gottpoff(%rip), %rax
        movq    %fs:(%rax), %rax
        testq   %rax, %rax
        jz      1f
        movsd   %xmm0, 8(%rax)
        incq    (%rax)
1:      jmp     *TrialDoubleKernel(%rip)
        .cfi_endproc
        .size   FloorDoubleWorkerTrial, .-FloorDoubleWorkerTrial

        .globl  FloorSingleWorkerTrial
        .type   FloorSingleWorkerTrial, @function
        .p2align 4
FloorSingleWorkerTrial:
        .cfi_startproc
        movq    TrialWorkerSlot@gottpoff(%rip), %rax
        movq    %fs:(%rax), %rax
        testq   %rax, %rax
        jz      1f
        movss   %xmm0, 8(%rax)
        incq    (%rax)
1:      jmp     *TrialSingleKernel(%rip)
        .cfi_endproc
        .size   FloorSingleWorkerTrial, .-FloorSingleWorkerTrial

        .section .note.GNU-stack,"",@progbits
