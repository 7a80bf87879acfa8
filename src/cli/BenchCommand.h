// floorbench-cli bench [LABEL... | all]: per-call throughput and latency of kernels.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

struct TBenchOptions {
  std::vector<std::string> Labels;  // empty or "all": every built-in kernel and the three references
  int Repetitions = 10;
  std::optional<int> Cpu;           // default: the CPU the command starts on
  std::string Values;               // numbers separated by commas or spaces; empty: the default set
  std::uint64_t Seed = 1;
  std::uint64_t Calls = 0;          // 0: the engine's default
  std::string Json, Csv, Chart;
  std::vector<std::string> Load;    // shared objects with kernels, looked up by label
  bool NoWarnings = false;
};

// Adds the "bench" subcommand with its options to `app`; `options` must outlive the parse.
CLI::App* AddBenchCommand(CLI::App& app, TBenchOptions& options);

// Runs the command: the table to `out`, warnings and progress to `err`. Returns the exit status:
// 0 done; 2 an error (bad arguments, a kernel fault, a file that could not be written); 130 interrupted.
int RunBenchCommand(const TBenchOptions& options, std::ostream& out, std::ostream& err);

// Parses "--values" text: numbers separated by commas and/or white space, each finite with
// -2^63 <= x < 2^63. Throws std::invalid_argument naming the bad item.
std::vector<long double> ParseBenchValues(const std::string& text);
