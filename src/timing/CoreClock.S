# SPDX-License-Identifier: MIT
# The core clock against the TSC, without performance counters: a chain of dependent register
# adds, each of which takes exactly one core cycle on every x86-64 (a register operand, so no
# front end can fold it away as it may an immediate). Ticks for a known number of cycles give
# the core cycles per TSC tick.
#
# uint64_t CoreClockChain(uint64_t rounds /*rdi*/)
#   Runs rounds x CORE_CLOCK_CHAIN dependent adds (rounds >= 1) and returns the TSC ticks they
#   took. The loop's own decrement and branch run beside the chain, off its critical path.
# On a page of its own, so nothing sharing its cache lines or its page moves its cost.

        .set    CORE_CLOCK_CHAIN, 1000          # adds per round (CoreClockChainLength)

        .section .text.floorbench_coreclock, "ax", @progbits
        .p2align 12
        .globl  CoreClockChain
        .type   CoreClockChain, @function
CoreClockChain:
        .cfi_startproc
        movq    %rdi, %r8                       # rounds
        movl    $1, %ecx                        # the addend, in a register
        lfence
        rdtsc
        lfence                                  # the chain starts after the read
        shlq    $32, %rdx
        orq     %rdx, %rax
        movq    %rax, %r9                       # start
        xorl    %eax, %eax
        .p2align 6
1:
        .rept   CORE_CLOCK_CHAIN
        addq    %rcx, %rax                      # one cycle, waits for the previous add
        .endr
        decq    %r8
        jnz     1b
        rdtscp                                  # waits for the chain's last add
        lfence
        shlq    $32, %rdx
        orq     %rdx, %rax
        subq    %r9, %rax                       # ticks
        ret
        .cfi_endproc
        .size   CoreClockChain, .-CoreClockChain
        .p2align 12                             # the rest of the page holds nothing else

        .section .note.GNU-stack,"",@progbits
