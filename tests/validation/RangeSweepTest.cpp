// SPDX-License-Identifier: MIT
// The six range sweeps: the values they visit, the kernels they pass and the faults they catch.
#include <gtest/gtest.h>

#include <bit>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "kernels/Kernels.h"
#include "rtl/ControlWord.h"
#include "rtl/Exceptions.h"
#include "support/PlantedKernels.h"
#include "support/ReferenceFloorHook.h"
#include "support/X87Environment.h"
#include "validation/RangeSweeps.h"
#include "validation/SlotFixtures.h"

using fixture::Log;
using testing_x87::AllSettings;

namespace {

struct TSweep {
  const char* Name;
  TPrecision Precision;
  bool (*Run)();
};

const TSweep ExtendedGeometric{"ExtendedGeometric", TPrecision::Extended, ValidateFloorExtendedGeometric};
const TSweep ExtendedLinear{"ExtendedLinear", TPrecision::Extended, ValidateFloorExtendedLinear};
const TSweep DoubleGeometric{"DoubleGeometric", TPrecision::Double, ValidateFloorDoubleGeometric};
const TSweep DoubleLinear{"DoubleLinear", TPrecision::Double, ValidateFloorDoubleLinear};
const TSweep SingleGeometric{"SingleGeometric", TPrecision::Single, ValidateFloorSingleGeometric};
const TSweep SingleLinear{"SingleLinear", TPrecision::Single, ValidateFloorSingleLinear};

constexpr long double TwoTo23 = 8388608.0L;

// Fails the test process if a sweep does not end: a hang would otherwise stall the whole run.
class TWatchdog {
 public:
  explicit TWatchdog(unsigned seconds) {
    std::signal(SIGALRM, [](int) {
      const char text[] = "watchdog: a sweep did not end\n";
      (void)!write(2, text, sizeof text - 1);
      _exit(1);
    });
    alarm(seconds);
  }
  TWatchdog(const TWatchdog&) = delete;
  TWatchdog& operator=(const TWatchdog&) = delete;
  ~TWatchdog() { alarm(0); }
};

std::uint64_t DoubleBits(long double x) { return std::bit_cast<std::uint64_t>(static_cast<double>(x)); }
std::uint32_t SingleBits(long double x) { return std::bit_cast<std::uint32_t>(static_cast<float>(x)); }

// ---- The values visited at the start-up settings ----

struct TVisitCase {
  TSweep Sweep;
  std::int64_t Passes;
  long double LastVisited;
};

TEST(RangeSweeps, VisitTheirValuesAtTheStartupSettings) {
  const TVisitCase cases[] = {
      {ExtendedGeometric, 1680972, 999983916.8457225321908481419086456298828125L},
      {ExtendedLinear, 20000000, 9999999.5L},
      {DoubleGeometric, 1680972, 999983916.8456671237945556640625L},
      {DoubleLinear, 20000000, 9999999.5L},
      {SingleGeometric, 1128339, 999999872.0L},
      {SingleLinear, 200000, 99999.5L},
  };
  fixture::TSlotGuard slots;
  const std::uint16_t word = RTLGetControlWord();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sweep.Name);
    fixture::InstallRecording(c.Sweep.Precision, 0);
    EXPECT_TRUE(c.Sweep.Run());
    EXPECT_EQ(Log.Calls % 2, 0) << "every pass tries x and -x";
    EXPECT_EQ(Log.Passes(), c.Passes);
    EXPECT_EQ(Log.LastVisited, c.LastVisited);
    EXPECT_EQ(RTLGetControlWord(), word) << "a sweep changes no control word";
  }
}

TEST(RangeSweeps, StartFromTheirBitPatterns) {
  fixture::TSlotGuard slots;

  fixture::InstallRecording(TPrecision::Extended, 0);
  ASSERT_TRUE(ValidateFloorExtendedGeometric());
  unsigned char bytes[sizeof(long double)];
  std::memcpy(bytes, &Log.FirstVisited[0], sizeof bytes);
  std::uint64_t significand;
  std::uint16_t signExponent;
  std::memcpy(&significand, bytes, 8);
  std::memcpy(&signExponent, bytes + 8, 2);
  EXPECT_EQ(signExponent, 0x3F2A);
  EXPECT_EQ(significand, 0xA87FEA27A539E9A5u);

  fixture::InstallRecording(TPrecision::Double, 0);
  ASSERT_TRUE(ValidateFloorDoubleGeometric());
  EXPECT_EQ(DoubleBits(Log.FirstVisited[0]), 0x32A50FFD44F4A73Du);

  // Single: subnormals on the 2^-149 grid, each step a second rounding of the extended product.
  fixture::InstallRecording(TPrecision::Single, 0);
  ASSERT_TRUE(ValidateFloorSingleGeometric());
  const std::uint32_t expected[] = {71362, 71369, 71376, 71383, 71390};
  ASSERT_EQ(Log.FirstVisited.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(SingleBits(Log.FirstVisited[i]), expected[i]) << i;

  fixture::InstallRecording(TPrecision::Single, 0);
  ASSERT_TRUE(ValidateFloorSingleLinear());
  ASSERT_GE(Log.FirstVisited.size(), 3u);
  EXPECT_EQ(Log.FirstVisited[0], 0.0L);
  EXPECT_EQ(Log.FirstVisited[1], 0.5L);
  EXPECT_EQ(Log.FirstVisited[2], 1.0L);
}

// ---- The steps round under the control word in force ----

// Under precision "Single" x + 0.5 stops at 2^23 unless rounding up: the Extended and Double
// linear sweeps end there (not covering their range, so false) instead of looping for ever;
// rounding up they step by 1 from 2^23 to the bound. The Single linear sweep stays below 2^23.
TEST(RangeSweeps, LinearSweepsEndUnderEveryRoundingAtSinglePrecision) {
  // A stalled sweep never ends; 18 s at -O0 becomes minutes under the sanitizers on a busy machine.
  TWatchdog watchdog(900);
  testing_x87::TStartupWordGuard word;
  fixture::TSlotGuard slots;
  for (const auto& setting : AllSettings) {
    if (setting.PrecisionControl != x87::Precision24) continue;
    const bool roundsUp = setting.RoundingControl == x87::RoundUp;
    for (const auto& sweep : {ExtendedLinear, DoubleLinear}) {
      SCOPED_TRACE(setting.Name() + " " + sweep.Name);
      testing_x87::Apply(setting);
      fixture::InstallRecording(sweep.Precision, 0);
      EXPECT_EQ(sweep.Run(), roundsUp);
      EXPECT_EQ(Log.Passes(), roundsUp ? 16777216 + 1611392 : 16777217);
      EXPECT_EQ(Log.LastVisited, roundsUp ? 9999999.0L : TwoTo23);
    }
    SCOPED_TRACE(setting.Name() + " SingleLinear");
    fixture::InstallRecording(TPrecision::Single, 0);
    EXPECT_TRUE(ValidateFloorSingleLinear());
    EXPECT_EQ(Log.Passes(), 200000);
  }
}

// The products round to the precision and in the direction the user chose. Rounding down keeps
// every x at or below its round-to-nearest twin, rounding up at or above, so the counts order
// strictly once the rounding is coarse enough to matter: 24 bits for the Extended and Double
// sweeps, the single store for the Single sweep. (At 53 or 64 bits the three counts coincide, so
// a step that ignored the precision field would not order them.)
TEST(RangeSweeps, GeometricStepsRoundAsTheControlWordSays) {
  testing_x87::TStartupWordGuard word;
  fixture::TSlotGuard slots;
  struct TCase {
    TSweep Sweep;
    std::uint8_t PrecisionControl;
  };
  for (const auto& c : {TCase{ExtendedGeometric, x87::Precision24}, TCase{DoubleGeometric, x87::Precision24},
                        TCase{SingleGeometric, x87::Precision64}}) {
    SCOPED_TRACE(c.Sweep.Name);
    std::int64_t passes[4];
    for (std::uint8_t rounding = 0; rounding < 4; ++rounding) {
      RTLSetPrecisionMode(c.PrecisionControl);
      RTLSetRoundMode(rounding);
      fixture::InstallRecording(c.Sweep.Precision, 0);
      EXPECT_TRUE(c.Sweep.Run());
      passes[rounding] = Log.Passes();
    }
    EXPECT_GT(passes[x87::RoundDown], passes[x87::RoundNearest]);
    EXPECT_GT(passes[x87::RoundNearest], passes[x87::RoundUp]);
    EXPECT_EQ(passes[x87::RoundTruncate], passes[x87::RoundDown]) << "x is positive: toward zero is down";
  }
}

// ---- Every kernel of the catalogue passes its precision's sweeps ----

// Each kernel runs at the start-up settings and at four of the twelve, the three kernels of a
// precision sharing the twelve out between them (every setting on every kernel would take minutes).
std::vector<testing_x87::TSetting> SampledSettings(int kernelIndex) {
  std::vector<testing_x87::TSetting> settings{AllSettings[8]};  // "Extended"/"rmNearest"
  for (std::size_t i = 0; i < AllSettings.size(); ++i)
    if (static_cast<int>(i % KernelsPerPrecision) == kernelIndex && i != 8) settings.push_back(AllSettings[i]);
  return settings;
}

struct TKernelCase {
  TPrecision Precision;
  int Index;
  TSweep Geometric;
  TSweep Linear;
};

void PrintTo(const TKernelCase& c, std::ostream* out) { *out << KernelLabel(c.Precision, c.Index); }

class CatalogueKernel : public testing::TestWithParam<TKernelCase> {};

TEST_P(CatalogueKernel, PassesBothSweeps) {
  const auto& c = GetParam();
  testing_x87::TStartupWordGuard word;
  fixture::TSlotGuard slots;
  for (const auto& setting : SampledSettings(c.Index)) {
    SCOPED_TRACE(setting.Name());
    testing_x87::Apply(setting);
    SelectFloorFunction(c.Precision, c.Index);
    EXPECT_TRUE(c.Geometric.Run());
    const bool stalls = c.Precision != TPrecision::Single && setting.PrecisionControl == x87::Precision24 &&
                        setting.RoundingControl != x87::RoundUp;
    if (stalls) {
      // The sweep ends where x stops moving, having agreed on every value up to 2^23.
      fixture::InstallRecording(c.Precision, c.Index);
      EXPECT_FALSE(c.Linear.Run());
      EXPECT_EQ(Log.Passes(), 16777217);
      EXPECT_EQ(Log.LastVisited, TwoTo23);
    } else {
      EXPECT_TRUE(c.Linear.Run());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    RangeSweeps, CatalogueKernel,
    testing::Values(TKernelCase{TPrecision::Extended, 0, ExtendedGeometric, ExtendedLinear},
                    TKernelCase{TPrecision::Extended, 1, ExtendedGeometric, ExtendedLinear},
                    TKernelCase{TPrecision::Extended, 2, ExtendedGeometric, ExtendedLinear},
                    TKernelCase{TPrecision::Double, 0, DoubleGeometric, DoubleLinear},
                    TKernelCase{TPrecision::Double, 1, DoubleGeometric, DoubleLinear},
                    TKernelCase{TPrecision::Double, 2, DoubleGeometric, DoubleLinear},
                    TKernelCase{TPrecision::Single, 0, SingleGeometric, SingleLinear},
                    TKernelCase{TPrecision::Single, 1, SingleGeometric, SingleLinear},
                    TKernelCase{TPrecision::Single, 2, SingleGeometric, SingleLinear}),
    [](const auto& info) { return std::string(KernelLabel(info.param.Precision, info.param.Index)); });

// ---- Kernels that are wrong ----

struct TWrongCase {
  const char* Name;
  TSweep Sweep;
  void (*Install)();
  std::int64_t CallsUntilCaught;  // the sweep stops at the first disagreement
};

template <typename T, std::int64_t (*Kernel)(T)>
void Install() {
  fixture::InstallRecording<T>(Kernel);
}

TEST(RangeSweeps, StopAtTheFirstDisagreement) {
  using namespace planted;
  const TWrongCase cases[] = {
      // The negated start value floors to -1, truncates to 0.
      {"truncating", ExtendedGeometric, Install<long double, Truncating<long double>>, 2},
      {"truncating", DoubleGeometric, Install<double, Truncating<double>>, 2},
      {"truncating", SingleGeometric, Install<float, Truncating<float>>, 2},
      // The first pass is x = 0, then -0.0.
      {"-1 for -0.0", ExtendedLinear, Install<long double, MinusOneForNegativeZero<long double>>, 2},
      {"-1 for -0.0", DoubleLinear, Install<double, MinusOneForNegativeZero<double>>, 2},
      {"-1 for -0.0", SingleLinear, Install<float, MinusOneForNegativeZero<float>>, 2},
      // All 64 bits count: 4294967295 is -1 in the low 32 bits only.
      {"4294967295 for -1", ExtendedGeometric, Install<long double, UnsignedMinusOne<long double>>, 2},
      {"4294967295 for -1", DoubleLinear, Install<double, UnsignedMinusOne<double>>, 4},
      {"4294967295 for -1", SingleLinear, Install<float, UnsignedMinusOne<float>>, 4},
  };
  fixture::TSlotGuard slots;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + " " + c.Sweep.Name);
    c.Install();
    EXPECT_FALSE(c.Sweep.Run());
    EXPECT_EQ(Log.Calls, c.CallsUntilCaught);
  }
}

// Who was called, in order: 'R' for the reference, 'K' for the kernel, with the argument.
struct TCallOrder {
  std::string Callers;
  std::vector<long double> Arguments;
};
TCallOrder Order;
constexpr std::size_t OrderedCallsKept = 12;  // the kernel disagrees on its sixth call

void Note(char caller, long double x) {
  Order.Callers += caller;
  Order.Arguments.push_back(x);
}

template <typename T>
std::int64_t NotedThenWrongOnTheSixthCall(T x) {
  Note('K', x);
  const std::int64_t floor = fixture::TWidth<T>::Honest(x);
  return Order.Callers.size() >= OrderedCallsKept ? floor + 1 : floor;
}

// A kernel that leaves a fault pending must meet it at the same point of every pass, so the
// reference's result is taken first and then the kernel's, for x and then for -x.
TEST(RangeSweeps, CallTheReferenceBeforeTheKernel) {
  const struct {
    TSweep Sweep;
    void (*Install)();
  } cases[] = {
      {ExtendedGeometric, [] { FloorExtendedFunction = NotedThenWrongOnTheSixthCall<long double>; }},
      {ExtendedLinear, [] { FloorExtendedFunction = NotedThenWrongOnTheSixthCall<long double>; }},
      {DoubleGeometric, [] { FloorDoubleFunction = NotedThenWrongOnTheSixthCall<double>; }},
      {DoubleLinear, [] { FloorDoubleFunction = NotedThenWrongOnTheSixthCall<double>; }},
      {SingleGeometric, [] { FloorSingleFunction = NotedThenWrongOnTheSixthCall<float>; }},
      {SingleLinear, [] { FloorSingleFunction = NotedThenWrongOnTheSixthCall<float>; }},
  };
  fixture::TSlotGuard slots;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sweep.Name);
    Order = {};
    c.Install();
    {
      testing_hook::TObserveReferenceFloor observe([](long double x) { Note('R', x); });
      EXPECT_FALSE(c.Sweep.Run());
    }
    EXPECT_EQ(Order.Callers, "RKRKRKRKRKRK");
    ASSERT_EQ(Order.Arguments.size(), OrderedCallsKept);
    for (std::size_t at = 0; at + 1 < Order.Arguments.size(); at += 2)
      EXPECT_EQ(Order.Arguments[at], Order.Arguments[at + 1]) << "call " << at;
  }
}

// A kernel that unmasks the precision exception leaves a fault pending; wherever it surfaces,
// in the kernel or in the sweep's own arithmetic, it must arrive as an exception, not a crash.
TEST(RangeSweeps, AFaultLeftByAKernelArrivesAsAnException) {
  testing_x87::TStartupWordGuard word;
  fixture::TSlotGuard slots;
  const std::uint16_t userWord = RTLGetControlWord();
  FloorExtendedFunction = planted::UnmasksPrecision<long double>;
  EXPECT_THROW(ValidateFloorExtendedGeometric(), EMathError);
  EXPECT_EQ(RTLGetControlWord(), userWord) << "the fault reset the unit to the user's word";
  FloorExtendedFunction = FloorExtendedQVM1;
  EXPECT_TRUE(ValidateFloorExtendedGeometric());
}

}  // namespace
