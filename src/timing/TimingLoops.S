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

        .macro  LOOP_BEGIN name
        .globl  \name
        .type   \name, @function
\name:
        .cfi_startproc
        pushq   %rbx
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %rbx, 0
        pushq   %rbp
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %rbp, 0
        pushq   %r12
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %r12, 0
        pushq   %r13
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %r13, 0
        pushq   %r14
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %r14, 0
        pushq   %r15
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %r15, 0
        subq    $40, %rsp               # 16-byte aligned at every call
        .cfi_adjust_cfa_offset 40
        movq    %rdi, %r12              # kernel
        movq    %rsi, %r13              # values
        movq    %rdx, %r14              # mask
        movq    %rcx, %r15              # calls
        movq    %r8, 16(%rsp)           # sink
        xorl    %ebx, %ebx              # i
        xorl    %ebp, %ebp              # sum of results
        lfence
        rdtsc
        lfence                          # nothing of the loop starts before the read
        shlq    $32, %rdx
        orq     %rdx, %rax
        movq    %rax, 24(%rsp)
        xorl    %eax, %eax              # "previous result" of the first latency call
        .endm

        .macro  LOOP_END name
        rdtscp                          # waits for the loop's last instruction
        lfence
        shlq    $32, %rdx
        orq     %rdx, %rax
        subq    24(%rsp), %rax          # ticks
        movq    16(%rsp), %rdx
        movq    %rbp, (%rdx)            # results kept alive
        addq    $40, %rsp
        .cfi_adjust_cfa_offset -40
        popq    %r15
        .cfi_adjust_cfa_offset -8
        .cfi_restore %r15
        popq    %r14
        .cfi_adjust_cfa_offset -8
        .cfi_restore %r14
        popq    %r13
        .cfi_adjust_cfa_offset -8
        .cfi_restore %r13
        popq    %r12
        .cfi_adjust_cfa_offset -8
        .cfi_restore %r12
        popq    %rbp
        .cfi_adjust_cfa_offset -8
        .cfi_restore %rbp
        popq    %rbx
        .cfi_adjust_cfa_offset -8
        .cfi_restore %rbx
        ret
        .cfi_endproc
        .size   \name, .-\name
        .endm

# ARGUMENT width: the value at offset %rax into place: extended on the stack, else in %xmm0.
        .macro  ARGUMENT width
        .ifc    \width, t
        movdqa  (%r13,%rax), %xmm1      # 16 bytes through an integer register, no rounding
        movdqa  %xmm1, (%rsp)
        .endif
        .ifc    \width, l
        movsd   (%r13,%rax), %xmm0
        .endif
        .ifc    \width, s
        movss   (%r13,%rax), %xmm0
        .endif
        .endm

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
