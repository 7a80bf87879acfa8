// SPDX-License-Identifier: MIT
#include "command/ValueText.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "rtl/Conversions.h"
#include "rtl/Exceptions.h"

namespace {

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// The value stored at the width, rounded to nearest with every exception masked, read back as
// an extended value.
long double AtWidth(long double value, TPrecision width) {
  // Already the widest format, so nothing is rounded and the control word stays untouched.
  if (width == TPrecision::Extended) return value;
  std::uint16_t saved = 0;
  const std::uint16_t nearest = 0x137F;
  long double result;
  asm volatile("fnstcw %0" : "=m"(saved));
  // Must precede the store: fstp rounds to its operand's width by the rounding field in force.
  // With overflow masked, a value too large for the width becomes an infinity, which the range
  // checks below depend on.
  asm volatile("fldcw %0" ::"m"(nearest));
  if (width == TPrecision::Double) {
    double d;
    // The store pops the register stack, which the "st" clobber tells the compiler. Loading the
    // double back is exact, so the store is the one rounding.
    asm volatile("fstpl %0" : "=m"(d) : "t"(value) : "st");
    asm volatile("fldl %1" : "=t"(result) : "m"(d));
  } else {
    float f;
    // As a Single, 16777217 lies halfway between two values and becomes 16777216, the even one.
    asm volatile("fstps %0" : "=m"(f) : "t"(value) : "st");
    asm volatile("flds %1" : "=t"(result) : "m"(f));
  }
  // The store may have left inexact or overflow flags; they are cleared before the saved word can
  // unmask them.
  asm volatile("fnclex\n\tfldcw %0" ::"m"(saved) : "memory");
  return result;
}

std::string_view WidthName(TPrecision width) {
  switch (width) {
    case TPrecision::Extended: return "an Extended value";
    case TPrecision::Double: return "a Double";
    case TPrecision::Single: return "a Single";
  }
  return "a value";
}

}  // namespace

// Turns the conversion's error into an EArgumentError naming the option, the type ValueList
// catches to add its hint about commas.
long double ValueAsX(std::string_view option, const std::string& text) {
  try {
    return RTLStrToFloat(text);
  } catch (const EConvertError&) {
    const char separator = RTLDecimalSeparator();
    throw EArgumentError(std::string(option) + ": " + Quoted(text) + " is not a number as X reads it: digits, " +
                      "optionally '" + separator + "' and digits, optionally E and an exponent below 500");
  }
}

std::vector<TValueItem> ValueList(std::string_view option, const std::string& text) {
  // With '.' as decimal separator "1,5 2" is three items; with ',' it is two, "1,5" and "2".
  const bool commaSeparates = RTLDecimalSeparator() != ',';
  auto separates = [&](char c) { return c == ' ' || c == '\t' || c == '\n' || c == ';' || (commaSeparates && c == ','); };
  std::vector<TValueItem> values;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && separates(text[i])) ++i;
    // Trailing separators end here, so they add no empty item.
    if (i == text.size()) break;
    std::size_t j = i;
    while (j < text.size() && !separates(text[j])) ++j;
    const std::string item = text.substr(i, j - i);
    try {
      values.push_back({item, ValueAsX(option, item)});
    } catch (const EArgumentError& e) {
      // The comma hint fits only where ',' is the decimal separator and the item holds one, as
      // "1,2,3" does; any other error passes on unchanged.
      if (commaSeparates || item.find(',') == std::string::npos) throw;
      throw EArgumentError(std::string(option) + ": " + Quoted(item) +
                        " is not a number; ',' is this locale's decimal separator, so separate the values with "
                        "spaces or ';'");
    }
    i = j;
  }
  // Empty text, or text of separators alone, is refused, so a returned list has at least one item.
  if (values.empty()) throw EArgumentError(std::string(option) + ": no values given");
  return values;
}

void CheckValueForKernel(std::string_view option, const TValueItem& value, TPrecision width, std::string_view label) {
  // The rounded value is tested, not the typed one: 9223372036854775807 passes as Extended, but as
  // a Double it rounds up to 2^63 and is refused.
  const long double received = AtWidth(value.Value, width);
  if (received >= -0x1p63L && received < 0x1p63L) return;
  // Out of range, so a whole number or an infinity: every digit shows where it went.
  char exact[64];
  {
    // The inner block ends the masking before the throw below.
    const TMaskedX87 masked;
    std::snprintf(exact, sizeof exact, "%.0Lf", received);
  }
  throw EArgumentError(std::string(option) + ": " + Quoted(value.Text) + " is " + exact + " as " +
                    std::string(WidthName(width)) + ", outside what " + std::string(label) +
                    " can floor (-2^63 <= x < 2^63)");
}

// Typed 1E400 fits an extended value but becomes an infinity at Double width, so it is refused.
// The final cast is exact because AtWidth has already rounded.
double RangeBound(std::string_view option, const std::string& text) {
  const long double value = ValueAsX(option, text);
  const long double asDouble = AtWidth(value, TPrecision::Double);
  if (!std::isfinite(asDouble))
    throw EArgumentError(std::string(option) + ": " + Quoted(text) + " is beyond the largest double (1.79769313486232E308)");
  return static_cast<double>(asDouble);
}

