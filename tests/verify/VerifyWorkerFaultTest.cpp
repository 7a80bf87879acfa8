// SPDX-License-Identifier: MIT
// The fault bridge on verify's own workers, seen through Verify(): a kernel that faults on every
// value of a range run on many threads gives a result per value, never a crash, and every call
// ran on a thread the bridge holds on.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <set>
#include <thread>

#include "kernels/Kernels.h"
#include "rtl/ControlWord.h"
#include "rtl/FaultBridge.h"
#include "support/X87Environment.h"
#include "verify/Verify.h"

namespace {

std::atomic<std::uint64_t> UnmarkedCalls{0};
std::mutex ThreadsMutex;
std::set<std::thread::id> Threads;

// Faults (invalid operation, through a kernel's fistp of a NaN) on every value it is given.
std::int64_t FaultsOnEveryValue(float x) {
  if (!RTLInKernelThread()) ++UnmarkedCalls;
  {
    std::lock_guard lock(ThreadsMutex);
    Threads.insert(std::this_thread::get_id());
  }
  return FloorSingleQVM1(std::isnan(x) ? x : std::nanf(""));
}

TEST(VerifyWorkers, AFaultOnAnyWorkerIsAResultOfThatValue) {
  testing_x87::TStartupWordGuard word;
  verify::TVerifyOptions options;
  options.Settings = {{x87::Precision64, x87::RoundNearest}};
  options.Range = std::pair{1.0, 1.0625};  // 524289 singles: chunks for every worker
  options.Threads = 4;
  const verify::TKernelResult result = verify::Verify({{"FloorSingleFaults", FaultsOnEveryValue}}, options).front();
  EXPECT_EQ(UnmarkedCalls.load(), 0u) << "a kernel ran on a thread the fault bridge does not hold on";
  EXPECT_GT(Threads.size(), 1u);
  ASSERT_TRUE(result.Complete);
  const verify::TSettingResult& setting = result.Settings.at(0);
  for (const verify::TSetResult& set : setting.Sets) {
    SCOPED_TRACE(set.Set);
    // Out of the domain a fault is what the reference demands; in it, every value failed.
    if (set.Set != verify::set::OutOfDomain) {
      EXPECT_EQ(set.Failed, set.Checked);
    }
  }
  const verify::TFailure* first = result.FirstFailure();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Kind, verify::TFailureKind::UnexpectedFault);
  EXPECT_EQ(first->Detail, "Invalid floating point operation");
}

}  // namespace
