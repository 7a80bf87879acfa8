// SPDX-License-Identifier: MIT
#include <cstdio>
#include <string>

#include "cli/Cli.h"
#include "command/Suggest.h"
#include "cli/OptionValues.h"
#include "command/Records.h"
#include "cli/Progress.h"
#include "kernels/PrecisionTraits.h"
#include "rtl/Exceptions.h"
#include "rtl/Settings.h"

namespace cli {

namespace {

// Marks a kernel record whose line is out: a kernel run again gets a record of its own. Dropped
// before the document is written.
constexpr const char* Done = "done";

void WriteOut(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  // What is done stays printed, even if Ctrl-C ends the program next; a full disk is an error.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) throw EOutOfResources("Cannot write to standard output");
}

}  // namespace

TSession::TSession(const TCommonOptions& options, TProgress& progress) : Options(options), FProgress(progress) {}

void TSession::LoadSettings() {
  // As the window's start-up: both groups' handlers on their start-up items.
  LoadSettingsItem(TSettingsGroup::Precision, StartupPrecisionItem);
  LoadSettingsItem(TSettingsGroup::Rounding, StartupRoundingItem);
  if (!Options.Precision.empty())
    SetItemIndex(TSettingsGroup::Precision, SettingsItemOfWord(TSettingsGroup::Precision, Options.Precision));
  if (!Options.Rounding.empty())
    SetItemIndex(TSettingsGroup::Rounding, SettingsItemOfWord(TSettingsGroup::Rounding, Options.Rounding));
  for (TPrecision precision : AllPrecisions) SelectKernel(precision, 0);
}

nlohmann::json& TSession::Record(TPrecision precision, std::string_view label) {
  for (auto& record : Kernels)
    if (record[field::Label] == label && record[field::Precision] == PrecisionName(precision) && !record.contains(Done))
      return record;
  Kernels.push_back(KernelJson(precision, label));
  return Kernels.back();
}

nlohmann::json TSession::TakeKernelRecords() {
  nlohmann::json records = std::move(Kernels);
  Kernels = nlohmann::json::array();
  for (auto& record : records) record.erase(Done);
  return records;
}

void TSession::Print(const std::string& line) {
  FProgress.Clear();
  // A document or report on stdout takes the lines' place.
  if (Options.JsonFile != "-" && Options.ReportFile != "-") WriteOut(line);
}

void TSession::SelectKernel(TPrecision precision, int index) {
  SelectFloorFunction(precision, index);
  FSelected[static_cast<int>(precision)] = index;
}

std::string TSession::SelectedLabel(TPrecision precision) const {
  return std::string(KernelLabel(precision, FSelected[static_cast<int>(precision)]));
}

void TSession::AppendLine(const std::string& line) {
  Lines.push_back(line);
  Print(line);
  // A kernel judged or timed twice gets a record per run.
  if (!Kernels.empty()) Kernels.back()[Done] = true;
}

void TSession::BetweenItems() {}

void TSession::Judged(TPrecision precision, std::string_view label, const TVerdict& verdict) {
  if (!verdict.Passed) AnyFailed = true;
  Record(precision, label).update(VerdictJson(verdict));
}

void TSession::Scored(TPrecision precision, std::string_view label, bool reference, const TBenchmarkResult& result) {
  Scores.push_back({precision, std::string(label), result.Score, FProbeCycles, FCpuShare});
  Record(precision, label).update(ScoreJson(reference, result, FProbeCycles, FCpuShare));
}

void TSession::Warning(const std::string& warning) {
  Warnings.push_back(warning);
  if (Extra.contains(field::Warnings)) Extra[field::Warnings] = Warnings;
  FProgress.Clear();
  const std::string text = "floorbench-cli: warning: " + warning + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void TSession::ItemStarted(TPrecision precision, std::string_view label) { FProgress.Item(precision, label); }

void TSession::KernelCrashed(TPrecision precision, std::string_view label, const EKernelCrashed& crash) {
  AnyFailed = true;
  FProgress.Clear();
  const std::string text = "floorbench-cli: " + std::string(label) + ": " + crash.Message() + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  // The record of the run whose Failed line just went out (a crashed benchmark has none yet).
  const bool same = !Kernels.empty() && Kernels.back()[field::Label] == label &&
                    Kernels.back()[field::Precision] == PrecisionName(precision);
  nlohmann::json& record = same ? Kernels.back() : Record(precision, label);
  if (record[field::Verdict].is_null()) record[field::Verdict] = "Failed";
  if (record[field::FailedStep] == "") record[field::FailedStep] = nullptr;  // no step failed: the run ended
  record.update(CrashJson(crash.Cause, crash.ValueTried, crash.Set, crash.Setting));
  record[Done] = true;
}

void TSession::StepStarted(std::string_view step) { FProgress.Step(step); }

std::optional<std::vector<TTarget>> ResolveLabels(const std::vector<std::string>& givenLabels, bool references) {
  // A label given twice runs once, where it was first given.
  const std::vector<std::string> labels = WithoutRepeats(givenLabels);
  if (labels.empty() || (labels.size() == 1 && labels[0] == "all")) return std::nullopt;
  std::vector<TTarget> targets;
  for (const std::string& label : labels) {
    if (const auto kernel = FindKernel(label)) {
      targets.push_back({kernel->Precision, kernel->Index, label});
      continue;
    }
    bool found = false;
    if (references) {
      for (TPrecision precision : AllPrecisions) {
        if (RTLFloorLabel(precision) != label) continue;
        targets.push_back({precision, -1, label});
        found = true;
      }
    }
    if (found) continue;
    std::vector<std::string> known;
    for (TPrecision precision : AllPrecisions)
      for (int index = 0; index < KernelCount(precision); ++index) known.emplace_back(KernelLabel(precision, index));
    if (references)
      for (TPrecision precision : AllPrecisions) known.push_back(RTLFloorLabel(precision));
    std::string valid;
    for (const std::string& k : known) valid += k + ", ";
    valid += "all";
    throw Exception((label == "all" ? "'all' cannot be combined with labels"
                                    : "Unknown label '" + label + "'" + DidYouMean(label, known)) +
                    "; valid labels: " + valid);
  }
  return targets;
}

}  // namespace cli
