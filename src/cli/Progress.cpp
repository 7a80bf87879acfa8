#include "cli/Progress.h"

#include <unistd.h>

#include <chrono>
#include <cmath>

#include "validation/RangeSweeps.h"
#include "validation/Validation.h"

namespace cli {

std::atomic<bool> TProgress::Shown{false};

namespace {
constexpr auto Interval = std::chrono::milliseconds(200);
constexpr char ClearLine[] = "\r\033[K";

void WriteErr(const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}
}  // namespace

TProgress::TProgress(bool enabled) : FEnabled(enabled) {
  if (FEnabled) FThread = std::thread([this] { Loop(); });
}

TProgress::~TProgress() {
  if (!FEnabled) return;
  {
    std::lock_guard lock(FMutex);
    FStop = true;
  }
  FWake.notify_all();
  FThread.join();
  Clear();
}

void TProgress::Item(std::string_view label) {
  if (!FEnabled) return;
  std::lock_guard lock(FMutex);
  FLabel = label;
  FStep.clear();
  FSweep = false;
  FSingle = label.find("Single") != std::string_view::npos;
}

void TProgress::Step(std::string_view step) {
  if (!FEnabled) return;
  std::lock_guard lock(FMutex);
  FStep = step;
  FSweep = step == step::Geometric || step == step::Linear;
  FGeometric = step == step::Geometric;
}

void TProgress::Clear() {
  if (!FEnabled) return;
  std::lock_guard lock(FMutex);
  if (Shown.exchange(false)) WriteErr(ClearLine);
}

// The share of the sweep from its passes: the linear sweep visits bound / 0.5 values; the
// geometric one about log(bound / start) / log(1.0001) (fewer at coarse settings).
std::string TProgress::Text() {
  std::string text = FLabel;
  if (!FStep.empty()) text += ": " + FStep;
  if (FSweep) {
    const TSweepShape shape = FGeometric ? GeometricSweepShape(FSingle) : LinearSweepShape(FSingle);
    const double passes = static_cast<double>(SweepPassesDone.load(std::memory_order_relaxed));
    const double total = shape.Geometric ? std::log(static_cast<double>(shape.Bound) / static_cast<double>(shape.Start)) / std::log(1.0001)
                                         : static_cast<double>(shape.Bound) * 2.0;
    const int percent = static_cast<int>(std::fmin(99.0, 100.0 * passes / total));
    text += " " + std::to_string(percent) + "%";
  }
  return text;
}

void TProgress::Loop() {
  std::unique_lock lock(FMutex);
  while (!FWake.wait_for(lock, Interval, [this] { return FStop; })) {
    if (FLabel.empty()) continue;
    WriteErr(std::string(ClearLine) + Text());
    Shown = true;
  }
}

}  // namespace cli
