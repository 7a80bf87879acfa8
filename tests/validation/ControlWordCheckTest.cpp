// SPDX-License-Identifier: MIT
// The control-word preservation check: the combinations it visits, the selections it sets back,
// and the kernels it must catch.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "kernels/Kernels.h"
#include "kernels/PrecisionTraits.h"
#include "rtl/ControlWord.h"
#include "rtl/Exceptions.h"
#include "support/PlantedKernels.h"
#include "support/X87Environment.h"
#include "validation/ControlWordCheck.h"
#include "validation/FakeSettingsHost.h"
#include "validation/SlotFixtures.h"

using fixture::TFakeSettingsHost;
using fixture::TWidth;
using testing_x87::AllSettings;
using testing_x87::LoadWord;
using testing_x87::ReadWord;
using planted::FaultsUnderDoubleNearest;
using planted::UnmasksPrecision;

namespace {

constexpr int TestPause = 7;  // any value: the fake host records it instead of sleeping

constexpr std::uint16_t Fields = x87::PrecisionField | x87::RoundField;

// ---- Kernels for the check; each returns 0, the floor of +0 ----

inline std::vector<std::uint16_t> WordsSeen;

template <typename T>
std::int64_t RecordsItsWord(T x) {
  WordsSeen.push_back(ReadWord());
  return TWidth<T>::Honest(x);
}

template <typename T>
std::int64_t MasksInvalidOperation(T) {
  LoadWord(ReadWord() | x87::MaskInvalid);
  return 0;
}

template <typename T>
std::int64_t ChangesUnderSinglePrecision(T) {
  const std::uint16_t word = ReadWord();
  if ((word & x87::PrecisionField) == 0) LoadWord(x87::WithPrecision(word, x87::Precision64));
  return 0;
}

template <typename T>
std::int64_t ChangesUnderExtendedTruncate(T) {
  const std::uint16_t word = ReadWord();
  if ((word & Fields) == Fields) LoadWord(x87::WithRounding(word, x87::RoundNearest));
  return 0;
}

template <typename T>
std::int64_t ChangesAndRestores(T) {
  const std::uint16_t word = ReadWord();
  LoadWord(static_cast<std::uint16_t>(word ^ Fields ^ x87::MaskPrecision));
  LoadWord(word);
  return 0;
}

// ---- The three checks, each with a way to put a kernel of its width into its slot ----

struct TCheck {
  const char* Name;
  bool (*Run)(TControlWordCheckHost&, int);
  TPrecision Precision;
};

const TCheck Checks[] = {
    {"Extended", ValidateFloorExtendedControlWord, TPrecision::Extended},
    {"Double", ValidateFloorDoubleControlWord, TPrecision::Double},
    {"Single", ValidateFloorSingleControlWord, TPrecision::Single},
};

// Puts the family's member of the check's width into that width's slot.
template <template <typename> class Kernel>
struct TInstall {
  static void Into(TPrecision precision) {
    VisitPrecision(precision, [](auto traits) {
      decltype(traits)::Slot() = Kernel<typename decltype(traits)::TValue>::Function;
    });
  }
};

#define KERNEL_FAMILY(Name)                                       \
  template <typename T>                                           \
  struct Name##Family {                                           \
    static constexpr typename TWidth<T>::TFunction Function = Name<T>; \
  };
KERNEL_FAMILY(RecordsItsWord)
KERNEL_FAMILY(MasksInvalidOperation)
KERNEL_FAMILY(UnmasksPrecision)
KERNEL_FAMILY(ChangesUnderSinglePrecision)
KERNEL_FAMILY(ChangesUnderExtendedTruncate)
KERNEL_FAMILY(ChangesAndRestores)
KERNEL_FAMILY(FaultsUnderDoubleNearest)
#undef KERNEL_FAMILY

// The word the settings load for a selection, as the unit reports it.
std::uint16_t WordFor(int precisionIndex, int roundingIndex) {
  const std::uint8_t precisionControl[] = {x87::Precision24, x87::Precision53, x87::Precision64};
  RTLSetControlWord(x87::StartupWord);
  const std::uint16_t startup = RTLGetControlWord();
  return x87::WithRounding(x87::WithPrecision(startup, precisionControl[precisionIndex]),
                           static_cast<std::uint8_t>(roundingIndex));
}

class ControlWordCheck : public testing::Test {
 protected:
  testing_x87::TStartupWordGuard Word;
  fixture::TSlotGuard Slots;
};

// ---- Tests ----

TEST_F(ControlWordCheck, VisitsTheTwelveCombinationsInTheGroupsOrder) {
  std::vector<std::uint16_t> expectedWords;
  for (const auto& setting : AllSettings) {
    expectedWords.push_back(x87::WithRounding(x87::WithPrecision(WordFor(2, 0), setting.PrecisionControl),
                                              setting.RoundingControl));
  }
  // From the start-up selection: only changed indexes run a handler; the restore finds the
  // precision group already on "Extended" and moves the rounding group back to "rmNearest".
  const std::vector<std::string> expectedRuns = {"P0", "R1", "R2", "R3", "P1", "R0", "R1", "R2",
                                                 "R3", "P2", "R0", "R1", "R2", "R3", "R0"};
  for (const auto& check : Checks) {
    SCOPED_TRACE(check.Name);
    RTLSetControlWord(x87::StartupWord);
    TFakeSettingsHost host(2, 0);
    TInstall<RecordsItsWordFamily>::Into(check.Precision);
    WordsSeen.clear();
    EXPECT_TRUE(check.Run(host, TestPause));
    EXPECT_EQ(WordsSeen, expectedWords);
    EXPECT_EQ(host.HandlerRuns, expectedRuns);
    EXPECT_EQ(host.Pauses, std::vector<int>(12, TestPause));
    EXPECT_EQ(host.Repaints, 12);
    EXPECT_EQ(host.Shown, std::vector<std::int64_t>(12, 0)) << "the floor of +0 after every call";
  }
}

// The restore goes through the groups: a group already on the user's item runs no handler, and
// its field stays as the last combination ("Extended", "rmTruncate") left it, which is then the
// user's own. Either way the word ends as the user's selections load it.
TEST_F(ControlWordCheck, SetsBackWhateverTheUserHadSelected) {
  for (const auto& check : Checks) {
    for (int precision = 0; precision < 3; ++precision) {
      for (int rounding = 0; rounding < 4; ++rounding) {
        SCOPED_TRACE(std::string(check.Name) + " " + AllSettings[precision * 4 + rounding].Name());
        const std::uint16_t userWord = WordFor(precision, rounding);
        TFakeSettingsHost host(precision, rounding);
        TInstall<ChangesAndRestoresFamily>::Into(check.Precision);
        EXPECT_TRUE(check.Run(host, TestPause));
        EXPECT_EQ(host.ItemIndex(TSettingsGroup::Precision), precision);
        EXPECT_EQ(host.ItemIndex(TSettingsGroup::Rounding), rounding);
        EXPECT_EQ(RTLGetControlWord(), userWord);
        std::vector<std::string> restoreRuns;
        if (precision != 2) restoreRuns.push_back("P" + std::to_string(precision));
        if (rounding != 3) restoreRuns.push_back("R" + std::to_string(rounding));
        const std::vector<std::string> tail(host.HandlerRuns.end() - restoreRuns.size(), host.HandlerRuns.end());
        EXPECT_EQ(tail, restoreRuns);
        EXPECT_EQ(host.HandlerRuns.end()[-static_cast<long>(restoreRuns.size()) - 1], "R3")
            << "the last combination's handler, then only the restore";
      }
    }
  }
}

TEST_F(ControlWordCheck, PassesEveryCatalogueKernel) {
  for (const auto& check : Checks) {
    for (int index = 0; index < KernelsPerPrecision; ++index) {
      SCOPED_TRACE(std::string(KernelLabel(check.Precision, index)));
      SelectFloorFunction(check.Precision, index);
      TFakeSettingsHost host(2, 0);
      EXPECT_TRUE(check.Run(host, TestPause));
      EXPECT_EQ(host.Shown.back(), 0);
    }
  }
}

struct TFailingCase {
  const char* Name;
  void (*Install)(TPrecision);
  int CombinationsReached;  // one pause each
};

// A changed word fails at the first combination that shows it; the selections come back, and so
// does the word those selections load: the kernel's change does not outlive the check.
TEST_F(ControlWordCheck, CatchesAKernelThatChangesTheWord) {
  const TFailingCase cases[] = {
      {"masks invalid operation: all 16 bits count", TInstall<MasksInvalidOperationFamily>::Into, 1},
      {"unmasks the precision exception", TInstall<UnmasksPrecisionFamily>::Into, 1},
      {"changes only under precision Single", TInstall<ChangesUnderSinglePrecisionFamily>::Into, 1},
      {"changes only under Extended with rmTruncate", TInstall<ChangesUnderExtendedTruncateFamily>::Into, 12},
  };
  struct TSelection {
    int Precision, Rounding;
  };
  for (const auto& check : Checks) {
    for (const auto& c : cases) {
      for (const auto user : {TSelection{2, 0}, TSelection{0, 0}, TSelection{2, 3}}) {
        SCOPED_TRACE(std::string(check.Name) + ": " + c.Name + ", user at " +
                     AllSettings[user.Precision * 4 + user.Rounding].Name());
        const std::uint16_t userWord = WordFor(user.Precision, user.Rounding);
        TFakeSettingsHost host(user.Precision, user.Rounding);
        c.Install(check.Precision);
        EXPECT_FALSE(check.Run(host, TestPause));
        EXPECT_EQ(host.Pauses.size(), static_cast<std::size_t>(c.CombinationsReached));
        EXPECT_EQ(host.Shown.size(), static_cast<std::size_t>(c.CombinationsReached));
        EXPECT_EQ(host.ItemIndex(TSettingsGroup::Precision), user.Precision);
        EXPECT_EQ(host.ItemIndex(TSettingsGroup::Rounding), user.Rounding);
        EXPECT_EQ(RTLGetControlWord(), userWord);
        EXPECT_EQ(RTLDefaultControlWord, userWord) << "a later fault resets to the user's word";
      }
    }
  }
  // The unmasked precision exception is gone: inexact arithmetic runs without a fault.
  volatile long double third = 1.0L;
  third = third / 3.0L;
  EXPECT_LT(third, 0.34L);
}

// No exception is caught: the check ends at once, the groups on the combination under test.
TEST_F(ControlWordCheck, LetsAKernelFaultThroughWithTheGroupsOnTheCombinationUnderTest) {
  for (const auto& check : Checks) {
    SCOPED_TRACE(check.Name);
    TFakeSettingsHost host(2, 0);
    TInstall<FaultsUnderDoubleNearestFamily>::Into(check.Precision);
    EXPECT_THROW(check.Run(host, TestPause), EInvalidOp);
    EXPECT_EQ(host.ItemIndex(TSettingsGroup::Precision), 1);
    EXPECT_EQ(host.ItemIndex(TSettingsGroup::Rounding), 0);
    EXPECT_EQ(host.Pauses.size(), 5u);
    EXPECT_EQ(host.Shown.size(), 4u) << "no result for the faulting call";
  }
}

TEST(ControlWordCheckHost, SleepsForThePauseByDefault) {
  EXPECT_EQ(ControlWordCheckPause, 1000);
  testing_x87::TStartupWordGuard word;
  TFakeSettingsHost host(2, 0);
  const auto start = std::chrono::steady_clock::now();
  host.TControlWordCheckHost::Sleep(30);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

}  // namespace
