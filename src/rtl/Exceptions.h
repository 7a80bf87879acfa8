// SPDX-License-Identifier: MIT
// The program's exceptions. Each carries the message text that the user sees.
#pragma once

#include <exception>
#include <string>

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  const std::string& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

#define FLOORBENCH_EXCEPTION(Name, Base) \
  class Name : public Base {             \
   public:                               \
    using Base::Base;                    \
  };

// Faults of the x87 unit, raised by the fault bridge.
FLOORBENCH_EXCEPTION(EMathError, Exception)
FLOORBENCH_EXCEPTION(EInvalidOp, EMathError)
FLOORBENCH_EXCEPTION(EZeroDivide, EMathError)
FLOORBENCH_EXCEPTION(EOverflow, EMathError)
FLOORBENCH_EXCEPTION(EUnderflow, EMathError)
FLOORBENCH_EXCEPTION(EInexactResult, EMathError)
// Integer arithmetic.
FLOORBENCH_EXCEPTION(EIntError, Exception)
FLOORBENCH_EXCEPTION(EDivByZero, EIntError)
// Conversions, files, resources, printing.
FLOORBENCH_EXCEPTION(EConvertError, Exception)
FLOORBENCH_EXCEPTION(EStreamError, Exception)
FLOORBENCH_EXCEPTION(EFCreateError, EStreamError)
FLOORBENCH_EXCEPTION(EOutOfResources, Exception)
FLOORBENCH_EXCEPTION(EPrinter, Exception)
// A request a command cannot run: an unknown label, an option value out of its range.
FLOORBENCH_EXCEPTION(EArgumentError, Exception)

#undef FLOORBENCH_EXCEPTION

// Message texts shared by the raisers and the tests.
namespace msg {
inline constexpr const char* InvalidOp = "Invalid floating point operation";
inline constexpr const char* ZeroDivide = "Floating point division by zero";
inline constexpr const char* Overflow = "Floating point overflow";
inline constexpr const char* Underflow = "Floating point underflow";
inline constexpr const char* InexactResult = "Floating point inexact result";
inline constexpr const char* DivByZero = "Division by zero";
inline constexpr const char* InvalidFunction = "Invalid function selected";
inline constexpr const char* InvalidFloat = "'%s' is not a valid floating point value";
inline constexpr const char* LineInsertion = "RichEdit line insertion error";
inline constexpr const char* CannotCreateFile = "Cannot create file %s";
inline constexpr const char* SaveStreamFailed = "Failed to Save Stream";
inline constexpr const char* NoDefaultPrinter = "There is no default printer currently selected";
inline constexpr const char* PrinterNotValid = "Printer selected is not valid";

// A message with its one %s replaced by the argument.
inline std::string Format(const char* pattern, const std::string& argument) {
  std::string text(pattern);
  if (auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, argument);
  return text;
}
}  // namespace msg
