// SPDX-License-Identifier: MIT
// The cost map: its cells cover each width's binades and kinds, a cell's values are what the
// cell says, and a kernel dear on some inputs is named for those inputs and no others.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "rtl/Exceptions.h"
#include "support/X87Environment.h"
#include "output/CostMapOutput.h"
#include "timing/CostMap.h"
#include "timing/TimingLoops.h"

namespace {

// Single: zero, integers from 2^0 to 2^62, near integers and halves up to 2^22 (halves from 2^-1),
// fractions from the smallest denormal 2^-149 up to 2^22; each sign.
TEST(CostMap, CellsCoverEveryBinadeAndKindOfTheWidth) {
  EXPECT_EQ(MapCells(TPrecision::Single).size(), 2u * (1 + 63 + 23 + 24 + (149 + 23)));
  EXPECT_EQ(MapCells(TPrecision::Double).size(), 2u * (1 + 63 + 52 + 53 + (1074 + 52)));
  const auto cells = MapCells(TPrecision::Double);
  EXPECT_EQ(cells.front(), (TMapCell{true, 62, TMapKind::Integer})) << "the most negative first";
  EXPECT_EQ(cells.back(), (TMapCell{false, 62, TMapKind::Integer}));
  // 64 significant bits: 2^62 + 1/2 is an extended value.
  EXPECT_EQ(MapCells(TPrecision::Extended).back(), (TMapCell{false, 62, TMapKind::Fraction}));
  EXPECT_EQ(SmallestBinade(TPrecision::Extended), -16445);
  EXPECT_TRUE(DenormalBinade(TPrecision::Double, -1023));
  EXPECT_FALSE(DenormalBinade(TPrecision::Double, -1022));
}

TEST(CostMap, ACellsValuesAreOfItsSignBinadeAndKind) {
  testing_x87::TStartupWordGuard word;
  for (TPrecision width : {TPrecision::Single, TPrecision::Double, TPrecision::Extended}) {
    const auto cells = MapCells(width);
    for (std::size_t c = 0; c < cells.size(); c += 37) {
      const TMapCell& cell = cells[c];
      const auto values = MapCellValues(width, cell, 16, 7);
      EXPECT_EQ(values, MapCellValues(width, cell, 16, 7)) << "the same for a seed";
      for (long double v : values) {
        SCOPED_TRACE(std::to_string(static_cast<int>(width)) + " " + MapKindName(cell.Kind) + " " +
                     std::to_string(cell.Binade) + (cell.Negative ? " negative" : " positive"));
        EXPECT_EQ(std::signbit(v), cell.Negative);
        EXPECT_EQ(TTimingValues(width, {v}).At(0), v) << "held exactly by the width";
        const long double a = std::fabs(v);
        if (cell.Kind == TMapKind::Zero) {
          EXPECT_EQ(a, 0.0L);
          continue;
        }
        EXPECT_GE(a, std::ldexp(1.0L, cell.Binade));
        EXPECT_LT(a, std::ldexp(1.0L, cell.Binade + 1));
        const long double fraction = a - std::floor(a);
        switch (cell.Kind) {
          case TMapKind::Integer: EXPECT_EQ(fraction, 0.0L); break;
          case TMapKind::Half: EXPECT_EQ(fraction, 0.5L); break;
          case TMapKind::NearInteger:
            EXPECT_NE(fraction, 0.0L);
            // One unit in the last place of the width from an integer.
            EXPECT_EQ(std::fabs(a - std::round(a)),
                      std::ldexp(1.0L, cell.Binade - (width == TPrecision::Single   ? 23
                                                      : width == TPrecision::Double ? 52
                                                                                    : 63)))
                << static_cast<double>(a);
            break;
          default: break;
        }
      }
    }
  }
}

// Spins below zero: ten times the work of a call above it.
extern "C" std::int64_t DearBelowZero(double x) {
  if (std::signbit(x)) {
    volatile double spin = x;
    for (int i = 0; i < 200; ++i) spin = spin * 1.0000001;
  }
  return static_cast<std::int64_t>(std::floor(x));
}

TEST(CostMap, AKernelDearBelowZeroIsNamedForItsNegativeCellsOnly) {
  testing_x87::TStartupWordGuard word;
  TBenchKernel kernel{"FloorDoubleDearBelowZero", TPrecision::Double, TPrecision::Double,
                      reinterpret_cast<const void*>(&DearBelowZero), false, false};
  TCostMapSettings settings;
  settings.Calls = 64;
  settings.Samples = 2;
  const TCostMap map = RunCostMap({kernel}, settings);
  ASSERT_EQ(map.Kernels.size(), 1u);
  const TMapKernel& k = map.Kernels[0];
  ASSERT_EQ(k.Cycles.size(), k.Cells.size());
  const auto outliers = CostMapOutliers(map);
  ASSERT_FALSE(outliers.empty());
  bool denormals = false;
  for (const std::string& line : outliers) {
    EXPECT_EQ(line.rfind("FloorDoubleDearBelowZero: ", 0), 0u) << line;
    EXPECT_NE(line.find(" cycles on negative "), std::string::npos) << line;
    EXPECT_EQ(line.find("positive"), std::string::npos) << line;
    denormals = denormals || line.find("on negative denormals, ") != std::string::npos;
  }
  EXPECT_TRUE(denormals) << outliers.front();
  // A row a cell in the CSV, besides the header.
  const std::string csv = CostMapCsv(map);
  EXPECT_EQ(static_cast<std::size_t>(std::count(csv.begin(), csv.end(), '\n')), k.Cells.size() + 1);
  EXPECT_NE(CostMapSvg(map).find("FloorDoubleDearBelowZero"), std::string::npos);
}

TEST(CostMap, ALoadedKernelIsRefused) {
  TBenchKernel loaded{"FloorDoubleFromAFile", TPrecision::Double, TPrecision::Double, nullptr, false, true};
  EXPECT_THROW(RunCostMap({loaded}, TCostMapSettings{}), Exception);
}

}  // namespace
