# SPDX-License-Identifier: MIT
# The timing loops: one per argument width (t = extended, l = double, s = single) and mode
# (throughput, latency), each in LoopCopies copies, every copy in its own 4 KiB page at a
# different offset inside it, so a kernel can be timed from several code placements.
#
# uint64_t loop(const void* kernel /*rdi*/, const void* values /*rsi*/, uint64_t mask /*rdx*/,
#               uint64_t calls /*rcx*/, int64_t* sink /*r8*/)
#   Calls the kernel `calls` times (calls >= 1) on values[i & mask] and returns the TSC ticks of
#   the loop alone; the sum of the results goes to *sink, so none of them is dead.
#   Extended values are 16 bytes apart and 16-byte aligned; doubles 8, singles 4.
#   Throughput: the argument of call i is values[i & mask], independent of every result.
#   Latency: the address of call i's argument is offset + (result of call i-1 AND 0), so each call
#   waits for the previous result; the AND and the ADD are integer work of one cycle each, and
#   the empty kernels pay them too.
# Frame: the extended argument at 0(%rsp) (8(%rsp) in the kernel), sink 16(%rsp), start 24(%rsp).
# A fault in a kernel unwinds through the loop (full CFI).

#include "TimingLoopMacros.inc"

        .macro  THROUGHPUT name, width, shift
        LOOP_BEGIN \name
        .p2align 4
1:      movq    %rbx, %rax
        andq    %r14, %rax
        shlq    $\shift, %rax           # offset of values[i & mask]
        ARGUMENT \width
        call    *%r12
        addq    %rax, %rbp
        incq    %rbx
        cmpq    %r15, %rbx
        jb      1b
        LOOP_END \name
        .endm

        .macro  LATENCY name, width, shift
        LOOP_BEGIN \name
        .p2align 4
1:      movq    %rbx, %rdx
        andq    %r14, %rdx
        shlq    $\shift, %rdx           # offset of values[i & mask], off the chain
        andq    $0, %rax                # previous result AND 0: zero, but only once it is there
        addq    %rdx, %rax              # the offset now waits for the previous call
        ARGUMENT \width
        call    *%r12
        addq    %rax, %rbp
        incq    %rbx
        cmpq    %r15, %rbx
        jb      1b
        LOOP_END \name
        .endm

        .section .text.floorbench_timing, "ax", @progbits

# Copy k of every loop starts k * 0x110 bytes into its page: a different 16-byte, 32-byte and
# 64-byte alignment of the loop and its call in each copy.
        .macro  SLOT k
        .p2align 12
        .if     \k
        .skip   \k * 0x110, 0xcc
        .endif
        .endm

        .macro  COPY k
        SLOT    \k
        THROUGHPUT TimingLoopExtendedThroughput\k, t, 4
        SLOT    \k
        LATENCY    TimingLoopExtendedLatency\k, t, 4
        SLOT    \k
        THROUGHPUT TimingLoopDoubleThroughput\k, l, 3
        SLOT    \k
        LATENCY    TimingLoopDoubleLatency\k, l, 3
        SLOT    \k
        THROUGHPUT TimingLoopSingleThroughput\k, s, 2
        SLOT    \k
        LATENCY    TimingLoopSingleLatency\k, s, 2
        .endm

        COPY    0
        COPY    1
        COPY    2
        COPY    3

# The empty kernels: what a call costs, per width. Each returns its argument's low bits, so a
# latency chain runs through it as through a kernel; no x87.
        .p2align 12
        .globl  TimingEmptyExtended
        .type   TimingEmptyExtended, @function
TimingEmptyExtended:
        .cfi_startproc
        movq    8(%rsp), %rax
        ret
        .cfi_endproc
        .size   TimingEmptyExtended, .-TimingEmptyExtended

        .p2align 4
        .globl  TimingEmptyDouble
        .type   TimingEmptyDouble, @function
TimingEmptyDouble:
        .cfi_startproc
        movq    %xmm0, %rax
        ret
        .cfi_endproc
        .size   TimingEmptyDouble, .-TimingEmptyDouble

        .p2align 4
        .globl  TimingEmptySingle
        .type   TimingEmptySingle, @function
TimingEmptySingle:
        .cfi_startproc
        movd    %xmm0, %eax
        ret
        .cfi_endproc
        .size   TimingEmptySingle, .-TimingEmptySingle

        .section .data.rel.ro, "aw", @progbits
        .p2align 3
# TimingLoopTable[width][mode][copy]: width 0 extended, 1 double, 2 single; mode 0 throughput, 1 latency.
        .globl  TimingLoopTable
        .type   TimingLoopTable, @object
TimingLoopTable:
        .quad   TimingLoopExtendedThroughput0, TimingLoopExtendedThroughput1, TimingLoopExtendedThroughput2, TimingLoopExtendedThroughput3
        .quad   TimingLoopExtendedLatency0, TimingLoopExtendedLatency1, TimingLoopExtendedLatency2, TimingLoopExtendedLatency3
        .quad   TimingLoopDoubleThroughput0, TimingLoopDoubleThroughput1, TimingLoopDoubleThroughput2, TimingLoopDoubleThroughput3
        .quad   TimingLoopDoubleLatency0, TimingLoopDoubleLatency1, TimingLoopDoubleLatency2, TimingLoopDoubleLatency3
        .quad   TimingLoopSingleThroughput0, TimingLoopSingleThroughput1, TimingLoopSingleThroughput2, TimingLoopSingleThroughput3
        .quad   TimingLoopSingleLatency0, TimingLoopSingleLatency1, TimingLoopSingleLatency2, TimingLoopSingleLatency3
        .size   TimingLoopTable, .-TimingLoopTable

        .section .note.GNU-stack,"",@progbits
