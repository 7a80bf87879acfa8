// SPDX-License-Identifier: MIT
// Trace as a command: one kernel called once on one value under one control word, in a child
// under ptrace single-step (the runner's child for a loaded kernel), each instruction
// disassembled by capstone and shown with what it changed; then the result, the exact floor and
// the verdict for that value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command/Observer.h"
#include "command/Tracer.h"
#include "rtl/Exceptions.h"
#include "verify/Reference.h"
#include "verify/VerifyResults.h"

struct TTraceRequest {
  TKernelTarget Kernel;
  std::string ValueText;          // as typed; read as the Develop command reads X
  std::uint16_t ControlWord = 0;  // the word the kernel is called under
  std::uint64_t MaxSteps = trace::DefaultMaxSteps;
  std::optional<long double> Value;  // when given, the value itself (a failing value of verify), not ValueText's
};

// An x87 register as a step left it.
struct TTraceStRegister {
  int Index = 0;        // ST(i)
  std::string Decimal;  // 21 significant digits
  std::string Hex;      // the 80 bits, sign and exponent first: "0xbffe8000000000000000"
  std::string Tag;      // "valid", "zero", "special", "empty"
};

struct TTraceMemory {
  std::uint64_t Address = 0;
  std::int64_t Offset = 0;  // from the stack pointer at the kernel's entry
  std::string Bytes;        // "00 00 e0 bf", lowest address first
};

struct TTraceStep {
  int Number = 0;  // from 1
  std::uint64_t Address = 0;
  std::int64_t Offset = 0;  // from the kernel's entry (below it: a routine it calls)
  std::string Bytes;         // "db 6c 24 08"
  std::string Mnemonic;      // "fldt"
  std::string Text;          // "fldt   0x8(%rsp)"
  std::vector<TTraceStRegister> St;  // those that changed (value or tag)
  std::string St0Hex;                // ST(0) after it, always: its bits, or "empty"
  std::uint16_t ControlWord = 0;
  std::string ControlText;           // "PC 64-bit, RC nearest, masked PM UM DM"
  bool ControlChanged = false;
  std::uint16_t StatusWord = 0;
  std::string StatusText;            // "TOP 7, C3 0 C2 0 C1 0 C0 0, raised PE"
  std::vector<std::pair<std::string, std::uint64_t>> Registers;  // the integer registers it changed
  std::vector<TTraceMemory> Memory;  // the stack bytes it changed
};

struct TTraceRecord {
  TTraceRequest Request;
  TPrecision Precision = TPrecision::Extended;
  std::string Label;
  bool Loaded = false;
  std::string ArgumentDecimal;  // the value as the kernel received it
  std::string ArgumentHex;
  std::vector<TTraceStRegister> StAtEntry;  // ST(0) .. ST(7) as the kernel found them
  std::vector<TTraceStep> Steps;
  trace::TTraceEnd End = trace::TTraceEnd::NotEntered;
  std::optional<std::int64_t> Result;  // when it returned
  verify::TReference Reference{};
  std::string Fault;                   // "SIGFPE at +0x12 (fistpll -0x8(%rsp))", when a signal stopped it
  bool Passed = false;
  std::string Why;                     // what made it fail, or "" when it passed
  std::vector<std::string> Lines;      // the text, in the report pane's format
};

// The kernel did not return within --max-steps instructions: it spins, or its loop runs long.
// Carries the steps that ran.
class ETraceStepLimit : public Exception {
 public:
  explicit ETraceStepLimit(TTraceRecord record);
  TTraceRecord Record;
};

class TTraceObserver : public TCommandObserver {
 public:
  // The whole trace, before its lines are appended.
  virtual void Traced(const TTraceRecord& record) { (void)record; }

 protected:
  ~TTraceObserver() = default;
};

// Raises EArgumentError for a bad request (no such kernel, a reference floor, a step limit out
// of 1 .. trace::MostMaxSteps, a value that does not read), ETraceStepLimit when the kernel does
// not return in time, Exception when it cannot be traced. The observer gets every line.
TTraceRecord RunTraceCommand(const TTraceRequest& request, TTraceObserver& observer);

// The raw trace in words: disassembly, the changes per step, the verdict. Public for the runner's
// path and the tests, which build raw traces of their own.
TTraceRecord DescribeTrace(const TTraceRequest& request, TPrecision precision, const std::string& label, bool loaded,
                           const trace::TRawTrace& raw);

// The control word of a verification setting: the start-up word with its two fields replaced.
std::uint16_t SettingControlWord(verify::TSetting setting);
// "PC 64-bit, RC down, masked PM UM DM"; "TOP 7, C3 0 C2 0 C1 0 C0 0, flags PE".
std::string ControlWordFields(std::uint16_t word);
std::string StatusWordFields(std::uint16_t word, std::uint16_t before);
