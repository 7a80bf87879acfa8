// SPDX-License-Identifier: MIT
#include "cli/OptionValues.h"

#include <errno.h>
#include <limits.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "rtl/Conversions.h"
#include "command/VerifyCommand.h"

namespace cli {

namespace {

// Checks option values as text before a run starts, and answers questions about CPUs, repeated
// names and the terminal. The Problem functions hold the rules and return an empty string for a
// good value; the Check functions wrap them as CLI11 validators, and WholeNumber turns the same
// complaint into an exception. Decimal values share PlainDecimal, which settles the syntax before
// strtod sees the text. The functions keep no state between calls.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// The x87 unit with every exception masked for the scope; flags raised meanwhile are cleared
// before the caller's word returns, so that none faults later under it.
class TMaskedX87 {
 public:
  TMaskedX87() {
    asm volatile("fnstcw %0" : "=m"(FSaved));
    // The low six bits of the control word are the exception masks. Setting them leaves precision
    // and rounding alone: 0x1372 becomes 0x137F.
    const std::uint16_t masked = FSaved | 0x3F;
    asm volatile("fldcw %0" ::"m"(masked));
  }
  ~TMaskedX87() { asm volatile("fnclex\n\tfldcw %0" ::"m"(FSaved) : "memory"); }
  TMaskedX87(const TMaskedX87&) = delete;
  TMaskedX87& operator=(const TMaskedX87&) = delete;

 private:
  std::uint16_t FSaved = 0;
};

CLI::Validator Check(std::function<std::string(std::string&)> problem, std::string description) {
  return CLI::Validator(std::move(problem), std::move(description));
}

}  // namespace

std::string WholeNumberProblem(const std::string& text, std::uint64_t lo, std::uint64_t hi) {
  const std::string problem =
      Quoted(text) + " is not a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
  // UINT64_MAX has 20 digits, so a longer text is refused at once, even if it is only padded with
  // leading zeros.
  if (text.empty() || text.size() > 20) return problem;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return problem;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. After 1844674407370955161 a final 5 still fits, as
    // the bound is that same number; a final 6 lowers the bound to 1844674407370955160 and is
    // refused.
    if (value > (UINT64_MAX - digit) / 10) return problem;
    value = value * 10 + digit;
  }
  return value < lo || value > hi ? problem : std::string();
}

std::uint64_t WholeNumber(std::string_view option, const std::string& text, std::uint64_t lo, std::uint64_t hi) {
  if (const std::string problem = WholeNumberProblem(text, lo, hi); !problem.empty())
    throw EUsageError(std::string(option) + ": " + problem);
  // The check above leaves only digits within range, so strtoull meets no sign, no trailing text
  // and no overflow here.
  return std::strtoull(text.c_str(), nullptr, 10);
}

CLI::Validator WholeNumberCheck(std::uint64_t lo, std::uint64_t hi) {
  // lo and hi are captured by value because the validator is used during the parse, long after
  // this call has returned.
  return Check([lo, hi](std::string& text) { return WholeNumberProblem(text, lo, hi); },
               "from " + std::to_string(lo) + " to " + std::to_string(hi));
}

namespace {

// Digits, optionally '.' and digits, optionally an exponent: no sign, no hex, no "nan" or "inf".
// The value, or nothing when the text is not such a number or is beyond the doubles.
std::optional<double> PlainDecimal(const std::string& text) {
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  // Digits on either side of the point count together, so "5." and ".5" pass while "." and an
  // empty text do not.
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // At most four exponent digits are taken. A fifth stays unread, so "1e00005" fails the
    // end-of-text test below although its value is small.
    const std::size_t first = i;
    while (i < text.size() && IsDigit(text[i]) && i - first < 4) ++i;
    if (i == first) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  double value;
  {
    const TMaskedX87 masked;  // an overflow to infinity is refused below, not raised
    value = std::strtod(text.c_str(), nullptr);
  }
  // "1e400" has good syntax but becomes infinity and is refused here. "1e-400" underflows to 0,
  // which is finite and is returned as a value.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

std::string SecondsProblem(const std::string& text, double most) {
  char limit[32];
  std::snprintf(limit, sizeof limit, "%g", most);
  const std::optional<double> value = PlainDecimal(text);
  return value && *value >= 0.001 && *value <= most
             ? std::string()
             : Quoted(text) + " is not a number of seconds from 0.001 to " + limit;
}

std::string NonNegativeDecimalProblem(const std::string& text) {
  return PlainDecimal(text) ? std::string() : Quoted(text) + " is not a decimal number of 0 or more";
}

CLI::Validator NonNegativeDecimalCheck() {
  return Check([](std::string& text) { return NonNegativeDecimalProblem(text); }, "0 or more");
}

CLI::Validator SecondsCheck(double most) {
  char limit[32];
  std::snprintf(limit, sizeof limit, "%g", most);
  return Check([most](std::string& text) { return SecondsProblem(text, most); },
               std::string("from 0.001 to ") + limit);
}

std::string OutputFileProblem(const std::string& text) {
  if (text.empty()) return "needs a file name ('-' for standard output)";
  if (text == "-") return {};
  // Judged when the command line is read, so a typo costs no run of minutes before the save
  // refuses it; the save still reports what changes meanwhile.
  namespace fs = std::filesystem;
  const fs::path path(text);
  // Passing an error code keeps these queries from throwing. A query that fails answers false, so
  // a folder that cannot be looked up is reported as missing.
  std::error_code error;
  if (fs::is_directory(path, error)) return Quoted(text) + " is a folder";
  // A bare name such as "out.json" has no parent path; the current folder is then the one to test.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (!fs::exists(folder, error)) return Quoted(text) + " cannot be written: there is no folder " + Quoted(folder.string());
  if (!fs::is_directory(folder, error)) return Quoted(text) + " cannot be written: " + Quoted(folder.string()) + " is no folder";
  // A new file is written beside the old one and renamed into place; without that, in place.
  const bool writable = ::access(folder.c_str(), W_OK | X_OK) == 0 ||
                        (fs::exists(path, error) && ::access(path.c_str(), W_OK) == 0);
  if (!writable) return Quoted(text) + " cannot be written: " + std::strerror(EACCES);
  return {};
}

CLI::Validator OutputFileCheck() {
  return Check([](std::string& text) { return OutputFileProblem(text); }, "");
}

CLI::Validator ValueListCheck() {
  return Check([](std::string& text) {
    // Asks only for one character that is no separator: ";, " is refused, while "abc" passes and
    // is left to whoever reads the list.
    return text.find_first_not_of(" \t\n;,") == std::string::npos ? std::string("no values given") : std::string();
  }, "");
}

unsigned DefaultThreadCount() { return DefaultVerifyThreads(); }

bool CpuAllowed(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The range is tested first because CPU_ISSET may only be asked about a number that fits the
  // set.
  if (cpu < 0 || cpu >= CPU_SETSIZE || sched_getaffinity(0, sizeof set, &set) != 0) return false;
  return CPU_ISSET(cpu, &set);
}

std::string AllowedCpusText() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return "unknown";
  std::string text;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    int last = cpu;
    while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) ++last;
    text += (text.empty() ? "" : ",") + std::to_string(cpu) + (last > cpu ? "-" + std::to_string(last) : "");
    // Skips the run just written. For CPUs 0 to 3 and 8, the first pass writes "0-3" and goes on
    // at 4; the run at 8 adds ",8".
    cpu = last;
  }
  return text;
}

std::vector<std::string> WithoutRepeats(const std::vector<std::string>& items) {
  std::vector<std::string> unique;
  for (const std::string& item : items)
    if (std::find(unique.begin(), unique.end(), item) == unique.end()) unique.push_back(item);
  return unique;
}

std::vector<std::string> WithoutRepeatedFiles(const std::vector<std::string>& files) {
  std::vector<std::string> unique;
  std::vector<std::string> real;
  for (const std::string& file : files) {
    char resolved[PATH_MAX];
    // "a.so" and "./a.so" get the same key, and the name given first is kept. An unresolved name
    // is its own key, so its exact repeats are dropped too.
    const std::string key = ::realpath(file.c_str(), resolved) ? std::string(resolved) : file;
    if (std::find(real.begin(), real.end(), key) != real.end()) continue;
    real.push_back(key);
    unique.push_back(file);
  }
  return unique;
}

bool TerminalTakesEscapes(int descriptor) {
  if (!::isatty(descriptor)) return false;
  const char* term = std::getenv("TERM");
  return term && *term && std::string_view(term) != "dumb";
}

}  // namespace cli
