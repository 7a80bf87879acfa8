// SPDX-License-Identifier: MIT
#include "command/ValueText.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "kernels/PrecisionTraits.h"
#include "rtl/Conversions.h"
#include "rtl/Exceptions.h"
#include "verify/ValueSets.h"
#include "verify/Verify.h"

namespace {

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::string Prefix(std::string_view what) { return std::string(what) + ": "; }

// The value stored at the width, rounded to nearest with every exception masked, read back as
// an extended value; the caller's word and flags are as before.
long double AtWidth(long double value, TPrecision width) {
  if (width == TPrecision::Extended) return value;
  std::uint16_t saved = 0;
  const std::uint16_t nearest = 0x137F;  // every exception masked, extended precision, round to nearest
  long double result;
  asm volatile("fnstcw %0" : "=m"(saved));
  asm volatile("fldcw %0" ::"m"(nearest));
  if (width == TPrecision::Double) {
    double d;
    asm volatile("fstpl %0" : "=m"(d) : "t"(value) : "st");
    asm volatile("fldl %1" : "=t"(result) : "m"(d));
  } else {
    float f;
    asm volatile("fstps %0" : "=m"(f) : "t"(value) : "st");
    asm volatile("flds %1" : "=t"(result) : "m"(f));
  }
  asm volatile("fnclex\n\tfldcw %0" ::"m"(saved) : "memory");  // caller's word back, no flag left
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

// A value outside the signed 64-bit range: every digit near the boundary (where the rounding to
// the width is the point), 17 significant digits beyond 10^20, so 1e300 is not 301 digits.
std::string OutOfRangeText(long double value) {
  std::uint16_t saved = 0;
  asm volatile("fnstcw %0" : "=m"(saved));
  const std::uint16_t masked = saved | 0x3F;  // every exception masked, the rest of the word kept
  asm volatile("fldcw %0" ::"m"(masked));
  char text[64];
  if (std::isinf(value) || std::fabs(value) < 1e20L)
    std::snprintf(text, sizeof text, "%.0Lf", value);
  else
    std::snprintf(text, sizeof text, "%.17Lg", value);
  asm volatile("fnclex\n\tfldcw %0" ::"m"(saved) : "memory");
  return text;
}

}  // namespace

long double ReadValueAsX(std::string_view what, const std::string& text) {
  try {
    return RTLStrToFloat(text);
  } catch (const EConvertError&) {
    const char separator = RTLDecimalSeparator();
    throw EArgumentError(Prefix(what) + Quoted(text) + " is not a number as X reads it: digits, optionally '" +
                         separator + "' and digits, optionally E and an exponent below 500");
  }
}

std::vector<TValueItem> ReadValueList(std::string_view what, const std::string& text) {
  const bool commaSeparates = RTLDecimalSeparator() != ',';
  auto separates = [&](char c) { return c == ' ' || c == '\t' || c == '\n' || c == ';' || (commaSeparates && c == ','); };
  std::vector<TValueItem> values;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && separates(text[i])) ++i;
    if (i == text.size()) break;
    std::size_t j = i;
    while (j < text.size() && !separates(text[j])) ++j;
    const std::string item = text.substr(i, j - i);
    try {
      values.push_back({item, ReadValueAsX(what, item)});
    } catch (const EArgumentError&) {
      if (commaSeparates || item.find(',') == std::string::npos) throw;
      throw EArgumentError(Prefix(what) + Quoted(item) +
                           " is not a number; ',' is this locale's decimal separator, so separate the values with "
                           "spaces or ';'");
    }
    i = j;
  }
  if (values.empty()) throw EArgumentError(Prefix(what) + "no values given");
  return values;
}

void CheckValueForKernel(std::string_view what, const TValueItem& value, TPrecision width, std::string_view label) {
  const long double received = AtWidth(value.Value, width);
  if (received >= -0x1p63L && received < 0x1p63L) return;
  throw EArgumentError(Prefix(what) + Quoted(value.Text) + " is " + OutOfRangeText(received) + " as " +
                       std::string(WidthName(width)) + ", outside what " + std::string(label) +
                       " can floor (-2^63 <= x < 2^63)");
}

std::vector<long double> ReadBenchValues(std::string_view what, const std::string& text,
                                         const std::vector<TBenchKernel>& kernels) {
  std::vector<long double> values;
  for (const TValueItem& item : ReadValueList(what, text)) {
    for (const TBenchKernel& kernel : kernels) CheckValueForKernel(what, item, kernel.ValueWidth, kernel.Label);
    values.push_back(item.Value);
  }
  return values;
}

double ReadRangeBound(std::string_view what, const std::string& text) {
  const long double value = ReadValueAsX(what, text);
  const long double asDouble = AtWidth(value, TPrecision::Double);
  if (!std::isfinite(asDouble))
    throw EArgumentError(Prefix(what) + Quoted(text) + " is beyond the largest double (1.79769313486232E308)");
  return static_cast<double>(asDouble);
}

std::pair<double, double> ReadVerifyRange(std::string_view what, const std::string& loText, const std::string& hiText,
                                          const std::vector<TKernelTarget>& kernels) {
  const double lo = ReadRangeBound(what, loText);
  const double hi = ReadRangeBound(what, hiText);
  if (lo > hi) throw EArgumentError(Prefix(what) + "LO '" + loText + "' is above HI '" + hiText + "'");
  for (const TKernelTarget& kernel : kernels) {
    const verify::TRangeValues values(kernel.Precision, lo, hi);
    if (values.Count() > verify::MaxRangeValues)
      throw EArgumentError(Prefix(what) + "[" + loText + ", " + hiText + "] holds " + std::to_string(values.Count()) +
                           " " + std::string(PrecisionName(kernel.Precision)) + " values for " + kernel.Label +
                           "; at most " + std::to_string(verify::MaxRangeValues) + " can be swept");
  }
  return {lo, hi};
}
