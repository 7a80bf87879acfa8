// SPDX-License-Identifier: MIT
// The commands' requests and results as floorbench and floorbench-runner send them
// (load/RunnerProtocol.h carries them): each command's arguments and result, both ways. The
// *FromJson functions read a stranger's data and raise runner::EMalformedAnswer.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "benchmark/TimedSweeps.h"
#include "kernels/Kernels.h"
#include "load/RunnerProtocol.h"
#include "timing/BenchRun.h"
#include "validation/Validation.h"
#include "verify/Verify.h"

namespace runner {

// The commands' arguments and results, each way.
nlohmann::json VerdictJson(const TVerdict& verdict);
TVerdict VerdictFromJson(const nlohmann::json& json);

// With the share of the sweep's wall time its thread ran, measured where the sweep ran.
nlohmann::json ScoreJson(const TBenchmarkResult& result, double cpuShare);
TBenchmarkResult ScoreFromJson(const nlohmann::json& json, double& cpuShare);

nlohmann::json FloorArguments(long double x);
long double FloorArgument(const nlohmann::json& arguments);
nlohmann::json FloorJson(std::int64_t result);
std::int64_t FloorFromJson(const nlohmann::json& json);

// The kernel, a baseline to time beside it (a built-in kernel, a reference floor or one of the
// same file), the settings and ticks per ns.
nlohmann::json BenchArguments(const TBenchKernel& kernel, const std::optional<TBenchKernel>& baseline,
                              const TBenchSettings& settings, double ticksPerNs);
// The settings and ticks per ns; the labels of the kernel and the baseline (empty: none) for
// the runner to find in its catalogue.
void BenchFromArguments(const nlohmann::json& arguments, std::string& label, std::string& baseline,
                        TBenchSettings& settings, double& ticksPerNs);
nlohmann::json BenchJson(const TBenchResult& result);
// The figures of a result measured with these settings (the summaries computed here; each
// series one figure per repetition).
void BenchFromJson(const nlohmann::json& json, const TBenchSettings& settings, TBenchResult& result);

// The value, the control word to call under and the step limit of a trace.
nlohmann::json TraceArguments(long double x, std::uint16_t controlWord, std::uint64_t maxSteps);
void TraceFromArguments(const nlohmann::json& arguments, long double& x, std::uint16_t& controlWord,
                        std::uint64_t& maxSteps);

nlohmann::json VerifyArguments(const verify::TVerifyOptions& options);
verify::TVerifyOptions VerifyOptionsFromArguments(const nlohmann::json& arguments);
nlohmann::json VerifyJson(const verify::TKernelResult& result);
// A result for this kernel under the settings asked, in their order; complete only when all ran.
verify::TKernelResult VerifyFromJson(const nlohmann::json& json, const std::string& label, TPrecision precision,
                                     const verify::TVerifyOptions& options);

}  // namespace runner
