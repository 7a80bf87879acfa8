# SPDX-License-Identifier: MIT
# Bare loops: each kernel's instructions written straight into the timing loop, no call and no
# ret, with the stack pointer where the kernel would see it (8 bytes lower, as after a call).
# Same framing, arguments and latency chain as the timing loops, so that "loop with the body"
# less "loop with the empty body" is the kernel's own cost, to set against bench's net figure.
#
# uint64_t Bare<Kernel><Mode>(const void* unused, const void* values, uint64_t mask,
#                            uint64_t calls, int64_t* sink) -> TSC ticks of the loop

#include "TimingLoopMacros.inc"

        .section .rodata
        .p2align 2
.LZero: .float 0.0

        .text

# The kernels' bodies as FloorUnit.S and FloorZRWUnit.S have them, less the final ret.
        .macro  BODY_QVM1 width, arg
        .ifc    \width, l
        movsd   %xmm0, -24(%rsp)
        .endif
        .ifc    \width, s
        movss   %xmm0, -24(%rsp)
        .endif
        fnstcw  -12(%rsp)
        movzwl  -12(%rsp), %eax
        orl     $0x0400, %eax
        andl    $0xF7FF, %eax
        movw    %ax, -8(%rsp)
        fldcw   -8(%rsp)
        fld\width \arg
        fistpll -8(%rsp)
        movq    -8(%rsp), %rax
        fldcw   -12(%rsp)
        .endm

        .macro  BODY_QVMPas1 width, arg
        subq    $24, %rsp
        .ifc    \width, l
        movsd   %xmm0, 8(%rsp)
        .endif
        .ifc    \width, s
        movss   %xmm0, 8(%rsp)
        .endif
        fld\width \arg
        call    RTLTrunc
        movq    %rax, (%rsp)
        fld\width \arg
        fcomps  .LZero(%rip)
        fnstsw  %ax
        sahf
        jae     1f
        fildll  (%rsp)
        .ifc    \width, t
        fldt    \arg
        fsubp   %st, %st(1)
        .else
        fsubr\width \arg
        .endif
        fcomps  .LZero(%rip)
        fnstsw  %ax
        sahf
        je      1f
        subq    $1, (%rsp)
1:      movq    (%rsp), %rax
        addq    $24, %rsp
        .endm

        .macro  BODY_ZRW width, arg
        subq    $16, %rsp
        .ifc    \width, l
        movsd   %xmm0, -8(%rsp)
        .endif
        .ifc    \width, s
        movss   %xmm0, -8(%rsp)
        .endif
        fnstcw  (%rsp)
        movzwl  (%rsp), %eax
        andl    $0xF7FF, %eax
        orl     $0x0700, %eax
        movw    %ax, 2(%rsp)
        fldcw   2(%rsp)
        fld\width \arg
        fistpll 8(%rsp)
        fldcw   (%rsp)
        movq    8(%rsp), %rax
        addq    $16, %rsp
        .endm

# The empty kernels' bodies: the argument's low bits.
        .macro  BODY_EMPTY width, arg
        .ifc    \width, t
        movq    8(%rsp), %rax
        .endif
        .ifc    \width, l
        movq    %xmm0, %rax
        .endif
        .ifc    \width, s
        movd    %xmm0, %eax
        .endif
        .endm

        .macro  BARE_ARGUMENT width
        .ifc    \width, t
        movdqa  (%r13,%rax), %xmm1
        movdqa  %xmm1, 8(%rsp)          # where the kernel finds it after the call
        .endif
        .ifc    \width, l
        movsd   (%r13,%rax), %xmm0
        .endif
        .ifc    \width, s
        movss   (%r13,%rax), %xmm0
        .endif
        .endm

# BARE name, width (t/l/s), shift (log2 of the value stride), latency (0/1), body, arg
        .macro  BARE name, width, shift, latency, body, arg
        .p2align 6
        LOOP_BEGIN \name
        subq    $8, %rsp                # the kernel's view: as if a return address were pushed
        .cfi_adjust_cfa_offset 8
        .p2align 4
9:
        .if     \latency
        movq    %rbx, %rdx
        andq    %r14, %rdx
        shlq    $\shift, %rdx
        andq    $0, %rax
        addq    %rdx, %rax
        .else
        movq    %rbx, %rax
        andq    %r14, %rax
        shlq    $\shift, %rax
        .endif
        BARE_ARGUMENT \width
        \body   \width, \arg
        addq    %rax, %rbp
        incq    %rbx
        cmpq    %r15, %rbx
        jb      9b
        addq    $8, %rsp
        .cfi_adjust_cfa_offset -8
        LOOP_END \name
        .endm

        .macro  BARE_BOTH name, width, shift, body, arg
        BARE    \name\()Throughput, \width, \shift, 0, \body, \arg
        BARE    \name\()Latency, \width, \shift, 1, \body, \arg
        .endm

        BARE_BOTH BareFloorExtendedEmpty, t, 4, BODY_EMPTY, 8(%rsp)
        BARE_BOTH BareFloorDoubleEmpty, l, 3, BODY_EMPTY, -24(%rsp)
        BARE_BOTH BareFloorSingleEmpty, s, 2, BODY_EMPTY, -24(%rsp)
        BARE_BOTH BareFloorExtendedQVM1, t, 4, BODY_QVM1, 8(%rsp)
        BARE_BOTH BareFloorDoubleQVM1, l, 3, BODY_QVM1, -24(%rsp)
        BARE_BOTH BareFloorSingleQVM1, s, 2, BODY_QVM1, -24(%rsp)
        BARE_BOTH BareFloorExtendedQVMPas1, t, 4, BODY_QVMPas1, 32(%rsp)
        BARE_BOTH BareFloorDoubleQVMPas1, l, 3, BODY_QVMPas1, 8(%rsp)
        BARE_BOTH BareFloorSingleQVMPas1, s, 2, BODY_QVMPas1, 8(%rsp)
        BARE_BOTH BareFloorExtendedZRW, t, 4, BODY_ZRW, 24(%rsp)
        BARE_BOTH BareFloorDoubleZRW, l, 3, BODY_ZRW, -8(%rsp)
        BARE_BOTH BareFloorSingleZRW, s, 2, BODY_ZRW, -8(%rsp)

        .section .note.GNU-stack,"",@progbits
