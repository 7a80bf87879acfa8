// SPDX-License-Identifier: MIT
// The values floorbench-cli's options take, each checked by a small function that names the
// option and what it accepts: "--pause-ms: 'abc' is not a whole number from 0 to 60000".
//
// The ...Problem functions return the complaint without the option's name (empty when the text
// is good), which is what a CLI11 check gives back; the parser puts "--name: " before it. The
// others raise EUsageError with the whole message.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kernels/Kernels.h"
#include "rtl/Exceptions.h"

namespace cli {

// A bad command line: status 2, the message on stderr after "floorbench-cli: ".
class EUsageError : public Exception {
 public:
  using Exception::Exception;
};

// Decimal digits only (no sign, no hex, no exponent), from lo to hi.
std::string WholeNumberProblem(const std::string& text, std::uint64_t lo, std::uint64_t hi);
std::uint64_t WholeNumber(std::string_view option, const std::string& text, std::uint64_t lo, std::uint64_t hi);
CLI::Validator WholeNumberCheck(std::uint64_t lo, std::uint64_t hi);

// A time in seconds: a decimal number ('.' as the separator, an optional exponent) above 0 and
// at most most; never NaN or infinite.
std::string SecondsProblem(const std::string& text, double most);
CLI::Validator SecondsCheck(double most);

// A decimal number of 0 or more ('.' as the separator, an optional exponent); never NaN, infinite
// or hexadecimal.
std::string NonNegativeDecimalProblem(const std::string& text);
CLI::Validator NonNegativeDecimalCheck();

// A file name for an output; "-" is standard output; empty is refused, and so is a name whose
// folder is missing or not writable, or that names a folder.
std::string OutputFileProblem(const std::string& text);
CLI::Validator OutputFileCheck();

// A list of values (command/ValueText.h reads it): refuses a list without a value (empty, or
// separators only) where the parser reads it.
CLI::Validator ValueListCheck();

// The worker threads verify uses by default: one per CPU this process may run on.
unsigned DefaultThreadCount();
// The CPUs this process may run on, as "0-3,8" (for messages).
std::string AllowedCpusText();
// Whether the process may run on cpu.
bool CpuAllowed(int cpu);

// The list with later copies of an item dropped, in the order first given.
std::vector<std::string> WithoutRepeats(const std::vector<std::string>& items);
// Files with later names of the same file (the same real path) dropped; a name that does not
// resolve is kept, for the loader to refuse.
std::vector<std::string> WithoutRepeatedFiles(const std::vector<std::string>& files);

// Escape codes only on a terminal that understands them (not TERM=dumb, not unset).
bool TerminalTakesEscapes(int descriptor);

}  // namespace cli
