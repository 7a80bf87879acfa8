// SPDX-License-Identifier: MIT
// The catalogue grows at run time: added kernels come after the built-in ones of their
// precision, and every lookup, index check and selection reads the catalogue's count.
#include <gtest/gtest.h>

#include "kernels/Kernels.h"
#include "kernels/PrecisionTraits.h"
#include "rtl/Exceptions.h"
#include "validation/SlotFixtures.h"

namespace {

// Drives the run-time kernel catalogue through counts, labels, lookups and slot selection, with a
// stub that gives 7 for every argument as the added kernel. The fixture takes added kernels out
// again after each test, so the checks that start from three kernels per precision do not depend
// on the tests run before. Bad indexes go through ExpectInvalidFunction, and the last test ties
// each precision to its value type and slot.
std::int64_t FloorsToSeven(double) { return 7; }

class Catalogue : public testing::Test {
 protected:
  // The body runs before Slots is destroyed, so the added kernels have left the catalogue before
  // the slot guard goes.
  ~Catalogue() override { RemoveAddedFloorKernels(); }
  fixture::TSlotGuard Slots;
};

// Takes a plain function pointer, so only lambdas without captures fit and the arguments under
// test are written inside them.
void ExpectInvalidFunction(void (*call)()) {
  try {
    call();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), msg::InvalidFunction);
  }
}

TEST_F(Catalogue, HoldsTheBuiltInKernelsInGroupOrder) {
  for (TPrecision precision : AllPrecisions) {
    ASSERT_EQ(KernelCount(precision), 3);
    for (int index = 0; index < 3; ++index) {
      // Round trip: a label must lead back to its own precision and index, so two equal built-in
      // labels would fail here.
      const auto found = FindKernel(KernelLabel(precision, index));
      ASSERT_TRUE(found);
      EXPECT_EQ(found->Precision, precision);
      EXPECT_EQ(found->Index, index);
      EXPECT_FALSE(IsLoadedKernel(precision, index));
    }
  }
  EXPECT_EQ(KernelLabel(TPrecision::Double, 2), "FloorDoubleZRW");
  EXPECT_FALSE(FindKernel("FloorDoubleRTL")) << "a reference label is no kernel";
  EXPECT_FALSE(FindKernel("floordoublezrw")) << "labels are exact";
}

TEST_F(Catalogue, AnIndexPastTheCountIsAnInvalidFunctionAndLeavesTheSlot) {
  ExpectInvalidFunction([] { SelectFloorFunction(TPrecision::Double, 3); });
  ExpectInvalidFunction([] { SelectFloorFunction(TPrecision::Double, -1); });
  ExpectInvalidFunction([] { (void)KernelLabel(TPrecision::Single, 3); });
  // The refused selections must not have written the Double slot.
  EXPECT_EQ(FloorDoubleFunction, FloorDoubleQVM1);
}

TEST_F(Catalogue, AnAddedKernelFollowsTheBuiltInOnesOfItsPrecisionOnly) {
  // The result is the new kernel's index: the built-in ones hold 0 to 2, so the first added one
  // gets 3.
  EXPECT_EQ(AddFloorKernel("FloorDoubleSeven", FloorsToSeven, true), 3);
  EXPECT_EQ(KernelCount(TPrecision::Double), 4);
  EXPECT_EQ(KernelCount(TPrecision::Extended), 3);
  EXPECT_EQ(KernelCount(TPrecision::Single), 3);
  EXPECT_EQ(KernelLabel(TPrecision::Double, 3), "FloorDoubleSeven");
  EXPECT_TRUE(IsLoadedKernel(TPrecision::Double, 3));
  const auto found = FindKernel("FloorDoubleSeven");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Index, 3);

  SelectFloorFunction(TPrecision::Double, 3);
  // The floor of 0.5 is 0, so a 7 can come only from the added stub.
  EXPECT_EQ(FloorDoubleFunction(0.5), 7);
  ExpectInvalidFunction([] { SelectFloorFunction(TPrecision::Double, 4); });

  RemoveAddedFloorKernels();
  EXPECT_EQ(KernelCount(TPrecision::Double), 3);
  ExpectInvalidFunction([] { SelectFloorFunction(TPrecision::Double, 3); });
}

TEST(PrecisionTraits, VisitGivesEachPrecisionItsWidthAndSlot) {
  EXPECT_EQ(PrecisionName(TPrecision::Extended), "Extended");
  EXPECT_EQ(PrecisionName(TPrecision::Double), "Double");
  EXPECT_EQ(PrecisionName(TPrecision::Single), "Single");
  for (TPrecision precision : AllPrecisions) {
    const std::size_t width = VisitPrecision(precision, [](auto traits) {
      // Compares addresses, so the traits and the fixture must name the same slot variable, not
      // two with equal contents.
      EXPECT_EQ(&decltype(traits)::Slot(), &fixture::TWidth<typename decltype(traits)::TValue>::Slot());
      return sizeof(typename decltype(traits)::TValue);
    });
    EXPECT_EQ(width, precision == TPrecision::Extended ? sizeof(long double)
                     : precision == TPrecision::Double ? sizeof(double)
                                                       : sizeof(float));
  }
}

}  // namespace
