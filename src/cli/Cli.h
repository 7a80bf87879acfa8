// SPDX-License-Identifier: MIT
// The shared part of floorbench-cli: options, the session a verb runs in, label resolution,
// exit statuses and the verbs' registration.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "command/Commands.h"
#include "rtl/ExitStatus.h"
#include "rtl/Settings.h"

namespace cli {


// Options every verb takes.
struct TCommonOptions {
  std::string Precision;  // "single", "double", "extended"; empty: the start-up setting
  std::string Rounding;   // "nearest", "down", "up", "truncate"
  int PauseMs = 0;
  std::string ReportFile;  // empty: none
  std::string JsonFile;    // empty: none; "-": stdout
  bool Quiet = false;
  std::vector<std::string> LoadFiles;  // shared objects whose kernels join the catalogue, in order
  double TimeoutSeconds = DefaultIsolationTimeout;  // per isolated run of a loaded kernel
};
inline constexpr double MaxTimeoutSeconds = 86400;

class TProgress;

// What a verb runs against: the settings, the port the core's commands drive, the report lines
// and the JSON records. Report lines go to stdout as they come (unless the JSON goes there).
class TSession : public TCommandPort {
 public:
  TSession(const TCommonOptions& options, TProgress& progress);

  const TCommonOptions& Options;
  nlohmann::json Kernels = nlohmann::json::array();  // one record per kernel judged, timed or listed
  nlohmann::json Extra = nlohmann::json::object();    // a verb's own fields of the document
  std::vector<std::string> Lines;                     // every report line, in order
  // A timed sweep far above its calibrated cost, one text each; also on stderr as it happens.
  nlohmann::json Warnings = nlohmann::json::array();
  std::vector<TScoreEntry> Scores;  // every score, in order
  bool AnyFailed = false;

  // The kernel's record in Kernels, created at its first use.
  nlohmann::json& Record(TPrecision precision, std::string_view label);
  // The kernel records as the document holds them, moved out of Kernels (left empty): tens of
  // thousands of listed kernels are not copied.
  nlohmann::json TakeKernelRecords();
  // A line of stdout that is no report line (list, floor).
  void Print(const std::string& line);

  // The port.
  int ItemIndex(TSettingsGroup group) const override { return FSettings.ItemIndex(group); }
  int ItemCount(TSettingsGroup group) const override { return SettingsItemCount(group); }
  void SetItemIndex(TSettingsGroup group, int index) override { SelectSettingsItem(FSettings, group, index); }
  void Repaint() override {}
  void ShowResult(std::int64_t) override {}
  void SelectKernel(TPrecision precision, int index) override;
  std::string SelectedLabel(TPrecision precision) const override;
  void AppendLine(const std::string& line) override;
  void BetweenItems() override;
  void Judged(TPrecision precision, std::string_view label, const TVerdict& verdict) override;
  void SweepProbed(double probeCycles, double cpuShare) override {
    FProbeCycles = probeCycles;
    FCpuShare = cpuShare;
  }
  void Scored(TPrecision precision, std::string_view label, bool reference, const TBenchmarkResult& result) override;
  void ItemStarted(TPrecision precision, std::string_view label) override;
  void Warning(const std::string& text) override;
  void StepStarted(std::string_view step) override;
  // A loaded kernel crashed or timed out: the cause on stderr and in its record; the verb goes on.
  void KernelCrashed(TPrecision precision, std::string_view label, const EKernelCrashed& crash) override;

  // Loads the start-up settings, then the options' (raises on a bad value).
  void LoadSettings();

 private:
  TSettingsModel FSettings;
  TProgress& FProgress;
  int FSelected[3] = {0, 0, 0};
  double FProbeCycles = 0;  // of the sweep whose score comes next
  double FCpuShare = 1;
};

// A kernel or reference floor named on the command line.
using TTarget = TKernelTarget;
// Resolves labels (an empty list or just "all": nullopt, meaning all). An unknown label raises
// an Exception that lists the valid ones.
std::optional<std::vector<TTarget>> ResolveLabels(const std::vector<std::string>& labels, bool references);

// A verb: its subcommand and what runs it. Run returns the exit status.
struct TVerb {
  CLI::App* Command;
  std::function<int(TSession&)> Run;
  bool Progress = true;  // long enough to show a progress line
};

class TCli {
 public:
  TCli();
  CLI::App App;
  TCommonOptions Options;
  std::vector<TVerb> Verbs;
  // The common options, for a verb to take those that act on it.
  enum TCommon : unsigned {
    Settings = 1,   // --precision, --rounding
    PauseMs = 2,
    Report = 4,
    Json = 8,
    Quiet = 16,     // a verb with a progress line
    Load = 32,
    Timeout = 64,   // a verb that runs loaded kernels
    AllCommon = 127,
  };
  // A subcommand with the common options it names.
  CLI::App* AddVerb(const std::string& name, const std::string& description, unsigned common = AllCommon);
};


int Main(int argc, char** argv);

}  // namespace cli
