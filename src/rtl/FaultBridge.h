// Turns faults of the processor into the program's exceptions.
//
// A SIGFPE handler resets the x87 unit (RTLResetFPU: empty stack, RTLDefaultControlWord) and
// throws from the faulting instruction: EInvalidOp for an invalid x87 operation, EDivByZero
// for integer division, and the other EMathError classes for the remaining x87 faults.
// For the unwinder to find its way, a fault must surface in assembly with CFI or in C++ code
// compiled with -fnon-call-exceptions inside a function that has no cleanups of its own.
#pragma once

#include <cstdint>

// Installed at start-up, before main; idempotent.
void RTLInstallFaultBridge();

// The x87 control word in force where the last fault surfaced (for a kernel: its working word).
std::uint16_t RTLFaultControlWord();

// Marks the calling thread as one that runs kernels, whose x87 faults become exceptions there.
// Call it first thing in every worker thread.
void RTLEnterKernelThread();
// True on a thread that called RTLEnterKernelThread.
bool RTLInKernelThread();
