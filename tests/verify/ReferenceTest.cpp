// SPDX-License-Identifier: MIT
// The integer reference against MPFR, over the boundary tables and random values of every
// format, and the value sets themselves.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "kernels/Kernels.h"
#include "rtl/ControlWord.h"
#include "rtl/Exceptions.h"
#include "rtl/ExtendedBits.h"
#include "support/X87Environment.h"
#include "verify/RandomValues.h"
#include "verify/Reference.h"
#include "verify/ValueSets.h"

using namespace verify;

namespace {

// MPFR's floor of a value, or nothing when it lies outside -2^63 <= x < 2^63. MPFR reads the
// value through its own conversion, not through our decoding of the bits.
std::optional<std::int64_t> MpfrFloor(TPrecision precision, TBits v) {
  mpfr_t x;
  mpfr_init2(x, 64);
  switch (precision) {
    case TPrecision::Single: mpfr_set_flt(x, std::bit_cast<float>(static_cast<std::uint32_t>(v.Lo)), MPFR_RNDN); break;
    case TPrecision::Double: mpfr_set_d(x, std::bit_cast<double>(v.Lo), MPFR_RNDN); break;
    case TPrecision::Extended: mpfr_set_ld(x, x87::ExtendedFromBits(v.Hi, v.Lo), MPFR_RNDN); break;
  }
  std::optional<std::int64_t> result;
  if (mpfr_number_p(x)) {
    mpfr_floor(x, x);
    if (mpfr_cmp_si_2exp(x, 1, 63) < 0 && mpfr_cmp_si_2exp(x, -1, 63) >= 0) result = mpfr_get_sj(x, MPFR_RNDN);
  }
  mpfr_clear(x);
  return result;
}

bool HasValue(TPrecision precision, TBits v) {
  if (precision != TPrecision::Extended) return true;
  switch (ClassifyExtended(v.Hi, v.Lo)) {
    case TExtendedClass::Unnormal:
    case TExtendedClass::PseudoInfinity:
    case TExtendedClass::PseudoNaN:
    case TExtendedClass::PseudoDenormal: return false;  // checked on the unit itself
    default: return true;
  }
}

void ExpectAgreesWithMpfr(TPrecision precision, TBits v) {
  const TReference ref = ReferenceFloor(precision, v);
  const auto mpfr = MpfrFloor(precision, v);
  ASSERT_EQ(ref.InDomain, mpfr.has_value()) << HexText(precision, v) << " " << DecimalText(precision, v);
  if (mpfr) {
    ASSERT_EQ(ref.Floor, *mpfr) << HexText(precision, v) << " " << DecimalText(precision, v);
  }
}

std::uint64_t Scramble(std::uint64_t x) {  // any bits at all, NaNs and huge values included
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  return x ^ (x >> 33);
}

class ReferenceAgainstMpfr : public testing::TestWithParam<TPrecision> {
 protected:
  // mpfr_set_ld works with x87 arithmetic that overflows on the way: every exception masked.
  void SetUp() override { RTLSetControlWord(x87::StartupWord | x87::MaskAll); }
  testing_x87::TStartupWordGuard FGuard;
};

}  // namespace

TEST_P(ReferenceAgainstMpfr, OnTheBoundaryTable) {
  const TPrecision p = GetParam();
  const TBoundaryTable table = BoundaryTable(p);
  for (TBits v : table.InDomain) {
    if (HasValue(p, v)) ExpectAgreesWithMpfr(p, v);
  }
  for (TBits v : table.OutOfDomain) {
    if (HasValue(p, v)) ExpectAgreesWithMpfr(p, v);
  }
}

TEST_P(ReferenceAgainstMpfr, OnRandomValuesAndOnRandomBitPatterns) {
  const TPrecision p = GetParam();
  for (std::uint64_t i = 0; i < 200000; ++i) {
    ExpectAgreesWithMpfr(p, RandomValue(p, 7, i));
    const std::uint64_t r = Scramble(i);
    TBits raw{r, static_cast<std::uint16_t>(Scramble(~i))};
    if (p == TPrecision::Single) raw = {r & 0xFFFFFFFF, 0};
    if (p == TPrecision::Double) raw.Hi = 0;
    if (p == TPrecision::Extended) raw.Lo |= std::uint64_t{1} << 63;  // a normal-class encoding, or NaN/inf
    ExpectAgreesWithMpfr(p, raw);
  }
}

TEST(ReferenceAgainstMpfrSingle, OnEveryValueOfAnInterval) {
  testing_x87::TStartupWordGuard guard;
  const TRangeValues range(TPrecision::Single, -70000.0, -65000.0);  // fractions of 1/256 down to 1/128
  for (std::uint64_t i = 0; i < range.Count(); ++i) ExpectAgreesWithMpfr(TPrecision::Single, range.At(i));
}

INSTANTIATE_TEST_SUITE_P(Formats, ReferenceAgainstMpfr,
                         testing::Values(TPrecision::Extended, TPrecision::Double, TPrecision::Single),
                         [](const auto& info) {
                           return std::string(info.param == TPrecision::Extended ? "Extended"
                                              : info.param == TPrecision::Double ? "Double"
                                                                                 : "Single");
                         });

TEST(Reference, DomainEdges) {
  // -2^63 has a floor, 2^63 has none; the largest value below 2^63 keeps its floor.
  EXPECT_EQ(ReferenceFloorSingle(0xDF000000).Floor, std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(ReferenceFloorSingle(0xDF000000).InDomain);
  EXPECT_FALSE(ReferenceFloorSingle(0x5F000000).InDomain);
  EXPECT_FALSE(ReferenceFloorSingle(0xDF000001).InDomain) << "just below -2^63";
  EXPECT_EQ(ReferenceFloorSingle(0x5EFFFFFF).Floor, 9223371487098961920);
  EXPECT_EQ(ReferenceFloorDouble(0x43DFFFFFFFFFFFFF).Floor, 9223372036854774784);
  EXPECT_EQ(ReferenceFloorExtended(0x403D, ~std::uint64_t{0}).Floor, std::numeric_limits<std::int64_t>::max());
  EXPECT_FALSE(ReferenceFloorExtended(0xC03E, 0x8000000000000001).InDomain) << "just below -2^63";
  EXPECT_EQ(ReferenceFloorSingle(0x80000000).Floor, 0) << "negative zero must not give -1";
  EXPECT_EQ(ReferenceFloorSingle(0x80000001).Floor, -1) << "a negative denormal gives -1";
  EXPECT_EQ(ReferenceFloorExtended(0x8000, 1).Floor, -1);
}

// The hot loop's floor of a drawn significand and shift against the reference's, where the
// shift crosses the word (1, 63, 64, beyond), for whole values, halves, a lone low bit and the
// largest significand, on both sides of zero.
TEST(Reference, FloorOfASignificandAsTheReferenceHasIt) {
  constexpr std::uint64_t Top = std::uint64_t{1} << 63;
  const std::uint64_t significands[] = {Top, Top | 1, Top | (Top >> 1), ~std::uint64_t{0}, 1, 3, Top >> 1, 0};
  for (std::uint64_t m : significands) {
    for (int shift : {1, 2, 11, 52, 62, 63, 64, 65, 66, 127, 128, 1085, 20000}) {
      for (bool negative : {false, true}) {
        const TReference expected = FloorOfParts(negative, m, -shift);
        ASSERT_TRUE(expected.InDomain);
        EXPECT_EQ(FloorOfSignificand(-static_cast<std::uint64_t>(negative), m, shift), expected.Floor)
            << std::hex << m << std::dec << " * 2^-" << shift << (negative ? ", negative" : "");
      }
    }
  }
}

// Each random value's parts, as the hot loop takes them, name the value the walk gives and its
// floor, in both formats and through every kind (shift 0, at 2^63, takes the full reference).
TEST(ValueSets, RandomValuesPartsGiveTheirFloor) {
  for (TPrecision p : {TPrecision::Double, TPrecision::Extended}) {
    SCOPED_TRACE(static_cast<int>(p));
    const std::uint64_t stream = StreamOf(11);
    for (std::uint64_t i = 0; i < 400000; ++i) {
      const TDrawn d = p == TPrecision::Double ? RandomDrawnAt<TPrecision::Double>(stream, i)
                                                 : RandomDrawnAt<TPrecision::Extended>(stream, i);
      ASSERT_EQ(d.Bits, RandomValue(p, 11, i));
      const TReference expected = ReferenceFloor(p, d.Bits);
      if (d.Shift <= 0) {
        ASSERT_TRUE(!expected.InDomain || expected.Floor == std::numeric_limits<std::int64_t>::min()) << i;
        continue;
      }
      ASSERT_TRUE(expected.InDomain) << i;
      ASSERT_EQ(FloorOfSignificand(-((i >> 2) & 1), d.Significand, d.Shift), expected.Floor) << HexText(p, d.Bits);
    }
  }
}

// What the reference demands of the extended encodings that have no value: the x87 manuals
// describe unnormals, pseudo-infinities and pseudo-NaNs as invalid operands on the 387 and later
// (the invalid-operation fault), and pseudo-denormals as accepted like the denormal of the same
// significand (denormal-operand flag). KernelsOnTheUnit below runs them through fistp.
struct TEncodingRow {
  const char* Name;
  std::uint16_t SignExponent;
  std::uint64_t Significand;
  TExtendedClass Class;
  bool InDomain;
  std::int64_t Floor;
};

const TEncodingRow EncodingRows[] = {
    {"pseudo-denormal, positive: floor 0", 0x0000, 0x8000000000000000, TExtendedClass::PseudoDenormal, true, 0},
    {"pseudo-denormal, negative: floor -1", 0x8000, 0x8000000000000001, TExtendedClass::PseudoDenormal, true, -1},
    {"unnormal near one", 0x3FFF, 0x4000000000000000, TExtendedClass::Unnormal, false, 0},
    {"unnormal with exponent 1", 0x0001, 0x0000000000000001, TExtendedClass::Unnormal, false, 0},
    {"pseudo-zero (an unnormal)", 0x0001, 0, TExtendedClass::Unnormal, false, 0},
    {"negative unnormal", 0xC03D, 0x0000000000000001, TExtendedClass::Unnormal, false, 0},
    {"pseudo-infinity", 0x7FFF, 0, TExtendedClass::PseudoInfinity, false, 0},
    {"negative pseudo-infinity", 0xFFFF, 0, TExtendedClass::PseudoInfinity, false, 0},
    {"pseudo-NaN, quiet bit", 0x7FFF, 0x4000000000000000, TExtendedClass::PseudoNaN, false, 0},
    {"pseudo-NaN, low bit", 0xFFFF, 0x0000000000000001, TExtendedClass::PseudoNaN, false, 0},
    {"denormal", 0x8000, 0x0000000000000001, TExtendedClass::Denormal, true, -1},
    {"infinity", 0x7FFF, 0x8000000000000000, TExtendedClass::Infinity, false, 0},
};

extern "C" std::int64_t VerifyCallExtended(TFloorExtendedFunction, std::uint64_t, std::uint64_t);

// A failing value's text is the same under every setting: printf rounds its last digit in the
// rounding direction in force, which a verification's thread may still hold.
TEST(DecimalText, NamesTheValueAlikeUnderEverySetting) {
  const struct {
    const char* Name;
    TPrecision Precision;
    TBits Value;
    const char* Text;
  } cases[] = {
      {"negative double just below -1", TPrecision::Double, {0xBFF00000000001C2, 0}, "-1.0000000000000999"},
      {"smallest negative denormal double", TPrecision::Double, {0x8000000000000001, 0}, "-4.9406564584124654e-324"},
      {"single just below -1", TPrecision::Single, {0xBF800001, 0}, "-1.00000012"},
      {"extended 2^-16445 negative", TPrecision::Extended, {1, 0x8000}, "-3.64519953188247460253e-4951"},
  };
  testing_x87::TStartupWordGuard guard;
  for (const auto& setting : testing_x87::AllSettings) {
    testing_x87::Apply(setting);
    const std::uint16_t word = RTLGetControlWord();
    for (const auto& row : cases) {
      SCOPED_TRACE(std::string(setting.Precision) + " " + setting.Rounding + ": " + row.Name);
      EXPECT_EQ(DecimalText(row.Precision, row.Value), row.Text);
      EXPECT_EQ(RTLGetControlWord(), word) << "the caller's word back";
    }
  }
}

TEST(ExtendedEncodings, ReferenceDemands) {
  for (const auto& row : EncodingRows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(ClassifyExtended(row.SignExponent, row.Significand), row.Class);
    const TReference ref = ReferenceFloorExtended(row.SignExponent, row.Significand);
    EXPECT_EQ(ref.InDomain, row.InDomain);
    if (row.InDomain) {
      EXPECT_EQ(ref.Floor, row.Floor);
    }
  }
}

TEST(ExtendedEncodings, TheTablesHoldEveryKind) {
  const TBoundaryTable table = BoundaryTable(TPrecision::Extended);
  for (TExtendedClass c : {TExtendedClass::PseudoDenormal, TExtendedClass::Unnormal, TExtendedClass::PseudoInfinity,
                           TExtendedClass::PseudoNaN}) {
    int inTable = 0;
    for (const auto* part : {&table.InDomain, &table.OutOfDomain}) {
      for (TBits v : *part) inTable += ClassifyExtended(v.Hi, v.Lo) == c;
    }
    EXPECT_GE(inTable, 2) << ExtendedClassName(c);
  }
}

// The unit agrees: the round-down store (fistp) faults on the refused encodings and accepts
// pseudo-denormals as the denormals they stand for. (An 80-bit fistp raises no denormal-operand
// flag; the truncate-and-correct kernels' comparison with zero does.)
TEST(ExtendedEncodings, KernelsOnTheUnit) {
  testing_x87::TStartupWordGuard guard;
  for (const auto& row : EncodingRows) {
    SCOPED_TRACE(row.Name);
    for (const auto& kernel : ExtendedKernels) {
      SCOPED_TRACE(kernel.Label);
      RTLSetControlWord(x87::StartupWord);
      if (!row.InDomain) {
        EXPECT_THROW(VerifyCallExtended(kernel.Function, row.Significand, row.SignExponent), EInvalidOp);
        continue;
      }
      EXPECT_EQ(VerifyCallExtended(kernel.Function, row.Significand, row.SignExponent), row.Floor);
    }
  }
}

TEST(ValueSets, BoundaryTablesHoldTheEdges) {
  const TBoundaryTable single = BoundaryTable(TPrecision::Single);
  auto holds = [](const std::vector<TBits>& values, std::uint32_t bits) {
    return std::find(values.begin(), values.end(), TBits{bits, 0}) != values.end();
  };
  for (std::uint32_t bits : {0x00000000u, 0x80000000u, 0x00000001u, 0x807FFFFFu, 0x4AFFFFFFu /* 2^23 - 1/2 */,
                             0x4B800001u /* 2^24 + 2, next to 2^24 + 1/2 */, 0xDF000000u /* -2^63 */,
                             0x5EFFFFFFu /* below 2^63 */}) {
    EXPECT_TRUE(holds(single.InDomain, bits)) << std::hex << bits;
  }
  for (std::uint32_t bits : {0x5F000000u /* 2^63 */, 0xDF000001u, 0x7F800000u, 0xFF800000u, 0x7FC00000u, 0x7F800001u}) {
    EXPECT_TRUE(holds(single.OutOfDomain, bits)) << std::hex << bits;
  }
  const TBoundaryTable extended = BoundaryTable(TPrecision::Extended);
  EXPECT_NE(std::find(extended.InDomain.begin(), extended.InDomain.end(), TBits{~std::uint64_t{0}, 0x403D}),
            extended.InDomain.end())
      << "2^63 - 1/2";
}

TEST(ValueSets, RandomValuesRepeatWithTheSeedAndSpread) {
  int inDomain = 0, wholeOrHalf = 0, belowOne = 0, large = 0, negative = 0;
  constexpr int N = 20000;
  for (int i = 0; i < N; ++i) {
    const TBits v = RandomValue(TPrecision::Double, 42, i);
    EXPECT_EQ(v, RandomValue(TPrecision::Double, 42, i));
    const double x = std::bit_cast<double>(v.Lo);
    inDomain += ReferenceFloorDouble(v.Lo).InDomain;
    wholeOrHalf += std::fabs(x) >= 1 && std::fmod(x, 0.5) == 0;
    belowOne += std::fabs(x) < 1;
    large += std::fabs(x) > 1e15;
    negative += x < 0;
  }
  EXPECT_NE(RandomValue(TPrecision::Double, 42, 1), RandomValue(TPrecision::Double, 43, 1));
  EXPECT_GT(inDomain, N * 99 / 100);
  EXPECT_GT(wholeOrHalf, N / 8);
  EXPECT_GT(belowOne, N / 4);
  EXPECT_GT(large, N / 20);
  EXPECT_GT(negative, N * 45 / 100);
  EXPECT_LT(negative, N * 55 / 100);
}

// Each kind of random value does what it says in both formats: values next to a power of two
// (denormals among them) are within two ulps of it, ulps next to halves occur, and uniform bit
// patterns cover the exponents of the domain and stay inside it.
TEST(ValueSets, RandomValuesOfEachKind) {
  for (TPrecision p : {TPrecision::Double, TPrecision::Extended}) {
    SCOPED_TRACE(static_cast<int>(p));
    const TFormat& format = FormatOf(p);
    const TKey smallestNormal = KeyOfPower(format, format.MinExponent), twoTo63 = KeyOfPower(format, 63);
    const TKey fractionMask = (TKey{1} << (format.Digits - 1)) - 1;
    bool denormal = false, halfPlusUlp = false;
    TKey highestUniform = 0;
    for (std::uint64_t i = 0; i < 400000; ++i) {
      const TBits v = RandomValue(p, 7, i);
      const TKey key = KeyOf(format, v);
      switch (i & 3) {
        case 0: highestUniform = std::max(highestUniform, key); ASSERT_LT(key, twoTo63); break;
        case 2: halfPlusUlp |= key == KeyNear(format, 3, -1, false) + 1; break;  // 1.5 + 1 ulp
        case 3:
          denormal |= key != 0 && key < smallestNormal;
          if (key >= smallestNormal + 2) {
            const TKey fraction = key & fractionMask;
            ASSERT_TRUE(fraction <= 2 || fraction >= fractionMask - 1) << HexText(p, v);
          }
          break;
      }
    }
    EXPECT_TRUE(denormal);
    EXPECT_TRUE(halfPlusUlp);
    EXPECT_GT(highestUniform, KeyOfPower(format, 62));
  }
}

TEST(ValueSets, RangesHoldEveryValueInOrder) {
  const TRangeValues ones(TPrecision::Single, 1.0, 2.0);
  EXPECT_EQ(ones.Count(), (1u << 23) + 1);
  EXPECT_EQ(ones.At(0).Lo, 0x3F800000u);
  EXPECT_EQ(ones.At(ones.Count() - 1).Lo, 0x40000000u);
  const TRangeValues zeros(TPrecision::Double, -0.0, 0.0);
  ASSERT_EQ(zeros.Count(), 2u);
  EXPECT_EQ(zeros.At(0).Lo, 0x8000000000000000u);
  EXPECT_EQ(zeros.At(1).Lo, 0u);
  const TRangeValues across(TPrecision::Double, -1.0, 1.0);
  for (std::uint64_t i : {std::uint64_t{0}, across.Count() / 3, across.Count() / 2 - 1, across.Count() - 2}) {
    const double a = std::bit_cast<double>(across.At(i).Lo), b = std::bit_cast<double>(across.At(i + 1).Lo);
    EXPECT_TRUE(a < b || (a == 0 && b == 0)) << i;  // -0 then +0 in the middle
  }
  // Bounds a single cannot hold: the singles inside them.
  const TRangeValues tenth(TPrecision::Single, 0.1, 0.2);
  EXPECT_GE(std::bit_cast<float>(static_cast<std::uint32_t>(tenth.At(0).Lo)), 0.1);
  EXPECT_LT(std::nextafter(std::bit_cast<float>(static_cast<std::uint32_t>(tenth.At(0).Lo)), 0.0f), 0.1);
  // Every double from -inf to inf: more than an int64 counts, fewer than 2^64.
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(TRangeValues(TPrecision::Double, -inf, inf).Count(), 2 * 0x7FF0000000000000u + 2);
  EXPECT_EQ(TRangeValues(TPrecision::Single, -inf, inf).Count(), 2 * 0x7F800000ull + 2);
  EXPECT_THROW(TRangeValues(TPrecision::Double, 2.0, 1.0), Exception);
  EXPECT_THROW(TRangeValues(TPrecision::Double, std::nan(""), 1.0), Exception);
}

TEST(ValueSets, ExtendedFromDoubleIsTheUnitsOwnWidening) {
  testing_x87::TStartupWordGuard guard;
  for (std::uint64_t i = 0; i < 100000; ++i) {
    const std::uint64_t bits = RandomValue(TPrecision::Double, 3, i).Lo;
    const volatile long double widened = std::bit_cast<double>(bits);  // fldl: exact
    const long double copy = widened;
    x87::TExtendedBits unit;
    std::memcpy(&unit, &copy, 10);
    const TBits ours = ExtendedFromDouble(bits);
    ASSERT_EQ(ours.Lo, unit.Significand) << std::hex << bits;
    ASSERT_EQ(ours.Hi, unit.SignExponent) << std::hex << bits;
  }
}
