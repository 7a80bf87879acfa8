// SPDX-License-Identifier: MIT
// The records of the commands as JSON, and the one list of their field names: every writer, the
// tests and docs/json.md (checked against AllFields) use these. Written by the library, never
// by hand.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/CheckCommand.h"
#include "command/Commands.h"
#include "command/TraceCommand.h"
#include "command/VerifyCommand.h"
#include "validation/Validation.h"

namespace field {
// The document.
inline constexpr const char* Program = "program";
inline constexpr const char* Version = "version";
inline constexpr const char* Machine = "machine";
inline constexpr const char* Settings = "settings";
inline constexpr const char* Command = "command";
inline constexpr const char* ExitStatus = "exit_status";
inline constexpr const char* Kernels = "kernels";
inline constexpr const char* Warnings = "warnings";
inline constexpr const char* ScoreRepetitions = "score_repetitions";
inline constexpr const char* Verify = "verify";
// The machine.
inline constexpr const char* CpuModel = "cpu_model";
inline constexpr const char* LogicalCores = "logical_cores";
inline constexpr const char* KernelRelease = "kernel_release";
inline constexpr const char* Compiler = "compiler";
// The settings in force (and a setting by its items: Precision, Rounding).
inline constexpr const char* Precision = "precision";
inline constexpr const char* Rounding = "rounding";
inline constexpr const char* ControlWord = "control_word";
inline constexpr const char* PauseMs = "pause_ms";
// A kernel record.
inline constexpr const char* Label = "label";
inline constexpr const char* Verdict = "verdict";
inline constexpr const char* FailedStep = "failed_step";
inline constexpr const char* Steps = "steps";
inline constexpr const char* Score = "score";
inline constexpr const char* CheckValue = "check_value";
inline constexpr const char* Reference = "reference";
inline constexpr const char* FailingValue = "failing_value";
inline constexpr const char* FailingValueExact = "failing_value_exact";
inline constexpr const char* WordExpected = "word_expected";
inline constexpr const char* WordSeen = "word_seen";
inline constexpr const char* Setting = "setting";
inline constexpr const char* Crash = "crash";
inline constexpr const char* ValueTried = "value_tried";
inline constexpr const char* Index = "index";
inline constexpr const char* Loaded = "loaded";
inline constexpr const char* Text = "text";
inline constexpr const char* Result = "result";
// A validation step.
inline constexpr const char* Name = "name";
inline constexpr const char* Passed = "passed";
inline constexpr const char* Seconds = "seconds";
// A repeated score's summary.
inline constexpr const char* Scores = "scores";
inline constexpr const char* Median = "median";
inline constexpr const char* Min = "min";
inline constexpr const char* Max = "max";
inline constexpr const char* Mad = "mad";
inline constexpr const char* Slow = "slow";            // per score: taken in a slow state, left out
inline constexpr const char* SlowRuns = "slow_runs";
inline constexpr const char* ProbeCycles = "probe_cycles";  // a score's x87 probe, cycles per pass
inline constexpr const char* CpuShare = "cpu_share";  // a score's thread CPU time over its wall time
// Verification: the request, a kernel's result, a setting's, a set's, a failure.
inline constexpr const char* Seed = "seed";
inline constexpr const char* Samples = "samples";
inline constexpr const char* Range = "range";
inline constexpr const char* Threads = "threads";
inline constexpr const char* Shard = "shard";
inline constexpr const char* Count = "count";
inline constexpr const char* KeepFailures = "keep_failures";
inline constexpr const char* Complete = "complete";
inline constexpr const char* Checked = "checked";
inline constexpr const char* Failed = "failed";
inline constexpr const char* Sets = "sets";
inline constexpr const char* FirstFailures = "first_failures";
inline constexpr const char* Simplest = "simplest";
inline constexpr const char* Set = "set";
// check
inline constexpr const char* Check = "check";
inline constexpr const char* Timing = "timing";
inline constexpr const char* TimingFailure = "timing_failure";
inline constexpr const char* LatencyCycles = "latency_cycles";
inline constexpr const char* ThroughputCycles = "throughput_cycles";
inline constexpr const char* NetLatencyCycles = "net_latency_cycles";
inline constexpr const char* NetThroughputCycles = "net_throughput_cycles";
inline constexpr const char* Repetitions = "repetitions";
inline constexpr const char* Cpu = "cpu";
inline constexpr const char* Bits = "bits";
inline constexpr const char* Value = "value";
inline constexpr const char* Kind = "kind";
inline constexpr const char* Expected = "expected";
inline constexpr const char* Got = "got";
inline constexpr const char* Detail = "detail";
// A trace: the document's "trace", its steps, their x87 registers and memory writes.
inline constexpr const char* Trace = "trace";
inline constexpr const char* MaxSteps = "max_steps";
inline constexpr const char* End = "end";
inline constexpr const char* Fault = "fault";
inline constexpr const char* Number = "number";
inline constexpr const char* Address = "address";
inline constexpr const char* Offset = "offset";
inline constexpr const char* Bytes = "bytes";
inline constexpr const char* St = "st";
inline constexpr const char* St0 = "st0";
inline constexpr const char* StatusWord = "status_word";
inline constexpr const char* ControlText = "control_text";
inline constexpr const char* StatusText = "status_text";
inline constexpr const char* Registers = "registers";
inline constexpr const char* Memory = "memory";
inline constexpr const char* Tag = "tag";
}  // namespace field

// Every field of every record, by record as docs/json.md heads them.
struct TFieldOfRecord {
  std::string_view Record;
  std::string_view Field;
};
extern const std::vector<TFieldOfRecord> AllFields;

// The document of a run around its kernel records and a verb's own fields; program is the one
// that ran it ("floorbench" for the window's Tools › Verify…).
// The kernels are taken by value: a caller done with its records moves them in (tens of
// thousands of listed kernels are not copied).
nlohmann::json DocumentJson(const std::string& command, int exitStatus, const nlohmann::json& settings,
                            nlohmann::json kernels, const nlohmann::json& extra,
                            std::string_view program = "floorbench-cli");
nlohmann::json MachineJson();
// The control-word settings in force now, by item and as the word.
nlohmann::json SettingsJson(int precisionItem, int roundingItem, int pauseMs);
// A kernel record with every field a command may fill, null (steps: empty) until it does.
nlohmann::json KernelJson(TPrecision precision, std::string_view label);
// list's and floor's kernel records.
nlohmann::json ListedKernelJson(TPrecision precision, std::string_view label, int index, bool loaded);
nlohmann::json FloorResultJson(TPrecision precision, std::string_view label, const std::string& text,
                               std::int64_t result);
// A verdict's fields of its kernel record.
nlohmann::json VerdictJson(const TVerdict& verdict);
// A timed sweep's fields of its kernel record.
nlohmann::json ScoreJson(bool reference, const TBenchmarkResult& result, double probeCycles = 0, double cpuShare = 1);
// A loaded kernel's crash or time-out: its fields of the kernel record; verify's set and setting
// that were running, where known.
nlohmann::json CrashJson(const std::string& cause, const std::optional<std::string>& valueTried,
                         std::string_view set = {}, const std::optional<verify::TSetting>& setting = std::nullopt);
// "0x1372".
std::string WordText(std::uint16_t word);

// A verification setting by its items: {"precision": "Single", "rounding": "rmDown"}.
nlohmann::json VerifySettingJson(verify::TSetting setting);
// A verified kernel's fields of its kernel record: verdict, verify and the first failure's
// failing_value and setting (a crash's fields are CrashJson's).
nlohmann::json VerifiedKernelJson(const verify::TKernelResult& result);
// The document's "verify": what the request ran with.
nlohmann::json VerifyRequestJson(const TVerifyRequest& request);
// A checked kernel's fields of its kernel record: verify's (or the crash's), timing and
// timing_failure.
nlohmann::json CheckedKernelJson(const TCheckedKernel& kernel);
// The document's "check": what the request ran with.
nlohmann::json CheckRequestJson(const TCheckRecord& record);
// A score as the documents carry it: to 0.1, the clock's whole milliseconds, without the
// conversion's rounding noise (45.69999999993968 is 45.7); as it is where that would change the
// whole number the report line shows.
double ScoreInJson(double score);
// The document's "score_repetitions".
nlohmann::json ScoreSummariesJson(const std::vector<TScoreSummary>& summaries);

// The document's "trace": the value, the word, every step, the end and the verdict.
nlohmann::json TraceJson(const TTraceRecord& record);
// trace's kernel record: verdict, text (the value as typed), result and reference.
nlohmann::json TracedKernelJson(const TTraceRecord& record);
