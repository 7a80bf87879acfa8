// SPDX-License-Identifier: MIT
// The verification engine: each deliberately faulty kernel is caught with its first failing
// value, the nine built-in kernels give their known findings and nothing else, workers turn
// faults into exceptions, and a cancelled run stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "kernels/Kernels.h"
#include "rtl/ControlWord.h"
#include "rtl/Exceptions.h"
#include "rtl/FaultBridge.h"
#include "support/X87Environment.h"
#include "verify/ValueSets.h"
#include "verify/Verify.h"

using namespace verify;

extern "C" {
std::int64_t FixtureDoubleNearestFrom2p30(double);
std::int64_t FixtureSingleFlushesDenormals(float);
std::int64_t FixtureDoubleMagicNumber(double);
std::int64_t FixtureSingleOneValueWrong(float);
std::int64_t FixtureSingleLeavesMxcsr(float);
std::int64_t FixtureSingleLeavesStackEntry(float);
std::int64_t FixtureSingleLeavesPendingException(float);
std::int64_t VerifyCallExtended(TFloorExtendedFunction kernel, std::uint64_t significand, std::uint64_t signExponent);
}

namespace {

constexpr TSetting ExtendedNearest{x87::Precision64, x87::RoundNearest};
constexpr TSetting SingleDown{x87::Precision24, x87::RoundDown};

std::uint64_t BitsOf(double x) { return std::bit_cast<std::uint64_t>(x); }

TVerifyOptions SmallRun() {
  TVerifyOptions o;
  o.Settings = {ExtendedNearest, SingleDown};
  o.Samples = 20000;
  o.SingleSweep = false;
  o.Threads = 4;
  return o;
}

struct TFaultyRow {
  const char* Name;
  TVerifyKernel Kernel;
  std::optional<std::pair<double, double>> Range;
  const char* Set;  // where the first failure must be found
  TFailureKind Kind;
  std::uint64_t FirstBits;
  std::int64_t Expected;
  std::optional<std::int64_t> Got;
  const char* Detail;  // part of the failure's detail, if any
  std::uint64_t SimplestBits;  // the first failure shrunk, under each setting
};
void PrintTo(const TFaultyRow& row, std::ostream* out) { *out << row.Name; }

class FaultyKernels : public testing::TestWithParam<TFaultyRow> {};

}  // namespace

// Each kernel is wrong in one way; the engine must report it with the first failing value.
TEST_P(FaultyKernels, CaughtWithTheFirstFailingValue) {
  const TFaultyRow& row = GetParam();
  TVerifyOptions options = SmallRun();
  options.Range = row.Range;
  const auto results = Verify({row.Kernel}, options);
  ASSERT_EQ(results.size(), 1u);
  const TKernelResult& r = results[0];
  EXPECT_TRUE(r.Complete);
  EXPECT_FALSE(r.Passed());
  ASSERT_EQ(r.Settings.size(), 2u);
  for (const auto& s : r.Settings) {
    SCOPED_TRACE(SettingInWords(s.Setting));
    ASSERT_FALSE(s.FirstFailures.empty());
    const TFailure& f = s.FirstFailures.front();
    EXPECT_EQ(f.Set, row.Set);
    EXPECT_EQ(f.Kind, row.Kind) << DescribeFailure(r.Precision, f);
    EXPECT_EQ(f.Value.Lo, row.FirstBits) << DescribeFailure(r.Precision, f);
    EXPECT_EQ(f.Setting, s.Setting);
    EXPECT_EQ(f.Expected.Floor, row.Expected);
    EXPECT_EQ(f.Got, row.Got);
    EXPECT_NE(f.Detail.find(row.Detail), std::string::npos) << f.Detail;
    // The simplest value fails as the first does, and keeps the place of the first.
    ASSERT_TRUE(s.Simplest.has_value());
    EXPECT_EQ(s.Simplest->Value.Lo, row.SimplestBits) << DescribeFailure(r.Precision, *s.Simplest);
    EXPECT_TRUE(SameFailureClass(*s.Simplest, f)) << DescribeFailure(r.Precision, *s.Simplest);
    EXPECT_EQ(s.Simplest->Set, f.Set);
    EXPECT_EQ(s.Simplest->Index, f.Index);
    EXPECT_EQ(s.Simplest->Setting, s.Setting);
    const TReference reference = ReferenceFloor(r.Precision, s.Simplest->Value);
    EXPECT_EQ(s.Simplest->Expected.Floor, reference.Floor);
  }
  const std::string line = ResultLine(r);
  EXPECT_EQ(line.rfind(r.Label + "\tFailed: " + DecimalText(r.Precision, r.Settings[0].FirstFailures[0].Value), 0), 0u)
      << line;
  EXPECT_NE(line.find("under precision Extended, rounding rmNearest"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(
    OneFaultEach, FaultyKernels,
    testing::Values(
        // 2^31 - 2^-22 rounds to nearest: 2^31. The first wrong value of the table above 2^30.
        TFaultyRow{"WrongOnlyAbove2p30", {"FixtureDoubleNearestFrom2p30", FixtureDoubleNearestFrom2p30}, {},
                   set::Boundary, TFailureKind::WrongResult, BitsOf(std::nextafter(2147483648.0, 0.0)), 2147483647,
                   2147483648, "", BitsOf(1073741825.5)},
        TFaultyRow{"WrongOnlyForNegativeDenormals", {"FixtureSingleFlushesDenormals", FixtureSingleFlushesDenormals},
                   {}, set::Boundary, TFailureKind::WrongResult, 0x80000001, -1, 0, "", 0x80400000},
        // 2^52 - 1/2: the sum's last place is 2 there. The table's first value past 2^51 it gets wrong.
        TFaultyRow{"MagicNumberBreaksAt2p51", {"FixtureDoubleMagicNumber", FixtureDoubleMagicNumber}, {},
                   set::Boundary, TFailureKind::WrongResult, BitsOf(4503599627370495.5), 4503599627370495,
                   4503599627370494, "", BitsOf(2251799813685249.0)},
        TFaultyRow{"WrongForOneSingleValue", {"FixtureSingleOneValueWrong", FixtureSingleOneValueWrong},
                   std::pair{-1300000.0, -1200000.0}, set::Range, TFailureKind::WrongResult, 0xC996B43A, -1234568,
                   -1234567, "", 0xC996B43A},
        TFaultyRow{"LeavesMxcsrChanged", {"FixtureSingleLeavesMxcsr", FixtureSingleLeavesMxcsr}, {}, set::Boundary,
                   TFailureKind::SideEffect, 0, 0, 0, "MXCSR 0x1F80 left as 0x7F80", 0},
        TFaultyRow{"LeavesAStackEntry", {"FixtureSingleLeavesStackEntry", FixtureSingleLeavesStackEntry}, {},
                   set::Boundary, TFailureKind::SideEffect, 0, 0, 0, "x87 stack left holding 1 value", 0},
        TFaultyRow{"LeavesAnExceptionPending",
                   {"FixtureSingleLeavesPendingException", FixtureSingleLeavesPendingException}, {}, set::Boundary,
                   TFailureKind::SideEffect, 0, 0, 0, "unmasked exception pending", 0}),
    [](const auto& info) { return std::string(info.param.Name); });

// The one wrong single is the only failure in a sweep of a million values around it.
TEST(Verify, OneWrongSingleIsTheOnlyFailure) {
  TVerifyOptions options = SmallRun();
  options.Range = std::pair{-1300000.0, -1200000.0};
  const auto r = Verify({{"FixtureSingleOneValueWrong", FixtureSingleOneValueWrong}}, options)[0];
  for (const auto& s : r.Settings) {
    EXPECT_EQ(s.Failed(), 1u);
    ASSERT_EQ(s.Sets.size(), 3u);
    EXPECT_EQ(s.Sets[2].Set, set::Range);
    EXPECT_EQ(s.Sets[2].Checked, TRangeValues(TPrecision::Single, -1300000.0, -1200000.0).Count());
  }
}

// Every double from 2^51 - 4 up: right to 2^51 + 1/2, then the first odd integer loses its last bit.
TEST(Verify, MagicNumberRangeFailsFirstAt2p51PlusOne) {
  TVerifyOptions options = SmallRun();
  options.Range = std::pair{2251799813685244.0, 2251799813685252.0};
  const auto r = Verify({{"FixtureDoubleMagicNumber", FixtureDoubleMagicNumber}}, options)[0];
  for (const auto& s : r.Settings) {
    const auto f = std::find_if(s.FirstFailures.begin(), s.FirstFailures.end(),
                                [](const TFailure& x) { return x.Set == set::Range; });
    ASSERT_NE(f, s.FirstFailures.end());
    EXPECT_EQ(std::bit_cast<double>(f->Value.Lo), 2251799813685249.0);
    EXPECT_EQ(f->Got, 2251799813685248);
    EXPECT_EQ(s.Sets[2].Failed, 4u) << "2^51 + 1, + 1.5, + 3, + 3.5";
  }
}

// Random values find the 2^30 fault too, and every value they fault on lies above 2^30.
TEST(Verify, RandomValuesFindTheFaultAbove2p30) {
  TVerifyOptions options = SmallRun();
  options.KeepFailures = 1000;
  const auto r = Verify({{"FixtureDoubleNearestFrom2p30", FixtureDoubleNearestFrom2p30}}, options)[0];
  for (const auto& s : r.Settings) {
    ASSERT_EQ(s.Sets[2].Set, set::Random);
    EXPECT_GT(s.Sets[2].Failed, 0u);
    for (const auto& f : s.FirstFailures) EXPECT_GE(std::bit_cast<double>(f.Value.Lo), 1073741824.0);
  }
}

// The nine kernels under all twelve settings: the only findings are those of the
// truncate-and-correct steps for negative extended denormals under "Single" and "Double".
TEST(Verify, BuiltInKernelsUnderAllSettings) {
  TVerifyOptions options;
  options.Samples = 20000;
  options.SingleSweep = false;
  options.Threads = 4;
  options.KeepFailures = 1000;
  const auto results = Verify(BuiltInKernels(), options);
  ASSERT_EQ(results.size(), 9u);
  for (const auto& r : results) {
    SCOPED_TRACE(r.Label);
    EXPECT_TRUE(r.Complete);
    ASSERT_EQ(r.Settings.size(), 12u);
    if (r.Label != "FloorExtendedQVMPas1") {
      EXPECT_TRUE(r.Passed()) << ResultLine(r);
      continue;
    }
    EXPECT_FALSE(r.Passed());
    for (const auto& s : r.Settings) {
      SCOPED_TRACE(SettingInWords(s.Setting));
      if (s.Setting.PrecisionControl == x87::Precision64) {
        EXPECT_EQ(s.Failed(), 0u);
        continue;
      }
      EXPECT_GT(s.Failed(), 0u);
      for (const auto& f : s.FirstFailures) {
        const TExtendedClass c = ClassifyExtended(f.Value.Hi, f.Value.Lo);
        EXPECT_TRUE(f.Value.Hi == 0x8000 && (c == TExtendedClass::Denormal || c == TExtendedClass::PseudoDenormal))
            << DescribeFailure(r.Precision, f);
      }
    }
    EXPECT_EQ(ResultLine(r).rfind("FloorExtendedQVMPas1\tFailed: -3.64519953188247460253e-4951 (0x8000:0000000000000001) "
                                  "under precision Single, rounding rmNearest, boundary set: expected -1, got 0",
                                  0),
              0u)
        << ResultLine(r);
  }
}

TEST(Verify, CountsEveryValueOfEverySet) {
  TVerifyOptions options = SmallRun();
  std::uint64_t lastDone = 0, lastTotal = 0;
  options.Progress = [&](std::uint64_t done, std::uint64_t total) {
    EXPECT_GE(done, lastDone);
    lastDone = done;
    lastTotal = total;
  };
  const std::vector<TVerifyKernel> kernels = {{"FloorDoubleZRW", FloorDoubleZRW}};
  const auto r = Verify(kernels, options)[0];
  const TBoundaryTable table = BoundaryTable(TPrecision::Double);
  for (const auto& s : r.Settings) {
    ASSERT_EQ(s.Sets.size(), 3u);
    EXPECT_EQ(s.Sets[0].Checked, table.InDomain.size());
    EXPECT_EQ(s.Sets[1].Set, set::OutOfDomain);
    EXPECT_EQ(s.Sets[1].Checked, table.OutOfDomain.size());
    EXPECT_EQ(s.Sets[2].Checked, options.Samples);
  }
  EXPECT_EQ(lastTotal, PlannedValues(kernels, options));
  EXPECT_EQ(lastDone, lastTotal);
  EXPECT_EQ(r.Checked(), lastTotal);
}

// A kernel that never faults fails every out-of-domain value; one that faults in the domain fails
// there. Both are results, and the workers carry on.
TEST(Verify, MissingAndUnexpectedFaultsAreResults) {
  TVerifyOptions options = SmallRun();
  options.Settings = {ExtendedNearest};
  options.Samples = 0;
  options.KeepFailures = 100000;
  const auto noFault = Verify({{"returns zero", +[](double) -> std::int64_t { return 0; }}}, options)[0];
  const TBoundaryTable table = BoundaryTable(TPrecision::Double);
  EXPECT_EQ(noFault.Settings[0].Sets[1].Failed, table.OutOfDomain.size());
  const auto& f = noFault.Settings[0].FirstFailures;
  ASSERT_FALSE(f.empty());
  EXPECT_TRUE(std::any_of(f.begin(), f.end(), [](const TFailure& x) { return x.Kind == TFailureKind::NoFault; }));

  // Raising on everything stands in for a kernel that faults in the domain.
  const auto faults = Verify({{"always raises", +[](float) -> std::int64_t { throw EInvalidOp(msg::InvalidOp); }}},
                             options)[0];
  const TBoundaryTable singles = BoundaryTable(TPrecision::Single);
  EXPECT_EQ(faults.Settings[0].Sets[0].Failed, singles.InDomain.size());
  EXPECT_EQ(faults.Settings[0].Sets[1].Failed, 0u) << "out of the domain, raising is right";
  EXPECT_EQ(faults.Settings[0].FirstFailures[0].Kind, TFailureKind::UnexpectedFault);
  EXPECT_EQ(faults.Settings[0].FirstFailures[0].Detail, msg::InvalidOp);
}

namespace {

// For the kernels below, which cannot capture: the bits they misbehave on.
std::uint32_t gOddBits = 0;

// A right floor, faulting out of the domain as a kernel must.
std::int64_t FloorOf(float x) {
  if (!(x >= -0x1p63f && x < 0x1p63f)) throw EInvalidOp(msg::InvalidOp);
  return static_cast<std::int64_t>(std::floor(x));
}

}  // namespace

// A fault in the middle of a sweep is found at its value wherever it falls between the sampled
// calls, and the values after it are still checked.
TEST(Verify, FaultInASweepIsFoundAtItsValue) {
  TVerifyOptions options = SmallRun();
  options.Settings = {ExtendedNearest};
  for (const auto& range : {std::pair{1000.0, 1100.0}, std::pair{-1100.0, -1000.0}}) {
    options.Range = range;
    const TRangeValues values(TPrecision::Single, range.first, range.second);
    // Just after a sampled call, inside a run, the last before the next sample.
    for (const std::uint64_t index : {std::uint64_t{4097}, std::uint64_t{5007}, std::uint64_t{8191}}) {
      SCOPED_TRACE(std::to_string(range.first) + " at " + std::to_string(index));
      gOddBits = static_cast<std::uint32_t>(values.At(index).Lo);
      const auto r = Verify({{"faults once", +[](float x) -> std::int64_t {
                               if (std::bit_cast<std::uint32_t>(x) == gOddBits) throw EInvalidOp(msg::InvalidOp);
                               return FloorOf(x);
                             }}},
                            options)[0];
      const TSettingResult& s = r.Settings[0];
      ASSERT_EQ(s.Sets.size(), 3u);
      EXPECT_EQ(s.Sets[2].Checked, values.Count());
      EXPECT_EQ(s.Failed(), 1u);
      ASSERT_EQ(s.FirstFailures.size(), 1u);
      const TFailure& f = s.FirstFailures[0];
      EXPECT_EQ(f.Set, set::Range);
      EXPECT_EQ(f.Kind, TFailureKind::UnexpectedFault);
      EXPECT_EQ(f.Index, index);
      EXPECT_EQ(f.Value.Lo, gOddBits);
      EXPECT_EQ(f.Detail, msg::InvalidOp);
    }
  }
}

// Wrong on every 1000th pattern: each is counted, and the first five kept are the first five of
// the sweep, in both directions of it.
TEST(Verify, ManyWrongValuesInASweepAreAllCounted) {
  TVerifyOptions options = SmallRun();
  options.Settings = {ExtendedNearest};
  for (const auto& range : {std::pair{1000.0, 1100.0}, std::pair{-1100.0, -1000.0}}) {
    SCOPED_TRACE(range.first);
    options.Range = range;
    const TRangeValues values(TPrecision::Single, range.first, range.second);
    std::vector<std::uint64_t> wrong;
    for (std::uint64_t i = 0; i < values.Count(); ++i) {
      if (values.At(i).Lo % 1000 == 3) wrong.push_back(i);
    }
    const auto r = Verify({{"wrong every 1000th", +[](float x) -> std::int64_t {
                             return FloorOf(x) + (std::bit_cast<std::uint32_t>(x) % 1000 == 3);
                           }}},
                          options)[0];
    const TSettingResult& s = r.Settings[0];
    ASSERT_EQ(s.Sets.size(), 3u);
    EXPECT_EQ(s.Sets[2].Failed, wrong.size());
    std::vector<TFailure> kept;  // the boundary table has some such patterns too
    std::copy_if(s.FirstFailures.begin(), s.FirstFailures.end(), std::back_inserter(kept),
                 [](const TFailure& f) { return f.Set == set::Range; });
    ASSERT_EQ(kept.size(), options.KeepFailures);
    for (unsigned k = 0; k < options.KeepFailures; ++k) {
      const TFailure& f = kept[k];
      EXPECT_EQ(f.Kind, TFailureKind::WrongResult);
      EXPECT_EQ(f.Index, wrong[k]);
      EXPECT_EQ(f.Value.Lo, values.At(wrong[k]).Lo);
      EXPECT_EQ(f.Got, f.Expected.Floor + 1);
    }
  }
}

namespace {

// The bits a Double or Extended kernel below misbehaves on: wrong at one value, faulting at another.
std::uint64_t gWrongBits = 0, gFaultBits = 0;

std::uint64_t SignificandOf(long double x) {
  std::uint64_t significand;
  std::memcpy(&significand, &x, sizeof significand);
  return significand;
}

// A right floor (through the reference), but for those two values.
std::int64_t DoubleOffByOneAndFaulting(double x) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  if (bits == gFaultBits) throw EInvalidOp(msg::InvalidOp);
  const TReference r = ReferenceFloorDouble(bits);
  if (!r.InDomain) throw EInvalidOp(msg::InvalidOp);
  return r.Floor + (bits == gWrongBits);
}
std::int64_t ExtendedOffByOneAndFaulting(long double x) {
  const std::uint64_t significand = SignificandOf(x);
  std::uint16_t signExponent;
  std::memcpy(&signExponent, reinterpret_cast<const char*>(&x) + 8, sizeof signExponent);
  if (significand == gFaultBits) throw EInvalidOp(msg::InvalidOp);
  const TReference r = ReferenceFloorExtended(signExponent, significand);
  if (!r.InDomain) throw EInvalidOp(msg::InvalidOp);
  return r.Floor + (significand == gWrongBits);
}

}  // namespace

// The random values of a Double and an Extended kernel, and an interval of doubles for an
// Extended kernel, walk in the hot loop too: a wrong result and a fault inside a run are each
// found at their index, and nothing else is.
TEST(Verify, WrongAndFaultingValuesInEveryWalk) {
  struct TRow {
    const char* Name;
    TVerifyKernel Kernel;
    std::optional<std::pair<double, double>> Range;
  };
  const TRow rows[] = {
      {"double random", {"double", DoubleOffByOneAndFaulting}, {}},
      {"extended random", {"extended", ExtendedOffByOneAndFaulting}, {}},
      {"extended over doubles", {"extended", ExtendedOffByOneAndFaulting}, std::pair{-3.0, -2.99999999999}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TVerifyOptions options = SmallRun();
    options.Settings = {ExtendedNearest};
    options.Range = row.Range;
    const TPrecision p = row.Kernel.Precision;
    std::optional<TRangeValues> range;
    if (row.Range) range.emplace(p, row.Range->first, row.Range->second);
    auto valueAt = [&](std::uint64_t i) { return range ? range->At(i) : RandomValue(p, options.Seed, i); };
    // Inside runs between the sampled calls, in different chunks of the work; in the domain and
    // not in the boundary table.
    const std::vector<TBits> table = BoundaryTable(p).InDomain;
    auto usable = [&](std::uint64_t i) {
      return ReferenceFloor(p, valueAt(i)).InDomain && std::find(table.begin(), table.end(), valueAt(i)) == table.end();
    };
    std::uint64_t wrongAt = 5003, faultAt = 12290;
    while (!usable(wrongAt)) ++wrongAt;
    while (!usable(faultAt)) ++faultAt;
    ASSERT_LT(faultAt, range ? range->Count() : options.Samples);
    gWrongBits = valueAt(wrongAt).Lo;
    gFaultBits = valueAt(faultAt).Lo;
    const TKernelResult r = Verify({row.Kernel}, options)[0];
    const TSettingResult& s = r.Settings[0];
    ASSERT_EQ(s.Sets.size(), 3u);
    EXPECT_EQ(s.Sets[2].Set, row.Range ? set::Range : set::Random);
    EXPECT_EQ(s.Sets[2].Checked, range ? range->Count() : options.Samples);
    EXPECT_EQ(s.Failed(), 2u);
    ASSERT_EQ(s.FirstFailures.size(), 2u);
    EXPECT_EQ(s.FirstFailures[0].Index, wrongAt);
    EXPECT_EQ(s.FirstFailures[0].Kind, TFailureKind::WrongResult);
    EXPECT_EQ(s.FirstFailures[0].Value, valueAt(wrongAt));
    EXPECT_EQ(s.FirstFailures[0].Got, s.FirstFailures[0].Expected.Floor + 1);
    EXPECT_EQ(s.FirstFailures[1].Index, faultAt);
    EXPECT_EQ(s.FirstFailures[1].Kind, TFailureKind::UnexpectedFault);
    EXPECT_EQ(s.FirstFailures[1].Value, valueAt(faultAt));
  }
}

namespace {

// Truncation: wrong on every negative value that is not whole, right elsewhere; the fault on the
// values without a floor.
// Integer work only, so that the sampled calls see no flag raised.
std::int64_t DoubleTruncating(double x) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  const TReference floor = ReferenceFloorDouble(bits);
  if (!floor.InDomain) throw EInvalidOp(msg::InvalidOp);
  const TReference opposite = ReferenceFloorDouble(bits ^ (std::uint64_t{1} << 63));
  if (!(bits >> 63) || !opposite.InDomain) return floor.Floor;  // -2^63: its own truncation
  return -opposite.Floor;
}
std::int64_t ExtendedTruncating(long double x) {
  const std::uint64_t significand = SignificandOf(x);
  std::uint16_t signExponent;
  std::memcpy(&signExponent, reinterpret_cast<const char*>(&x) + 8, sizeof signExponent);
  const TReference floor = ReferenceFloorExtended(signExponent, significand);
  if (!floor.InDomain) throw EInvalidOp(msg::InvalidOp);
  const TReference opposite = ReferenceFloorExtended(signExponent ^ 0x8000, significand);
  if (!(signExponent & 0x8000) || !opposite.InDomain) return floor.Floor;  // -2^63: its own truncation
  return -opposite.Floor;
}

}  // namespace

// A kernel wrong on a quarter of the random values, of every kind: the hot loop's count is the
// count of a plain loop over the same values with the reference, and its first failures are
// theirs, from a start that is not a round of four to an end that is not either.
TEST(Verify, RandomWalksCountEveryWrongValue) {
  for (const TVerifyKernel& kernel :
       {TVerifyKernel("double", DoubleTruncating), TVerifyKernel("extended", ExtendedTruncating)}) {
    SCOPED_TRACE(kernel.Label);
    TVerifyOptions options = SmallRun();
    options.Settings = {ExtendedNearest};
    options.Samples = 150003;
    options.Seed = 5;
    options.Shard = {2, 3};  // from index 50001
    const auto [begin, end] = ShardOf(options.Shard, options.Samples);
    std::uint64_t wrong = 0;
    std::vector<std::uint64_t> first;
    for (std::uint64_t i = begin; i < end; ++i) {
      const TBits v = RandomValue(kernel.Precision, options.Seed, i);
      const TReference r = ReferenceFloor(kernel.Precision, v);
      if (!r.InDomain) continue;
      const std::int64_t got = kernel.Precision == TPrecision::Double
                                   ? DoubleTruncating(std::bit_cast<double>(v.Lo))
                                   : VerifyCallExtended(ExtendedTruncating, v.Lo, v.Hi);
      if (got != r.Floor && first.size() < options.KeepFailures) first.push_back(i);
      wrong += got != r.Floor;
    }
    ASSERT_GT(wrong, (end - begin) / 8);
    const TKernelResult r = Verify({kernel}, options)[0];
    const TSettingResult& s = r.Settings[0];
    ASSERT_EQ(s.Sets.size(), 3u);
    EXPECT_EQ(s.Sets[2].Checked, end - begin);
    EXPECT_EQ(s.Sets[2].Failed, wrong);
    std::vector<std::uint64_t> kept;
    for (const TFailure& f : s.FirstFailures) kept.push_back(f.Index);
    EXPECT_EQ(kept, first);
  }
}

// A seed gives the same values, the same failures and the same first failing values whatever
// the number of threads: the random values hang on their index alone.
TEST(Verify, ASeedGivesTheSameRunOnAnyNumberOfThreads) {
  TVerifyOptions options;
  options.Settings = {SingleDown, {x87::Precision53, x87::RoundNearest}};
  options.Samples = 300000;
  options.Seed = 77;
  options.SingleSweep = false;
  options.KeepFailures = 50;
  const std::vector<TVerifyKernel> kernels = {{"FloorExtendedQVMPas1", FloorExtendedQVMPas1},
                                              {"FixtureDoubleNearestFrom2p30", FixtureDoubleNearestFrom2p30}};
  std::vector<TKernelResult> first;
  for (unsigned threads : {1u, 3u, 15u}) {
    SCOPED_TRACE(threads);
    options.Threads = threads;
    const auto results = Verify(kernels, options);
    ASSERT_EQ(results.size(), 2u);
    for (const auto& r : results) {
      std::uint64_t random = 0;
      for (const auto& setting : r.Settings) random += setting.Sets[2].Failed;
      EXPECT_GT(random, 0u) << r.Label << ": the random set must find something";
    }
    if (first.empty()) {
      first = results;
      continue;
    }
    for (std::size_t k = 0; k < results.size(); ++k) {
      for (std::size_t s = 0; s < results[k].Settings.size(); ++s) {
        const TSettingResult &a = first[k].Settings[s], &b = results[k].Settings[s];
        ASSERT_EQ(a.Sets.size(), b.Sets.size());
        for (std::size_t t = 0; t < a.Sets.size(); ++t) {
          EXPECT_EQ(a.Sets[t].Checked, b.Sets[t].Checked);
          EXPECT_EQ(a.Sets[t].Failed, b.Sets[t].Failed);
        }
        ASSERT_EQ(a.FirstFailures.size(), b.FirstFailures.size());
        for (std::size_t f = 0; f < a.FirstFailures.size(); ++f) {
          EXPECT_EQ(a.FirstFailures[f].Set, b.FirstFailures[f].Set);
          EXPECT_EQ(a.FirstFailures[f].Index, b.FirstFailures[f].Index);
          EXPECT_EQ(a.FirstFailures[f].Value, b.FirstFailures[f].Value);
          EXPECT_EQ(a.FirstFailures[f].Got, b.FirstFailures[f].Got);
          EXPECT_EQ(a.FirstFailures[f].Detail, b.FirstFailures[f].Detail);
        }
      }
      EXPECT_EQ(ResultLine(first[k]), ResultLine(results[k]));
    }
  }
}

// The N parts of a set are consecutive, disjoint and cover it, also when it holds fewer values
// than there are parts.
TEST(Verify, ShardsCutEverySetIntoDisjointParts) {
  for (std::uint64_t count : {std::uint64_t{0}, std::uint64_t{3}, std::uint64_t{1000001}, SingleInDomainCount,
                              ~std::uint64_t{0}}) {
    for (unsigned n : {1u, 4u, 7u}) {
      SCOPED_TRACE(std::to_string(count) + " in " + std::to_string(n));
      std::uint64_t next = 0;
      for (unsigned k = 1; k <= n; ++k) {
        const auto [first, last] = ShardOf({k, n}, count);
        EXPECT_EQ(first, next);
        EXPECT_LE(first, last);
        EXPECT_LE(last - first - count / n, 1u);
        next = last;
      }
      EXPECT_EQ(next, count);
    }
  }
}

// Every worker runs with the fault bridge: an x87 fault there is an exception on that thread,
// after which the worker's own word can be loaded again.
TEST(Verify, FaultBridgeHoldsOnEveryWorker) {
  constexpr unsigned Threads = 8;
  std::atomic<unsigned> caught{0};
  std::set<std::thread::id> ids;
  std::mutex mutex;
  RunOnWorkers(Threads, [&](unsigned) {
    EXPECT_TRUE(RTLInKernelThread());
    const std::uint16_t word = x87::WithRounding(x87::StartupWord, x87::RoundUp);
    asm volatile("fnclex\n\tfldcw %0" : : "m"(word));
    for (int i = 0; i < 50; ++i) {
      try {
        (void)FloorSingleQVM1(std::nanf(""));
      } catch (const EInvalidOp&) {
        ++caught;
      }
      asm volatile("fnclex\n\tfldcw %0" : : "m"(word));
      EXPECT_EQ(FloorSingleQVM1(2.5f), 2);
      EXPECT_EQ(RTLStackDepth(), 0);
    }
    std::lock_guard lock(mutex);
    ids.insert(std::this_thread::get_id());
  });
  EXPECT_EQ(caught.load(), Threads * 50);
  EXPECT_EQ(ids.size(), Threads);
}

TEST(Verify, CancelStopsEveryWorker) {
  std::atomic<bool> cancel{false};
  TVerifyOptions options;
  options.Settings = {ExtendedNearest};
  options.Threads = 4;
  options.Cancel = &cancel;
  options.Progress = [&](std::uint64_t done, std::uint64_t) {
    if (done > 0) cancel = true;
  };
  const auto results = Verify({{"FloorSingleQVM1", FloorSingleQVM1}, {"FloorSingleZRW", FloorSingleZRW}}, options);
  ASSERT_EQ(results.size(), 1u) << "the second kernel never starts";
  EXPECT_FALSE(results[0].Complete);
  EXPECT_FALSE(results[0].Passed());
  EXPECT_LT(results[0].Checked(), SingleInDomainCount);
  EXPECT_EQ(ResultLine(results[0]), "FloorSingleQVM1\tIncomplete");
}

TEST(Verify, OptionsThatMakeNoSenseAreErrors) {
  TVerifyOptions options = SmallRun();
  options.Settings.clear();
  EXPECT_THROW(Verify({{"FloorSingleQVM1", FloorSingleQVM1}}, options), Exception);
  options = SmallRun();
  options.Range = std::pair{1.0, -1.0};
  EXPECT_THROW(Verify({{"FloorSingleQVM1", FloorSingleQVM1}}, options), Exception);
  options.Range = std::pair{-1.0, 1.0};  // every double between: about 9.2e18
  EXPECT_THROW(Verify({{"FloorDoubleQVM1", FloorDoubleQVM1}}, options), Exception);
}
