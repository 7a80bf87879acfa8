// SPDX-License-Identifier: MIT
// The shrink of a failing value: encodings taken apart and put back bit for bit, candidates only
// simpler and on the same side of the domain, and the simplest value found for known faults.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "verify/Shrink.h"
#include "verify/ValueSets.h"
#include "verify/VerifySources.h"

using namespace verify;

namespace {

constexpr TPrecision Formats[] = {TPrecision::Single, TPrecision::Double, TPrecision::Extended};

// A wrong encoding of a denormal or of the binade edges would shrink to a value never tried.
TEST(Shrink, EveryBoundaryValueComesApartAndBackBitForBit) {
  for (TPrecision p : Formats) {
    SCOPED_TRACE(static_cast<int>(p));
    const TBoundaryTable& table = TableOf(p);
    for (const auto* values : {&table.InDomain, &table.OutOfDomain}) {
      for (const TBits& v : *values) {
        const auto parts = PartsOf(p, v);
        if (!parts) continue;  // infinities, NaNs, encodings without a value
        // A pseudo-denormal reads as the denormal it equals; its own bits are not the canonical ones.
        if (p == TPrecision::Extended && ClassifyExtended(v.Hi, v.Lo) == TExtendedClass::PseudoDenormal) continue;
        const auto back = BitsOf(p, *parts);
        ASSERT_TRUE(back.has_value()) << HexText(p, v);
        EXPECT_EQ(*back, v) << HexText(p, v) << " came back as " << HexText(p, *back);
      }
    }
  }
}

TEST(Shrink, ValuesTheFormatCannotHoldHaveNoEncoding) {
  EXPECT_FALSE(BitsOf(TPrecision::Single, {false, (1u << 24) + 1, 0}));    // 25 significant bits
  EXPECT_FALSE(BitsOf(TPrecision::Single, {true, 1, -150}));               // below the smallest denormal
  EXPECT_FALSE(BitsOf(TPrecision::Double, {false, 1, 1024}));              // above the largest binade
  EXPECT_EQ(BitsOf(TPrecision::Double, {true, 1, -1074})->Lo, 0x8000000000000001u);
  EXPECT_EQ(BitsOf(TPrecision::Extended, {false, 1, 0}), (TBits{0x8000000000000000u, 0x3FFF}));
}

TEST(Shrink, CandidatesAreSimplerAndStayOnTheirSideOfTheDomain) {
  for (TPrecision p : Formats) {
    const TBoundaryTable& table = TableOf(p);
    for (const auto* values : {&table.InDomain, &table.OutOfDomain}) {
      for (std::size_t i = 0; i < values->size(); i += 41) {
        const TBits v = (*values)[i];
        const auto parts = PartsOf(p, v);
        if (!parts) continue;
        const bool inDomain = ReferenceFloor(p, v).InDomain;
        TSimplicity previous{-1, 0, false, false, 0};
        for (const TBits& c : ShrinkCandidates(p, v)) {
          const auto cp = PartsOf(p, c);
          ASSERT_TRUE(cp.has_value());
          EXPECT_LT(SimplicityOf(*cp), SimplicityOf(*parts)) << HexText(p, c) << " from " << HexText(p, v);
          EXPECT_LT(previous, SimplicityOf(*cp)) << "simplest first, each once";
          previous = SimplicityOf(*cp);
          EXPECT_EQ(ReferenceFloor(p, c).InDomain, inDomain) << HexText(p, c) << " from " << HexText(p, v);
        }
      }
    }
  }
}

struct TShrinkRow {
  const char* Name;
  TPrecision Precision;
  TBits First;
  bool (*Fails)(long double);  // the fault, as a rule on the value
  long double Simplest;
};

void PrintTo(const TShrinkRow& row, std::ostream* out) { *out << row.Name; }

long double ValueOf(TPrecision p, TBits v) {
  const auto parts = PartsOf(p, v);
  const long double magnitude = std::ldexp(static_cast<long double>(parts->M), parts->E);
  return parts->Negative ? -magnitude : magnitude;
}

class ShrinkRows : public testing::TestWithParam<TShrinkRow> {};

TEST_P(ShrinkRows, FindTheSimplestValueThatStillFails) {
  const TShrinkRow& row = GetParam();
  unsigned calls = 0;
  const TBits simplest = Shrink(row.Precision, row.First, [&](TBits v) {
    ++calls;
    return row.Fails(ValueOf(row.Precision, v));
  });
  EXPECT_EQ(ValueOf(row.Precision, simplest), row.Simplest) << HexText(row.Precision, simplest);
  EXPECT_LE(calls, MaxShrinkCalls);
}

bool TruncationFails(long double x) { return x < 0 && x != std::floor(x); }
bool FailsAbove2p40(long double x) { return x >= 0x1p40L && x - std::floor(x) >= 0.25L; }
bool AlwaysFails(long double) { return true; }

INSTANTIATE_TEST_SUITE_P(
    Faults, ShrinkRows,
    testing::Values(
        // A truncating kernel is first wrong for the smallest negative denormal; -1/2 says why.
        TShrinkRow{"TruncationSingle", TPrecision::Single, {0x80000001, 0}, TruncationFails, -0.5L},
        TShrinkRow{"TruncationDouble", TPrecision::Double, {0x8000000000000001, 0}, TruncationFails, -0.5L},
        TShrinkRow{"TruncationExtended", TPrecision::Extended, {1, 0x8000}, TruncationFails, -0.5L},
        TShrinkRow{"FromALargeNegativeFraction", TPrecision::Double,
                   {std::bit_cast<std::uint64_t>(-123456.789), 0}, TruncationFails, -0.5L},
        // 2^40 + 1/2 is the simplest with both conditions: a bit at 2^40, one at 2^-1.
        TShrinkRow{"TwoConditions", TPrecision::Double, {std::bit_cast<std::uint64_t>(3.0e12 + 0.75), 0},
                   FailsAbove2p40, 0x1p40L + 0.5L},
        // 1.5 * 2^100: out of the domain it stays out: 2^63 is the simplest value that must fault.
        TShrinkRow{"OutOfTheDomain", TPrecision::Extended, {0xC000000000000000, 16383 + 100}, AlwaysFails,
                   0x1p63L},
        // In it, a kernel wrong everywhere shrinks to zero.
        TShrinkRow{"Everywhere", TPrecision::Single, {0x4B000001, 0}, AlwaysFails, 0.0L}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
