// SPDX-License-Identifier: MIT
// One kernel call single-stepped under ptrace in a child process, as raw machine state: what
// each instruction left in the integer and x87 registers and which stack bytes it changed. No
// disassembly here (the trace command does that), so the runner can trace a loaded kernel with
// the same code and send the raw trace back as data.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kernels/Kernels.h"

namespace trace {

// The x87 unit after a step, as FXSAVE holds it, with the full tag word rebuilt.
struct TX87State {
  std::uint16_t ControlWord = 0;
  std::uint16_t StatusWord = 0;
  std::uint16_t TagWord = 0;                        // two bits per physical register R0..R7
  std::array<std::array<std::uint8_t, 10>, 8> St{};  // ST(0)..ST(7), 80-bit little-endian
  friend bool operator==(const TX87State&, const TX87State&) = default;
};

// rax rbx rcx rdx rsi rdi rbp rsp r8 .. r15, in this order.
inline constexpr int GprCount = 16;
extern const std::array<const char*, GprCount> GprNames;

struct TRegisters {
  std::array<std::uint64_t, GprCount> Gpr{};
  std::uint64_t Rip = 0;
  std::uint64_t Rflags = 0;
  friend bool operator==(const TRegisters&, const TRegisters&) = default;
};

// Bytes of the stack that an instruction changed, as they are after it.
struct TMemoryWrite {
  std::uint64_t Address = 0;
  std::vector<std::uint8_t> Bytes;
  friend bool operator==(const TMemoryWrite&, const TMemoryWrite&) = default;
};

inline constexpr std::size_t MaxInstructionBytes = 16;

struct TRawStep {
  std::uint64_t Address = 0;                          // of the instruction executed
  std::array<std::uint8_t, MaxInstructionBytes> Code{};  // bytes from there (the instruction and what follows)
  TRegisters After;
  TX87State X87After;
  std::vector<TMemoryWrite> Writes;
  friend bool operator==(const TRawStep&, const TRawStep&) = default;
};

enum class TTraceEnd {
  Returned,       // back at the caller's return address with its stack pointer
  StepLimit,      // still inside after the limit of steps
  Signal,         // a signal stopped it (an x87 fault, a crash) at After's instruction
  NotEntered,     // the call never reached the kernel (the argument's narrowing faulted, say)
};

struct TRawTrace {
  std::uint64_t Entry = 0;
  TRegisters AtEntry;
  TX87State X87AtEntry;
  std::array<std::uint8_t, 16> Argument{};  // xmm0 (Double, Single) or the 16 bytes above the return address
  std::uint64_t StackBase = 0;              // the window of stack that Writes cover, as at entry
  std::vector<std::uint8_t> StackAtEntry;
  std::vector<TRawStep> Steps;
  TTraceEnd End = TTraceEnd::NotEntered;
  int Signal = 0;
  std::uint64_t SignalAddress = 0;
  std::int64_t Result = 0;  // rax at the return
  friend bool operator==(const TRawTrace&, const TRawTrace&) = default;
};

// Below the stack pointer at entry: the red zone and room for the frames of what the kernel calls.
inline constexpr std::uint64_t StackBelow = 512;
inline constexpr std::uint64_t StackAbove = 64;
inline constexpr std::uint64_t DefaultMaxSteps = 10000;
inline constexpr std::uint64_t MostMaxSteps = 50000;  // a loaded kernel's raw trace stays within the runner's answer

// Forks a child that loads the control word, narrows x to the precision's width under it and
// calls the kernel at function; traces it from its first instruction until it returns, at most
// maxSteps instructions. Raises Exception when the child cannot be traced (ptrace refused).
// inChild, when given, runs in the child once it is traceable and before the kernel (the runner
// confines it there); the child ends at once when it returns false.
TRawTrace TraceKernel(TPrecision precision, const void* function, long double x, std::uint16_t controlWord,
                      std::uint64_t maxSteps, bool (*inChild)() = nullptr);

// The raw trace as data between processes, and back; FromJson raises Exception on a document
// that is not a whole, consistent trace.
nlohmann::json RawTraceJson(const TRawTrace& trace);
TRawTrace RawTraceFromJson(const nlohmann::json& json, std::uint64_t maxSteps);

}  // namespace trace
