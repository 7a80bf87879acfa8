// SPDX-License-Identifier: MIT
// What floorbench and floorbench-runner say to each other: a request (one command on one loaded
// kernel) and an answer, both JSON documents. The runner turns a result into an answer; the
// program reads an answer back into a result only when it is complete and consistent for the
// command it asked, and otherwise names what is wrong with it. Here the envelope; each command's
// arguments and result are command/RunnerRecords.h.
//
// The checks are against accidents (a kernel that scribbles on a descriptor, a runner cut short),
// not against a kernel that lies on purpose: that one runs with the user's rights and can write
// any answer it likes.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kernels/Kernels.h"
#include "rtl/Exceptions.h"

namespace runner {

// The runner's descriptors, as the program hands them over.
inline constexpr int AnswerFd = 3;
inline constexpr int RequestFd = 4;
inline constexpr int TrialPageFd = 5;
inline constexpr int KernelFileFd = 6;
inline constexpr int FirstFreeFd = 7;

// The commands a runner runs.
namespace command {
inline constexpr const char* Validate = "validate";
inline constexpr const char* Score = "score";
inline constexpr const char* Floor = "floor";
inline constexpr const char* Bench = "bench";
inline constexpr const char* Verify = "verify";
// One call single-stepped in the runner's child (command/Tracer.h); the answer is the raw trace.
inline constexpr const char* Trace = "trace";
// The file opened and each kernel of it found, nothing run: a file the dynamic loader refuses is
// refused before any command.
inline constexpr const char* Open = "open";
}  // namespace command

// What is asked: the command, the kernel, the x87 state and settings items to run it under, and
// the command's own arguments.
struct TRequest {
  std::string Command;
  std::string Label;
  std::string File;  // the path the user gave, for the dynamic loader's messages
  TPrecision Precision = TPrecision::Extended;
  std::uint16_t ControlWord = 0;
  std::uint16_t DefaultControlWord = 0;
  int PrecisionItem = 0;
  int RoundingItem = 0;
  std::uint64_t Token = 0;  // echoed in the answer: an answer to another request is not this one's
  nlohmann::json Arguments = nlohmann::json::object();
};
nlohmann::json RequestJson(const TRequest& request);
// Raises Exception for a request that is not one.
TRequest RequestFromJson(const nlohmann::json& json);

// An answer that is not complete or not consistent for the request: the reason.
class EMalformedAnswer : public Exception {
 public:
  using Exception::Exception;
};

// The three kinds of answer.
namespace answer {
inline constexpr const char* Result = "result";        // the command's result
inline constexpr const char* Exception = "exception";  // one of the program's exceptions, by class
inline constexpr const char* Thrown = "thrown";        // another C++ exception: the kernel's result
}  // namespace answer

nlohmann::json ResultAnswer(const TRequest& request, nlohmann::json result);
nlohmann::json ExceptionAnswer(const TRequest& request, const ::Exception& e);
nlohmann::json ThrownAnswer(const TRequest& request, const std::string& what);

// An exception crossing processes travels as its class name and comes back as itself.
std::string ExceptionClassName(const ::Exception& e);
[[noreturn]] void RaiseByClass(const std::string& className, const std::string& message);

// Reading a stranger's document: each raises EMalformedAnswer naming the field that is missing,
// of another type or out of range (the commands' records are read with these too).
[[noreturn]] void Malformed(const std::string& why);
const nlohmann::json& Field(const nlohmann::json& j, const char* name);
bool Bool(const nlohmann::json& j, const char* name);
double Number(const nlohmann::json& j, const char* name);
std::int64_t Integer(const nlohmann::json& j, const char* name);
std::uint64_t Unsigned(const nlohmann::json& j, const char* name);
std::int64_t InRange(const nlohmann::json& j, const char* name, std::int64_t low, std::int64_t high);
std::string String(const nlohmann::json& j, const char* name);
const nlohmann::json& Array(const nlohmann::json& j, const char* name);
// A long double as its bits, exactly: [sign and exponent, significand].
nlohmann::json ExtendedJson(long double x);
long double ExtendedFromJson(const nlohmann::json& j);

}  // namespace runner
