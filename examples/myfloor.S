# SPDX-License-Identifier: MIT
# Two Double floor kernels for floorbench, ready to load:
#
#     cc -shared -o myfloor.so myfloor.S
#     floorbench-cli validate --load ./myfloor.so FloorDoubleSSE41 FloorDoubleQVM1Copy
#
# Every exported function named Floor + Extended|Double|Single + a tag is a kernel; no other
# registration. The contract and calling convention are in include/floorbench/Kernel.h.

        .section .rodata
        .p2align 3
.LMinus2p63: .double -9223372036854775808.0

        .text

# FloorDoubleSSE41: SSE4.1 round toward minus infinity, then a truncating conversion.
# Argument in %xmm0, floor in %rax. The main path never touches the x87 unit, so its control
# word and register stack stay as they were. cvttsd2si gives 2^63 (the integer indefinite) for
# every value it cannot convert, and for -2^63 itself; for any other such value an x87 store
# raises the invalid-operation fault the contract asks for, surfacing at the fwait.
        .globl  FloorDoubleSSE41
        .type   FloorDoubleSSE41, @function
        .p2align 4
FloorDoubleSSE41:
        .cfi_startproc
        roundsd $9, %xmm0, %xmm1        # round down, precision exception suppressed
        cvttsd2si %xmm1, %rax
        movabsq $0x8000000000000000, %rcx
        cmpq    %rcx, %rax
        je      1f
        ret
1:      ucomisd .LMinus2p63(%rip), %xmm0
        jne     2f
        jp      2f
        ret                             # -2^63 exactly
2:      movsd   %xmm0, -8(%rsp)
        fldl    -8(%rsp)
        fistpll -8(%rsp)                # invalid operation, pop
        fwait                           # the fault surfaces here
        movq    -8(%rsp), %rax
        ret
        .cfi_endproc
        .size   FloorDoubleSSE41, .-FloorDoubleSSE41

# FloorDoubleQVM1Copy: the built-in FloorDoubleQVM1 under another tag, a place to start from.
# Round down for the integer store, precision field kept. No frame; temporaries in the red
# zone: result slot -8(%rsp) (its first two bytes carry the working word until the store),
# saved word -12(%rsp), the spilled argument -24(%rsp). Out of range: the store's invalid
# operation surfaces at the reloading fldcw.
        .globl  FloorDoubleQVM1Copy
        .type   FloorDoubleQVM1Copy, @function
        .p2align 4
FloorDoubleQVM1Copy:
        .cfi_startproc
        movsd   %xmm0, -24(%rsp)
        fnstcw  -12(%rsp)               # saved word
        movzwl  -12(%rsp), %eax
        orl     $0x0400, %eax           # RC bit 10 set ...
        andl    $0xF7FF, %eax           # ... bit 11 clear: round down
        movw    %ax, -8(%rsp)           # working word into the result slot
        fldcw   -8(%rsp)
        fldl    -24(%rsp)
        fistpll -8(%rsp)                # floor into the result slot, pop
        movq    -8(%rsp), %rax
        fldcw   -12(%rsp)               # caller's word back
        ret
        .cfi_endproc
        .size   FloorDoubleQVM1Copy, .-FloorDoubleQVM1Copy

        .section .note.GNU-stack,"",@progbits
