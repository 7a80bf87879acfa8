// SPDX-License-Identifier: MIT
// Turns faults of the processor into the program's exceptions.
//
// A SIGFPE handler resets the x87 unit (RTLResetFPU: empty stack, RTLDefaultControlWord) and
// throws from the faulting instruction: EInvalidOp for an invalid x87 operation, EDivByZero
// for integer division, and the other EMathError classes for the remaining x87 faults.
// For the unwinder to find its way, a fault must surface in assembly with CFI or in C++ code
// compiled with -fnon-call-exceptions inside a function that has no cleanups of its own.
//
// Only a fault that an instruction of the thread itself raised, on a thread marked by
// RTLEnterKernelThread, becomes an exception. Any other SIGFPE (one sent by kill or sigqueue, a
// fault on a thread that cannot catch it such as one of Qt's) gets the default action: the
// process ends by SIGFPE.
#pragma once

#include <cstdint>

// Installed at start-up, before main, with the start-up word loaded; idempotent. Unmangled, so
// the link option of floorcore can name it and pull the start-up code into every program.
extern "C" void RTLInstallFaultBridge();

// Marks the calling thread as one that runs kernels: its x87 faults become exceptions. The main
// thread is marked at start-up; a worker thread calls this before its first kernel.
void RTLEnterKernelThread();

// The x87 control word in force where this thread's last fault surfaced (for a kernel: its
// working word).
std::uint16_t RTLFaultControlWord();
// True on a thread marked by RTLEnterKernelThread (the main thread included).
bool RTLInKernelThread();
