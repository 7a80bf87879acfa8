# SPDX-License-Identifier: MIT
# A Extended floor kernel to start from: the built-in FloorExtendedQVM1 under the tag Mine.
# Check it as you edit (it is built with cc -shared -fPIC on every load):
#
#     floorbench-cli check --watch template-extended.S
#
# Every exported function named Floor + Extended|Double|Single + a tag is a kernel. The contract
# and calling convention are in include/floorbench/Kernel.h (Help > Kernel contract).

        .text

# FloorExtendedMine: the 80-bit argument at 8(%rsp), floor in %rax. Round down for the integer store, precision field kept.
# No frame; temporaries in the red zone: result slot -8(%rsp) (its first two bytes carry the
# working word until the store), saved word -12(%rsp). Out of range: the store's
# invalid operation surfaces at the reloading fldcw.
        .globl  FloorExtendedMine
        .type   FloorExtendedMine, @function
        .p2align 4
FloorExtendedMine:
        .cfi_startproc
        fnstcw  -12(%rsp)               # saved word
        movzwl  -12(%rsp), %eax
        orl     $0x0400, %eax           # RC bit 10 set ...
        andl    $0xF7FF, %eax           # ... bit 11 clear: round down
        movw    %ax, -8(%rsp)           # working word into the result slot
        fldcw   -8(%rsp)
        fldt    8(%rsp)                 # the argument, in its own width
        fistpll -8(%rsp)                # floor into the result slot, pop
        movq    -8(%rsp), %rax
        fldcw   -12(%rsp)               # caller's word back
        ret
        .cfi_endproc
        .size   FloorExtendedMine, .-FloorExtendedMine

        .section .note.GNU-stack,"",@progbits
