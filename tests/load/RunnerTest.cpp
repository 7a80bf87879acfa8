// SPDX-License-Identifier: MIT
// The runner: what a hostile or broken file does stays in it, its answers are checked, and the
// outcome follows from what came back and how the runner ended.
#include "load/Runner.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <typeinfo>

#include "command/Commands.h"
#include "command/RunnerClient.h"
#include "command/TrialNames.h"
#include "load/LoadFixtures.h"
#include "load/TrialPage.h"
#include "support/RecordingPort.h"
#include "support/X87Environment.h"
#include "validation/SlotFixtures.h"

namespace {

using fixture::LoadFixture;

// The outcome decision, every case: what came back by how the runner ended.
TEST(RunnerOutcome, FollowsFromTheAnswerAndTheExit) {
  using A = TAnswerState;
  using X = TRunnerExit;
  using E = TRunEnd;
  struct TRow {
    A Answer;
    X Exit;
    E End;
  };
  // After a clean exit the answer decides. After a non-zero exit or a signal, whatever came back
  // is malformed and nothing at all is a crash: a Whole answer from a runner that then died of a
  // signal is not believed. A timeout or a cancel outranks the answer, even a whole one.
  const TRow rows[] = {
      {A::Whole, X::Clean, E::Finished},       {A::Error, X::Clean, E::Raised},
      {A::Thrown, X::Clean, E::Thrown},        {A::Partial, X::Clean, E::Malformed},
      {A::None, X::Clean, E::Crashed},         {A::Whole, X::NonZero, E::Malformed},
      {A::Error, X::NonZero, E::Malformed},    {A::Thrown, X::NonZero, E::Malformed},
      {A::Partial, X::NonZero, E::Malformed},  {A::None, X::NonZero, E::Crashed},
      {A::Whole, X::Signal, E::Malformed},     {A::Error, X::Signal, E::Malformed},
      {A::Thrown, X::Signal, E::Malformed},    {A::Partial, X::Signal, E::Malformed},
      {A::None, X::Signal, E::Crashed},        {A::Whole, X::TimedOut, E::TimedOut},
      {A::Partial, X::TimedOut, E::TimedOut},  {A::None, X::TimedOut, E::TimedOut},
      {A::Whole, X::Cancelled, E::Cancelled},  {A::None, X::Cancelled, E::Cancelled},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(testing::Message() << "answer " << static_cast<int>(row.Answer) << ", exit "
                                    << static_cast<int>(row.Exit));
    EXPECT_EQ(DecideRunEnd(row.Answer, row.Exit), row.End);
  }
}

// How the runner ended, as waitid reports it, to the exit the decision above takes: only an exit
// with status 0 is clean; a signal never is, not even one numbered 0 or after a whole answer.
TEST(RunnerOutcome, OnlyAnExitWithStatusZeroIsClean) {
  using X = TRunnerExit;
  struct TRow {
    const char* Name;
    TRunnerEnding Ending;
    X Exit;
  };
  const TRow rows[] = {
      {"exit 0", {true, 0, false, false}, X::Clean},
      {"exit 1", {true, 1, false, false}, X::NonZero},
      {"exit 120 (the runner's own failure)", {true, 120, false, false}, X::NonZero},
      {"exit 255", {true, 255, false, false}, X::NonZero},
      {"SIGKILL", {false, SIGKILL, false, false}, X::Signal},
      {"SIGSEGV", {false, SIGSEGV, false, false}, X::Signal},
      {"a signal numbered 0", {false, 0, false, false}, X::Signal},
      {"killed at the time limit", {false, SIGKILL, true, false}, X::TimedOut},
      {"exited at the time limit", {true, 0, true, false}, X::TimedOut},
      {"cancelled, then exit 0", {true, 0, false, true}, X::Clean},
      {"cancelled, then exit 1", {true, 1, false, true}, X::Cancelled},
      {"cancelled, then SIGINT", {false, SIGINT, false, true}, X::Cancelled},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(ClassifyExit(row.Ending), row.Exit);
  }
}

// An answer past the cap is refused however the runner ended; a time limit or a cancel still
// names the end.
TEST(RunnerOutcome, AnAnswerPastTheCapIsNeverAResult) {
  for (const TRunnerExit exit : {TRunnerExit::Clean, TRunnerExit::NonZero, TRunnerExit::Signal})
    EXPECT_EQ(DecideRunEnd(TAnswerState::OverCap, exit), TRunEnd::Malformed);
  EXPECT_EQ(DecideRunEnd(TAnswerState::OverCap, TRunnerExit::TimedOut), TRunEnd::TimedOut);
  EXPECT_EQ(DecideRunEnd(TAnswerState::OverCap, TRunnerExit::Cancelled), TRunEnd::Cancelled);
}

// The accepted verdict that the refusal table spoils row by row. Its edits reach steps by index,
// so the order here matters: 0 is the geometric sweep, 1 the linear one, 2 the control-word check.
TVerdict PassedVerdict() {
  TVerdict v;
  v.Steps = {{step::Geometric, true, 0.5}, {step::Linear, true, 0.25}, {step::ControlWord, true, 0.0}};
  return v;
}

// Turns both results into text, so that one comparison serves: the refusal's message, or
// "(accepted)" when VerdictFromJson returns. An exception of another class is not caught here and
// fails the test.
std::string MalformedReason(const nlohmann::json& j) {
  try {
    runner::VerdictFromJson(j);
  } catch (const runner::EMalformedAnswer& e) {
    return e.Message();
  }
  return "(accepted)";
}

TEST(RunnerAnswer, AVerdictRoundTripsWhole) {
  TVerdict failed;
  failed.Passed = false;
  failed.FailedStep = step::Linear;
  // A failed verdict ends at its failed step, so two steps are complete here, while a passed
  // verdict with two is refused in the next test.
  failed.Steps = {{step::Geometric, true, 1}, {step::Linear, false, 2}};
  failed.FailingValue = -0.5L - 0x1p-63L;  // needs all 64 bits of the significand
  const TVerdict back = runner::VerdictFromJson(runner::VerdictJson(failed));
  EXPECT_FALSE(back.Passed);
  EXPECT_EQ(back.FailedStep, step::Linear);
  ASSERT_EQ(back.Steps.size(), 2u);
  EXPECT_EQ(back.Steps[1].Name, step::Linear);
  // Compared exactly: a trip through a double, with its 53 bits, would round the value to -0.5 and
  // fail here.
  EXPECT_EQ(back.FailingValue, failed.FailingValue);
  EXPECT_EQ(MalformedReason(runner::VerdictJson(PassedVerdict())), "(accepted)");
}

// A verdict is accepted only when it is complete and consistent with the validation's steps.
TEST(RunnerAnswer, AnIncompleteOrInconsistentVerdictIsRefusedWithItsReason) {
  struct TRow {
    const char* Name;
    std::function<void(nlohmann::json&)> Edit;
    std::string Reason;
  };
  // Which step is erased decides the reason. Without index 1 the control-word check moves up to
  // second place and the order is wrong; without index 2 the order still holds and only the number
  // of steps falls short.
  const TRow rows[] = {
      {"no steps", [](nlohmann::json& j) { j["steps"] = nlohmann::json::array(); }, "the verdict has no steps"},
      {"a step missing", [](nlohmann::json& j) { j["steps"].erase(1); },
       "step 2 is \"control-word check\", not \"linear sweep\""},
      {"passed with two steps", [](nlohmann::json& j) { j["steps"].erase(2); }, "a passed verdict lacks steps"},
      {"a step too many", [](nlohmann::json& j) { j["steps"].push_back(j["steps"][0]); },
       "the verdict has more steps than the validation"},
      {"a failed step in a passed verdict", [](nlohmann::json& j) { j["steps"][2]["passed"] = false; },
       "a passed verdict has a failed step"},
      {"a step after a failed one", [](nlohmann::json& j) { j["steps"][0]["passed"] = false; },
       "a step after a failed one ran"},
      {"a failed step named but passed", [](nlohmann::json& j) { j["failed_step"] = "linear sweep"; },
       "a passed verdict names a failed step"},
      {"an unknown failed step",
       [](nlohmann::json& j) {
         // The flag is cleared as well, which keeps this row apart from the one above, where a
         // passed verdict names a failed step.
         j["passed"] = false;
         j["failed_step"] = "luck";
       },
       "the failed step \"luck\" is no step of the validation"},
      {"a failed check without findings",
       [](nlohmann::json& j) {
         // Flag, named step and the step's own record all agree that the check failed, so the
         // absent findings are the only thing left to refuse.
         j["passed"] = false;
         j["failed_step"] = "control-word check";
         j["steps"][2]["passed"] = false;
       },
       "a failed control-word check lacks its findings"},
      {"a field missing", [](nlohmann::json& j) { j.erase("word_seen"); }, "\"word_seen\" is missing"},
      {"a negative time", [](nlohmann::json& j) { j["steps"][0]["seconds"] = -1; }, "a step took a negative time"},
      {"a text for a flag", [](nlohmann::json& j) { j["passed"] = "yes"; }, "\"passed\" is not true or false"},
      {"not a record", [](nlohmann::json& j) { j = nlohmann::json::array(); },
       "a record is not an object where \"passed\" was expected"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    // Built anew for each row, so that one row's edit does not carry over into the next.
    nlohmann::json j = runner::VerdictJson(PassedVerdict());
    row.Edit(j);
    EXPECT_EQ(MalformedReason(j), row.Reason);
  }
}

// A score comes back with the share of its wall time the runner's thread ran (the program's own
// thread only waited), and a share no thread can have is a malformed answer.
TEST(RunnerAnswer, AScoreComesBackWithTheRunnersCpuShare) {
  // Starts outside the range 0 to 1, so the 0.75 checked below can only have been set by
  // ScoreFromJson.
  double share = -1;
  const TBenchmarkResult back = runner::ScoreFromJson(runner::ScoreJson({12.5, -7}, 0.75), share);
  EXPECT_EQ(back.Score, 12.5);
  EXPECT_EQ(back.CheckValue, -7);
  EXPECT_EQ(share, 0.75);
  for (const double bad : {-0.01, 1.5}) {
    try {
      runner::ScoreFromJson(runner::ScoreJson({12.5, -7}, bad), share);
      ADD_FAILURE() << bad << " accepted";
    } catch (const runner::EMalformedAnswer& e) {
      EXPECT_EQ(e.Message(), "\"cpu_share\" is not a share from 0 to 1");
    }
  }
}

TEST(RunnerAnswer, BenchFiguresMustHaveOneFigurePerRepetition) {
  TBenchSettings settings;
  // BenchFromJson takes the expected number of figures from these settings and not from the
  // answer, so each list below needs three.
  settings.Repetitions = 3;
  TBenchResult measured;
  for (TBenchFigure* f : {&measured.Throughput, &measured.Latency}) {
    f->Ticks = f->NetTicks = f->Cycles = f->NetCycles = {1, 2, 3};
    f->Slow = {0, 0, 1};
    f->Probes = {12, 12.5, 19};
  }
  TBenchResult back;
  runner::BenchFromJson(runner::BenchJson(measured), settings, back);
  EXPECT_EQ(back.Latency.NetTicks, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(back.Latency.Probes, (std::vector<double>{12, 12.5, 19})) << "the child's probes, for compare";
  nlohmann::json cut = runner::BenchJson(measured);
  // Only one list of the latency half is shortened, from three figures to two; the other lists
  // still match, and the message must name the one that does not.
  cut["latency"]["ticks"].erase(0);
  try {
    runner::BenchFromJson(cut, settings, back);
    ADD_FAILURE() << "accepted";
  } catch (const runner::EMalformedAnswer& e) {
    EXPECT_EQ(e.Message(), "\"ticks\" has 2 figures, not 3");
  }
}

// An exception crossing processes travels as its class and comes back as itself.
// A verify result as a runner that did its work whole answers it.
verify::TKernelResult WholeVerifyResult(const verify::TVerifyOptions& options) {
  verify::TKernelResult r{"FloorDoubleX", TPrecision::Double, {}, true};
  for (const verify::TSetting& setting : options.Settings) {
    verify::TSettingResult s{setting, {}, {}, {}};
    for (const verify::TPlannedSet& set : verify::PlannedSets(TPrecision::Double, options))
      s.Sets.push_back({set.Name, set.Count, 0});
    r.Settings.push_back(s);
  }
  return r;
}

std::string MalformedVerifyReason(const nlohmann::json& j, const verify::TVerifyOptions& options) {
  try {
    runner::VerifyFromJson(j, "FloorDoubleX", TPrecision::Double, options);
  } catch (const runner::EMalformedAnswer& e) {
    return e.Message();
  }
  return "(accepted)";
}

// The counts a runner claims are bounded by what was asked of it: no more values than its
// shard's, the sets those asked and in their order, and a complete result whole.
TEST(RunnerAnswer, AVerifyResultClaimsNoMoreThanWasAsked) {
  verify::TVerifyOptions options;
  options.Settings = {verify::AllSettings().front(), verify::AllSettings().back()};
  options.Samples = 20000;
  options.Shard = {2, 4};
  const nlohmann::json whole = runner::VerifyJson(WholeVerifyResult(options));
  EXPECT_EQ(MalformedVerifyReason(whole, options), "(accepted)");
  struct TRow {
    const char* Name;
    std::function<void(nlohmann::json&)> Damage;
    std::string Reason;
  };
  const TRow rows[] = {
      {"a million random values checked where 5,000 were asked",
       [](nlohmann::json& j) { j["settings"][0]["sets"][2]["checked"] = std::uint64_t{1000000}; },
       "the set \"random\" checked 1000000 values where 5000 were asked"},
      {"the tables checked in a shard that is not the first",
       [](nlohmann::json& j) { j["settings"][1]["sets"][0]["checked"] = std::uint64_t{10}; },
       "the set \"boundary\" checked 10 values where 0 were asked"},
      {"a complete result short of its values",
       [](nlohmann::json& j) { j["settings"][1]["sets"][2]["checked"] = std::uint64_t{4999}; },
       "a complete result checked 4999 values of the set \"random\" where 5000 were asked"},
      {"the sets out of order",
       [](nlohmann::json& j) { std::swap(j["settings"][0]["sets"][0], j["settings"][0]["sets"][1]); },
       "set 1 is \"out-of-domain\", not \"boundary\""},
      {"a set twice", [](nlohmann::json& j) { j["settings"][0]["sets"].push_back(j["settings"][0]["sets"][2]); },
       "setting 1 has more sets than were asked"},
      {"a complete result without its last set", [](nlohmann::json& j) { j["settings"][0]["sets"].erase(2); },
       "a complete result lacks sets"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    nlohmann::json damaged = whole;
    row.Damage(damaged);
    EXPECT_EQ(MalformedVerifyReason(damaged, options), row.Reason);
  }
}

// The shard reaches the runner: a loaded kernel is checked on its shard's part alone.
TEST(RunnerAnswer, TheVerifyShardReachesTheRunner) {
  verify::TVerifyOptions options;
  options.Shard = {3, 7};
  EXPECT_EQ(runner::VerifyOptionsFromArguments(runner::VerifyArguments(options)).Shard, options.Shard);
  for (const auto& shard : {nlohmann::json::array({0, 4}), nlohmann::json::array({5, 4}), nlohmann::json(nullptr)}) {
    nlohmann::json arguments = runner::VerifyArguments(options);
    arguments["shard"] = shard;
    EXPECT_THROW(runner::VerifyOptionsFromArguments(arguments), runner::EMalformedAnswer) << shard.dump();
  }
}

// An exception crossing processes travels as its class and comes back as itself.
TEST(RunnerAnswer, ExceptionsComeBackAsTheirOwnClass) {
  struct TRow {
    std::function<void()> Raise;
    // A reference is enough, since type_info objects live until the program ends.
    const std::type_info& Type;
  };
  const TRow rows[] = {
      {[] { throw EFCreateError("Cannot create file x"); }, typeid(EFCreateError)},
      {[] { throw EStreamError("Failed to Save Stream"); }, typeid(EStreamError)},
      {[] { throw EPrinter("Printer selected is not valid"); }, typeid(EPrinter)},
      {[] { throw EInvalidOp(msg::InvalidOp); }, typeid(EInvalidOp)},
      {[] { throw EDivByZero(msg::DivByZero); }, typeid(EDivByZero)},
      {[] { throw EOutOfResources("no"); }, typeid(EOutOfResources)},
      {[] { throw Exception("plain"); }, typeid(Exception)},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Type.name());
    try {
      row.Raise();
    } catch (const Exception& original) {
      try {
        // The exception is reduced to two strings, class name and message, and rebuilt from them,
        // as it would be on the far side of a pipe. Catching by reference keeps the thrown class,
        // so typeid below sees the derived class and not Exception.
        runner::RaiseByClass(runner::ExceptionClassName(original), original.Message());
      } catch (const Exception& back) {
        EXPECT_EQ(typeid(back), row.Type);
        EXPECT_EQ(back.Message(), original.Message());
      }
    }
  }
}

// Whatever the page holds gives a text under the start-up word, whose invalid operation is
// unmasked: the program formats the bits, never faults on them.
TEST(TrialPage, GarbageInThePageGivesATextNeverAFault) {
  testing_x87::TStartupWordGuard word;
  struct TRow {
    const char* Name;
    std::uint32_t Precision;
    std::uint64_t Low;
    std::uint16_t High;
    std::string Text;
  };
  // Precision 0 is extended, 1 double and 2 single. 0xBFE0000000000000 has the sign set, exponent
  // field 0x3FE (2 to the power -1) and no fraction, hence -0.5. The pseudo forms and the unnormal
  // are extended values whose top significand bit, bit 63, is clear: with exponent 0x7FFF a zero
  // fraction makes a pseudo-infinity and any other a pseudo-NaN. High 0xFFFF adds the sign, hence
  // the minus.
  const TRow rows[] = {
      {"signalling NaN, double", 1, 0x7FF0000000000001ull, 0, "nan"},
      {"signalling NaN, single", 2, 0x7F800001ull, 0, "nan"},
      {"signalling NaN, extended", 0, 0x8000000000000001ull, 0x7FFF, "nan"},
      {"pseudo-NaN", 0, 0x0000000000000001ull, 0x7FFF, "pseudo-NaN"},
      {"pseudo-infinity", 0, 0, 0xFFFF, "-pseudo-infinity"},
      {"unnormal", 0, 0x4000000000000000ull, 0x3FFF, "unnormal"},
      {"a plain value", 1, 0xBFE0000000000000ull, 0, "-0.5"},
      {"a damaged precision", 7, 0, 0, "(unknown: the trial page is damaged)"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TTrialPage page{};
    // A page without calls gives no text at all, as the untouched page below shows, so a row needs
    // at least one to have its bits formatted.
    page.Calls = 1;
    page.Precision = row.Precision;
    // Low fills bytes 0 to 7 and High bytes 8 and 9, the little-endian layout of an x87 extended
    // value. Going through memcpy moves the bits as integers and never loads a signalling NaN into
    // a floating-point register.
    std::memcpy(page.Value, &row.Low, sizeof row.Low);
    std::memcpy(page.Value + 8, &row.High, sizeof row.High);
    EXPECT_EQ(TrialValueText(page), row.Text);
  }
  TTrialPage untouched{};
  EXPECT_EQ(TrialValueText(untouched), std::nullopt);
}

// Verify's workers each write their own slot: the value is the crashed worker's, or the lone
// worker's; when the page cannot say which worker it was, or its numbers are out of range, none.
TEST(TrialPage, AVerifyValueIsTheCrashedWorkersOrNone) {
  struct TRow {
    const char* Name;
    std::uint32_t Crashed;
    std::vector<std::pair<unsigned, double>> Slots;  // worker, its last value
    std::optional<std::string> Text;
  };
  // Crashed holds the worker's number plus one, and 0 means none noted: 2 picks worker 1 and its
  // -2.5, while 3 picks worker 2, which has no slot filled. With 0, a value is given only if
  // exactly one worker made calls.
  const TRow rows[] = {
      {"the crashed worker's", 2, {{0, 1.5}, {1, -2.5}, {2, 3.5}}, "-2.5"},
      {"a lone worker, none noted", 0, {{7, -0.25}}, "-0.25"},
      {"several workers, none noted", 0, {{0, 1.5}, {1, -2.5}}, std::nullopt},
      {"a worker number beyond the slots", 5000, {{0, 1.5}, {1, -2.5}}, std::nullopt},
      {"a noted worker that made no call", 3, {{0, 1.5}, {1, -2.5}}, std::nullopt},
      {"no call at all", 0, {}, std::nullopt},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    // make_unique zeroes the page, so workers that a row does not list have a call count of 0 and
    // count as unused.
    auto page = std::make_unique<TTrialPage>();
    page->Precision = 1;
    page->Crashed = row.Crashed;
    for (const auto& [worker, value] : row.Slots) {
      page->Workers[worker].Calls = 3;
      std::memcpy(page->Workers[worker].Value, &value, sizeof value);
    }
    EXPECT_EQ(TrialValueText(*page), row.Text);
  }
}

TEST(TrialPage, TheSetAndSettingAreReadOnlyWhenInRange) {
  auto page = std::make_unique<TTrialPage>();
  EXPECT_EQ(TrialSetName(*page), "");
  EXPECT_EQ(TrialSetting(*page), std::nullopt);
  page->Set = 4;
  // A setting is stored as 1 + 4 * precision field + rounding field, which leaves 0 for none. Here
  // 1 + 2 * 4 + 3 = 12 reads back as {2, 3}.
  page->Setting = 1 + 2 * 4 + 3;  // double precision, truncate
  EXPECT_EQ(TrialSetName(*page), "random");
  EXPECT_EQ(TrialSetting(*page), (verify::TSetting{2, 3}));
  for (const std::uint32_t garbage : {6u, 0xFFFFFFFFu}) {
    page->Set = garbage;
    EXPECT_EQ(TrialSetName(*page), "") << garbage;
  }
  // The largest valid code is 1 + 3 * 4 + 3 = 16, so 17 is the first beyond. 5 lies inside that
  // range but has precision field 1, so a range check alone would let it through.
  for (const std::uint32_t garbage : {1u + 1 * 4 + 0, 17u, 0x80000000u}) {  // the reserved precision field, beyond
    page->Setting = garbage;
    EXPECT_EQ(TrialSetting(*page), std::nullopt) << garbage;
  }
}

// Records a crash and goes on, as the command-line program does.
class TGoingOnPort : public fixture::TRecordingPort {
 public:
  // Returning instead of throwing lets the validation finish, so a test gets a verdict to examine
  // as well as the crash noted here.
  void KernelCrashed(TPrecision, std::string_view label, const EKernelCrashed& crash) override {
    Crashes.push_back(std::string(label) + ": " + crash.Message());
  }
  std::vector<std::string> Crashes;
};

// Takes a shared object the whole way: load it, add its kernels, select one and validate it in a
// runner. Port gathers the result lines and crashes, Output what the runner's process printed.
class HostileFiles : public testing::Test {
 protected:
  void SetUp() override {
    // The sink holds a pointer to this fixture, so TearDown has to clear it before the object goes
    // away.
    SetRunnerOutputSink([this](const std::string& label, const std::string& output) { Output += label + ": " + output; });
  }
  // The timeout, sink, wait hook and cancel state belong to the whole process and would otherwise
  // leak into the next test. The kernels are removed here, before the members are destroyed, while
  // Libraries still exists.
  void TearDown() override {
    RemoveAddedFloorKernels();
    IsolationTimeoutSeconds = DefaultIsolationTimeout;
    SetRunnerOutputSink(nullptr);
    SetRunnerWaitHook(nullptr);
    ClearRunnersCancel();
  }
  // Loads the file and validates its one Double kernel in a runner.
  TVerdict Validate(const std::string& file, const std::string& label) {
    Libraries.Load(LoadFixture(file));
    AddLoadedKernels(Libraries);
    const auto kernel = FindKernel(label);
    EXPECT_TRUE(kernel);
    // EXPECT_TRUE only records the failure, and ASSERT_TRUE cannot be used in a function that
    // returns a value, so this return keeps an empty result from being dereferenced.
    if (!kernel) return {};
    Port.SelectKernel(kernel->Precision, kernel->Index);
    return ValidateSelectedKernel(Port, TPrecision::Double, 0);
  }

  testing_x87::TStartupWordGuard Word;
  fixture::TSlotGuard Slots;
  TKernelLibraries Libraries;
  TGoingOnPort Port;
  std::string Output;
};

TEST_F(HostileFiles, AForgedPassedRecordIsAMalformedAnswer) {
  // At the first negative value the kernel writes a ready-made passed record to descriptor 3 and
  // exits with status 0. A readable record and a clean exit are thus both present, and the answer
  // is still refused because it does not belong to this request.
  const TVerdict verdict = Validate("forger.so", "FloorDoubleForger");
  EXPECT_FALSE(verdict.Passed);
  EXPECT_EQ(verdict.Crash, "the runner's answer was malformed: it answers another request");
  EXPECT_EQ(Port.Lines, std::vector<std::string>{"FloorDoubleForger\tFailed"});
}

TEST_F(HostileFiles, WhatTheFilePrintsIsItsOutputAndNotAResult) {
  const TVerdict verdict = Validate("ctorprint.so", "FloorDoublePrints");
  EXPECT_TRUE(verdict.Passed) << verdict.Crash;
  // The label appears once, so both streams reached the sink in a single call, stdout's text ahead
  // of stderr's.
  EXPECT_EQ(Output, "FloorDoublePrints: hello from the constructor\nand on stderr\n");
  EXPECT_EQ(Port.Lines, std::vector<std::string>{"FloorDoublePrints\tPassed"});
}

TEST_F(HostileFiles, AnInitialiserThatForksGivesOneAnswer) {
  // After the fork two processes go on with the load and could both answer; the program must still
  // read one whole answer.
  const TVerdict verdict = Validate("ctorfork.so", "FloorDoubleForksAtLoad");
  EXPECT_TRUE(verdict.Passed) << verdict.Crash;
}

TEST_F(HostileFiles, AnInitialiserThatExitsIsAFailureNotASilentEnd) {
  // The constructor calls exit(0) before the kernel is ever called. In the outcome table this is
  // no answer with a clean exit, which counts as a crash although the status is 0.
  const TVerdict verdict = Validate("ctorexit.so", "FloorDoubleExitsAtLoad");
  EXPECT_FALSE(verdict.Passed);
  EXPECT_EQ(verdict.Crash, "crashed: exited with status 0 without a result");
}

TEST_F(HostileFiles, BlockedSignalsAtLoadStillLetACrashBeACrash) {
  // Linux ends a process on a real memory fault even if SIGSEGV is blocked or ignored, so the
  // constructor's settings must not change the reported cause.
  const TVerdict verdict = Validate("ctorblock.so", "FloorDoubleCrashesDeaf");
  EXPECT_FALSE(verdict.Passed);
  EXPECT_EQ(verdict.Crash, "crashed: Segmentation fault");
  // The kernel stores through a null pointer for any x below zero, so the value on record is the
  // first negative one it was given.
  EXPECT_EQ(verdict.ValueTried, "-1e-64");
}

TEST_F(HostileFiles, AKernelsCppExceptionIsItsResult) {
  const TVerdict verdict = Validate("throws.so", "FloorDoubleThrows");
  EXPECT_FALSE(verdict.Passed);
  EXPECT_EQ(verdict.Crash, "threw an exception: std::runtime_error: no floor below zero");
  // To the port a thrown exception counts as a crash: it is reported through KernelCrashed, and
  // once only.
  EXPECT_EQ(Port.Crashes.size(), 1u);
}

TEST_F(HostileFiles, AFileTheDynamicLoaderRefusesRaisesItsMessage) {
  // A file that cannot be loaded gives an exception and not a failed verdict. Only the part with
  // the symbol is compared, as the rest of the message may vary.
  try {
    Validate("unresolved.so", "FloorDoubleNeedsHelper");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("undefined symbol: FloorbenchNoSuchHelper"), std::string::npos) << e.Message();
  }
}

// A lock file that a hostile grandchild takes and holds for as long as it lives (the kernel
// finds it by FLOORBENCH_TEST_LOCK): once the run is over, the lock must come free.
class TGrandchildLock {
 public:
  TGrandchildLock() : FPath(Folder / "held") { setenv("FLOORBENCH_TEST_LOCK", FPath.c_str(), 1); }
  ~TGrandchildLock() { unsetenv("FLOORBENCH_TEST_LOCK"); }
  bool Taken() const { return std::filesystem::exists(FPath); }
  // Whether no process holds it within a few seconds (its holder is killed, not asked).
  bool Freed() const {
    const int fd = open(FPath.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    bool free = false;
    for (int i = 0; i < 500 && !free; ++i) {
      free = flock(fd, LOCK_EX | LOCK_NB) == 0;
      if (!free) usleep(10000);
    }
    close(fd);
    return free;
  }

 private:
  fixture::TTempFolder Folder;
  std::string FPath;
};

// The grandchild holds the answer pipe open: the run must not wait for it, and it must not
// survive the run.
TEST_F(HostileFiles, AGrandchildNeitherHoldsTheRunNorOutlivesIt) {
  IsolationTimeoutSeconds = 30;
  const TGrandchildLock lock;
  const auto start = std::chrono::steady_clock::now();
  const TVerdict verdict = Validate("grandchild.so", "FloorDoubleForks");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(verdict.Passed) << verdict.Crash;
  ASSERT_TRUE(lock.Taken());
  EXPECT_TRUE(lock.Freed()) << "the grandchild outlived the run";
}

// A grandchild in a session and process group of its own is out of the runner's group: the
// runner's PID namespace still takes it with the run.
TEST_F(HostileFiles, AGrandchildInASessionOfItsOwnDiesWithTheRun) {
  const TGrandchildLock lock;
  const TVerdict verdict = Validate("escaper.so", "FloorDoubleSetsid");
  EXPECT_TRUE(verdict.Passed) << verdict.Crash;
  ASSERT_TRUE(lock.Taken());
  EXPECT_TRUE(lock.Freed()) << "the setsid grandchild outlived the run";
}

// The runner itself leaving the group and untying itself from the outer runner's death: the time
// limit still ends it.
TEST_F(HostileFiles, ARunnerThatLeavesItsGroupStillEndsAtTheTimeLimit) {
  IsolationTimeoutSeconds = 1;
  const TGrandchildLock lock;
  const TVerdict verdict = Validate("escaper.so", "FloorDoubleUntied");
  EXPECT_EQ(verdict.Crash, "timed out after 1 s");
  ASSERT_TRUE(lock.Taken());
  EXPECT_TRUE(lock.Freed()) << "the runner outlived the run";
}

// Kernels that reach for the program through /proc (its request, its stdout, its life) find
// nothing of it there: each is the wrong kernel it is and fails on its own values. Were the
// killer to reach the program, this test process would die.
TEST_F(HostileFiles, AKernelReachingForTheProgramFindsOnlyItsOwnRunner) {
  ASSERT_TRUE(RunnerSandboxed()) << "this system refuses the runner a sandbox";
  setenv("FLOORBENCH_TEST_VICTIM", std::to_string(getpid()).c_str(), 1);
  Libraries.Load(LoadFixture("escaper.so"));
  AddLoadedKernels(Libraries);
  for (const char* label : {"FloorDoubleProcForger", "FloorDoubleStdoutWriter", "FloorDoubleParentKiller"}) {
    SCOPED_TRACE(label);
    Port.Lines.clear();
    const auto kernel = FindKernel(label);
    ASSERT_TRUE(kernel);
    Port.SelectKernel(kernel->Precision, kernel->Index);
    // This process's stdout into a file for the run: the writer must not reach it.
    fixture::TTempFolder folder;
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO), into = open((folder / "stdout").c_str(), O_WRONLY | O_CREAT, 0600);
    dup2(into, STDOUT_FILENO);
    const TVerdict verdict = ValidateSelectedKernel(Port, TPrecision::Double, 0);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(into);
    const std::vector<char> written = fixture::ReadBytes(folder / "stdout");
    EXPECT_EQ(std::string(written.begin(), written.end()), "");
    EXPECT_FALSE(verdict.Passed);
    EXPECT_EQ(verdict.FailedStep, step::Geometric) << verdict.Crash;
    EXPECT_EQ(Port.Lines, std::vector<std::string>{std::string(label) + "\tFailed"});
  }
}

// A flood on the answer pipe is cut at the cap and refused by name, not parsed and not waited
// out to the time limit.
TEST_F(HostileFiles, AnAnswerPastTheCapIsRefusedByName) {
  const auto start = std::chrono::steady_clock::now();
  const TVerdict verdict = Validate("escaper.so", "FloorDoubleFlooder");
  EXPECT_FALSE(verdict.Passed);
  EXPECT_EQ(verdict.Crash, "the runner answered more than 64 MiB");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// Where the system refuses namespaces the runner runs as before: the fallback still works.
TEST_F(HostileFiles, WithoutTheSandboxTheRunnerStillRunsAndTakesItsGroupWithIt) {
  const TGrandchildLock lock;
  SetRunnerSandbox(false);
  const TVerdict verdict = Validate("grandchild.so", "FloorDoubleForks");
  SetRunnerSandbox(true);
  EXPECT_TRUE(verdict.Passed) << verdict.Crash;
  EXPECT_TRUE(lock.Freed());
}

TEST_F(HostileFiles, ACancelEndsAKernelThatBlocksEverySignal) {
  const auto start = std::chrono::steady_clock::now();
  // The hook is called while the program waits for the runner, and cancels once 300 ms have
  // passed. The kernel blocks and ignores SIGINT, so ending it cannot depend on that signal being
  // delivered to it.
  SetRunnerWaitHook([start] {
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300)) CancelRunners(SIGINT);
  });
  const TVerdict verdict = Validate("blocker.so", "FloorDoubleBlocksSignals");
  EXPECT_EQ(verdict.Crash, "cancelled");
  // Without the cancel the kernel never returns; the bound leaves a busy machine room.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(HostileFiles, AKernelThatNeverReturnsTimesOut) {
  // The same endless kernel, this time without a cancel, so only the limit can end the run; the
  // limit also appears in the message.
  IsolationTimeoutSeconds = 0.5;
  const TVerdict verdict = Validate("blocker.so", "FloorDoubleBlocksSignals");
  EXPECT_EQ(verdict.Crash, "timed out after 0.5 s");
}

// The runner loads the descriptor that was checked: a file put in its place afterwards is not run.
TEST_F(HostileFiles, AFileSwappedAfterTheCheckIsNotTheOneRun) {
  fixture::TTempFolder folder;
  std::filesystem::copy_file(LoadFixture("good.so"), folder / "k.so");
  Libraries.Load(folder / "k.so");
  std::filesystem::copy_file(LoadFixture("wrong.so"), folder / "w.so");
  // Renaming puts a different inode under the name k.so and leaves the one opened by Load
  // untouched. Copying over k.so would instead rewrite the very file that was checked. The swap
  // comes before AddLoadedKernels and the run, so neither may go back to the path.
  std::filesystem::rename(folder / "w.so", folder / "k.so");
  AddLoadedKernels(Libraries);
  const auto kernel = FindKernel("FloorDoubleRoundDown");
  ASSERT_TRUE(kernel);
  Port.SelectKernel(kernel->Precision, kernel->Index);
  EXPECT_TRUE(ValidateSelectedKernel(Port, TPrecision::Double, 0).Passed);
}

}  // namespace
