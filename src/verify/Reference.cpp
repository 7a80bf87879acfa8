// SPDX-License-Identifier: MIT
#include "verify/Reference.h"

#include <bit>
#include <cstdio>

#include "rtl/ControlWord.h"
#include "rtl/ExtendedBits.h"

namespace verify {

namespace {
// Decodes the sign, exponent and explicit integer bit of 80-bit encodings, and turns values of the
// three formats into a floor or into text. ReferenceFloor picks the integer-only routine for the
// format, so its result does not depend on the x87 control word. DecimalText does use
// floating-point formatting: it swaps the control word for its own duration, and asks
// ClassifyExtended first which extended encodings may go to printf as numbers.
constexpr std::uint64_t IntegerBit = std::uint64_t{1} << 63;
constexpr unsigned ExtendedMaxExponent = 0x7FFF;
}  // namespace

TExtendedClass ClassifyExtended(std::uint16_t signExponent, std::uint64_t significand) {
  const unsigned exponent = signExponent & 0x7FFF;
  const bool integerBit = significand & IntegerBit;
  const std::uint64_t fraction = significand & ~IntegerBit;
  if (exponent == 0) {
    // Exponent 0 has no implied integer bit, so a set one marks the pseudo form even when the
    // fraction is zero.
    if (integerBit) return TExtendedClass::PseudoDenormal;
    return fraction ? TExtendedClass::Denormal : TExtendedClass::Zero;
  }
  if (exponent == ExtendedMaxExponent) {
    if (!integerBit) return fraction ? TExtendedClass::PseudoNaN : TExtendedClass::PseudoInfinity;
    return fraction ? TExtendedClass::NaN : TExtendedClass::Infinity;
  }
  // Between the two extreme exponents the integer bit alone decides; 0x0001 with an all-zero
  // significand is therefore an unnormal, not a zero.
  return integerBit ? TExtendedClass::Normal : TExtendedClass::Unnormal;
}

const char* ExtendedClassName(TExtendedClass c) {
  switch (c) {
    case TExtendedClass::Zero: return "zero";
    case TExtendedClass::Denormal: return "denormal";
    case TExtendedClass::Normal: return "normal";
    case TExtendedClass::Infinity: return "infinity";
    case TExtendedClass::NaN: return "NaN";
    case TExtendedClass::PseudoDenormal: return "pseudo-denormal";
    case TExtendedClass::Unnormal: return "unnormal";
    case TExtendedClass::PseudoInfinity: return "pseudo-infinity";
    case TExtendedClass::PseudoNaN: return "pseudo-NaN";
  }
  return "?";
}

TReference ReferenceFloor(TPrecision precision, TBits value) {
  switch (precision) {
    case TPrecision::Single: return ReferenceFloorSingle(static_cast<std::uint32_t>(value.Lo));
    case TPrecision::Double: return ReferenceFloorDouble(value.Lo);
    case TPrecision::Extended: return ReferenceFloorExtended(value.Hi, value.Lo);
  }
  // Reached just for a precision outside the enumeration, which is reported as out of domain.
  return {false, 0};
}

std::string HexText(TPrecision precision, TBits value) {
  // The longest text is the extended one: 2 + 4 + 1 + 16 = 23 characters and the terminator.
  char text[48];
  switch (precision) {
    case TPrecision::Single:
      std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value.Lo));
      break;
    case TPrecision::Double:
      std::snprintf(text, sizeof text, "0x%016llX", static_cast<unsigned long long>(value.Lo));
      break;
    case TPrecision::Extended:
      std::snprintf(text, sizeof text, "0x%04X:%016llX", static_cast<unsigned>(value.Hi),
                    static_cast<unsigned long long>(value.Lo));
      break;
  }
  return text;
}

std::string DecimalText(TPrecision precision, TBits value) {
  // glibc's printf rounds its last digit in the x87 rounding direction in force, and a worker (or
  // a child) may still hold the setting it verified under: format under round-to-nearest with
  // every exception masked, whatever word the calling thread holds.
  struct TNearestWord {
    // This initializer runs before the constructor body, so it saves the caller's word before that
    // is replaced. The destructor restores it on every way out, after the returned string has been
    // built.
    std::uint16_t Caller = RTLGetControlWord();
    TNearestWord() { RTLSetControlWord(x87::WithRounding(x87::WithPrecision(x87::MaskAll, x87::Precision64), x87::RoundNearest)); }
    ~TNearestWord() { RTLSetControlWord(Caller); }
  } nearest;
  char text[64];
  switch (precision) {
    case TPrecision::Single:
      // Widening to double is exact.
      std::snprintf(text, sizeof text, "%.9g",
                    static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(value.Lo))));
      break;
    case TPrecision::Double: std::snprintf(text, sizeof text, "%.17g", std::bit_cast<double>(value.Lo)); break;
    case TPrecision::Extended: {
      const TExtendedClass c = ClassifyExtended(value.Hi, value.Lo);
      // These classes have no value to print, so the sign is taken from bit 15 of Hi and the class
      // name follows, as in "-pseudo-NaN".
      if (c == TExtendedClass::Unnormal || c == TExtendedClass::PseudoInfinity || c == TExtendedClass::PseudoNaN) {
        std::snprintf(text, sizeof text, "%s%s", (value.Hi >> 15) ? "-" : "", ExtendedClassName(c));
      } else if (c == TExtendedClass::PseudoDenormal) {
        // Printed as the denormal it stands for: the same significand under exponent 1.
        std::snprintf(text, sizeof text, "%s%.21Lg (pseudo-denormal)", (value.Hi >> 15) ? "-" : "",
                      x87::ExtendedFromBits(1, value.Lo));
      } else {
        std::snprintf(text, sizeof text, "%.21Lg", x87::ExtendedFromBits(value.Hi, value.Lo));
      }
      break;
    }
  }
  return text;
}

}  // namespace verify
