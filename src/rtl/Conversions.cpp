// SPDX-License-Identifier: MIT
#include "rtl/Conversions.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <locale.h>

#include "rtl/ControlWord.h"
#include "rtl/Exceptions.h"

namespace {

// Qt sets the global locale from the environment, so every parse and format names "C" itself.
locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
  return c;
}

// uselocale("C") for the lifetime of the guard, on this thread only.
class TCLocaleScope {
 public:
  TCLocaleScope() : FPrevious(uselocale(CLocale())) {}
  ~TCLocaleScope() { uselocale(FPrevious); }
  TCLocaleScope(const TCLocaleScope&) = delete;
  TCLocaleScope& operator=(const TCLocaleScope&) = delete;

 private:
  locale_t FPrevious;
};

char DecimalSeparator = 0;  // 0 until first read

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Infinity, NaN and the encodings that have no value, by their bits, so that no x87 instruction
// touches them under the user's word. An encoding without a value (pseudo-infinity, pseudo-NaN,
// unnormal: the explicit integer bit contradicts the exponent) counts as NaN; a pseudo-denormal
// has a value and is a number.
struct TSpecial {
  bool Infinite, NaN, Negative;
};
TSpecial Classify(long double value) {
  unsigned char bytes[10];
  std::memcpy(bytes, &value, sizeof bytes);
  const bool negative = bytes[9] & 0x80;
  const unsigned exponent = (bytes[9] & 0x7Fu) << 8 | bytes[8];
  std::uint64_t significand;
  std::memcpy(&significand, bytes, sizeof significand);
  const bool integerBit = significand >> 63;
  if (exponent == 0x7FFF) {
    const bool infinite = integerBit && (significand << 1) == 0;
    return {infinite, !infinite, negative};
  }
  return {false, exponent != 0 && !integerBit, negative};
}
TSpecial Classify(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const bool maxExponent = ((bits >> 52) & 0x7FF) == 0x7FF;
  const bool fractionZero = (bits & ((std::uint64_t{1} << 52) - 1)) == 0;
  return {maxExponent && fractionZero, maxExponent && !fractionZero, (bits >> 63) != 0};
}

// The text checked against the grammar and rewritten for strtold ("[-]digits.digitse[-]exp"),
// or false when it is not a number.
bool Normalise(const std::string& text, char separator, std::string& out) {
  const char* p = text.c_str();
  const char* const end = p + text.size();
  out.clear();
  while (p < end && *p == ' ') ++p;
  if (p < end && (*p == '+' || *p == '-')) {
    if (*p == '-') out += '-';
    ++p;
  }
  std::string whole, fraction;
  while (p < end && IsDigit(*p)) whole += *p++;
  bool hasSeparator = false;
  if (p < end && *p == separator) {
    hasSeparator = true;
    ++p;
    while (p < end && IsDigit(*p)) fraction += *p++;
  }
  if (whole.empty() && !hasSeparator) return false;
  int exponent = 0;
  bool negativeExponent = false;
  if (p < end && (*p == 'E' || *p == 'e')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) negativeExponent = *p++ == '-';
    // Digits beyond an exponent of 500 stay unread, so the trailing check below rejects them.
    while (p < end && IsDigit(*p) && exponent < 500) exponent = exponent * 10 + (*p++ - '0');
  }
  while (p < end && *p == ' ') ++p;
  if (p != end) return false;
  out += whole.empty() ? "0" : whole;
  out += '.';
  out += fraction.empty() ? "0" : fraction;
  out += negativeExponent ? "e-" : "e";
  out += std::to_string(exponent);
  return true;
}

// Kept out of line so that the compiler cannot move its x87 work across the control-word switch.
__attribute__((noinline)) void ParseInCLocale(const char* text, long double* value) {
  *value = strtold_l(text, nullptr, CLocale());
}

// 64-bit precision, to nearest, all exceptions masked; the caller's infinity control is kept.
std::uint16_t ConversionWord(std::uint16_t caller) {
  using namespace x87;
  return WithRounding(WithPrecision(caller | MaskAll, Precision64), RoundNearest);
}

// The value's first 18 significant decimal digits, rounded under the control word in force, and
// its decimal exponent: value = 0.d1d2...d18 x 10^exponent. Zero gives 18 zeros and exponent 1.
struct TDigits18 {
  char Digits[18];
  int Exponent;
  bool Negative;
};
// Out of line, so that no x87 work of the caller moves across the control-word switch around it.
__attribute__((noinline)) void FormatInCLocale(char* buffer, std::size_t size, const long double* value) {
  TCLocaleScope c;
  std::snprintf(buffer, size, "%.17Le", *value);  // "-d.ddddddddddddddddde+XX"
}

TDigits18 Expand18(long double value) {
  char buffer[48];
  // The C library's arithmetic on the value must not fault under the user's word: its masks set,
  // precision and rounding kept, and the flags it raised cleared before the caller's word returns.
  const std::uint16_t callerWord = RTLGetControlWord();
  const std::uint16_t maskedWord = callerWord | x87::MaskAll;
  asm volatile("fldcw %0" : : "m"(maskedWord) : "memory");
  FormatInCLocale(buffer, sizeof buffer, &value);
  asm volatile("fnclex\n\tfldcw %0" : : "m"(callerWord) : "memory");
  TDigits18 out{};
  const char* p = buffer;
  out.Negative = *p == '-';
  if (out.Negative) ++p;
  out.Digits[0] = *p++;
  ++p;  // the point
  std::memcpy(out.Digits + 1, p, 17);
  p += 17;
  out.Exponent = std::atoi(p + 1) + 1;  // after the 'e'
  return out;
}

}  // namespace

char RTLLocaleDecimalSeparator() {
  char separator = '.';
  if (locale_t user = newlocale(LC_NUMERIC_MASK, "", nullptr)) {
    const char* radix = nl_langinfo_l(RADIXCHAR, user);
    // A separator of more than one byte cannot be typed into a single-byte field: keep '.'.
    if (radix && radix[0] != '\0' && radix[1] == '\0') separator = radix[0];
    freelocale(user);
  }
  return separator;
}

char RTLDecimalSeparator() {
  if (DecimalSeparator == 0) DecimalSeparator = RTLLocaleDecimalSeparator();
  return DecimalSeparator;
}

void RTLSetDecimalSeparator(char separator) { DecimalSeparator = separator; }

long double RTLStrToFloat(const std::string& text) {
  std::string normalised;
  if (!Normalise(text, RTLDecimalSeparator(), normalised))
    throw EConvertError(msg::Format(msg::InvalidFloat, text));

  const std::uint16_t callerWord = RTLGetControlWord();
  const std::uint16_t ownWord = ConversionWord(callerWord);
  long double value;
  asm volatile("fldcw %0" : : "m"(ownWord) : "memory");
  ParseInCLocale(normalised.c_str(), &value);
  // Flags raised while masked (overflow, inexact) would fault under the caller's word: clear them.
  asm volatile("fnclex\n\tfldcw %0" : : "m"(callerWord) : "memory");

  if (Classify(value).Infinite) throw EConvertError(msg::Format(msg::InvalidFloat, text));
  return value;
}

std::string RTLFloatToStr(long double value) { return RTLFloatToStr(value, RTLDecimalSeparator()); }

std::string RTLFloatToStr(long double value, char separator) {
  const TSpecial special = Classify(value);
  if (special.NaN) return "NAN";
  if (special.Infinite) return special.Negative ? "-INF" : "INF";

  TDigits18 d = Expand18(value);
  // Round to 15 digits: up when the 16th is 5 or more, carrying to the left.
  int count = 15;
  if (d.Digits[15] >= '5') {
    int i = 14;
    while (i >= 0 && d.Digits[i] == '9') d.Digits[i--] = '0';
    if (i >= 0) {
      ++d.Digits[i];
    } else {  // 999...9 became 1000...0
      d.Digits[0] = '1';
      ++d.Exponent;
    }
  }
  while (count > 0 && d.Digits[count - 1] == '0') --count;
  if (count == 0) return "0";

  std::string text;
  if (d.Negative) text += '-';
  const int exponent = d.Exponent;
  if (exponent > 15 || exponent < -3) {
    text += d.Digits[0];
    if (count > 1) {
      text += separator;
      text.append(d.Digits + 1, count - 1);
    }
    text += 'E';
    text += std::to_string(exponent - 1);  // the power of ten of the first digit, '-' only when negative
    return text;
  }
  if (exponent <= 0) text += '0';
  for (int i = 0; i < exponent; ++i) text += i < count ? d.Digits[i] : '0';
  const int first = exponent > 0 ? exponent : 0;  // index of the first fractional digit
  if (first < count) {
    text += separator;
    text.append(static_cast<std::size_t>(exponent < 0 ? -exponent : 0), '0');
    text.append(d.Digits + first, count - first);
  }
  return text;
}

std::string RTLIntToStr(std::int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string RTLScoreToStr(double score) {
  const TSpecial special = Classify(score);
  if (special.NaN) return "NAN";
  if (special.Infinite) return special.Negative ? "-INF" : "INF";
  TDigits18 d = Expand18(score);
  // Whole part: the first Exponent digits (18 at most here, as every score is far below 10^18).
  std::string whole;
  const int integerDigits = d.Exponent;
  for (int i = 0; i < integerDigits; ++i) whole += i < 18 ? d.Digits[i] : '0';
  const char firstFraction = integerDigits >= 0 && integerDigits < 18 ? d.Digits[integerDigits] : '0';
  if (firstFraction >= '5') {  // halves away from zero
    int i = static_cast<int>(whole.size()) - 1;
    while (i >= 0 && whole[i] == '9') whole[i--] = '0';
    if (i >= 0) ++whole[i];
    else whole.insert(whole.begin(), '1');
  }
  const std::size_t nonZero = whole.find_first_not_of('0');
  if (nonZero == std::string::npos) return "0";
  return (d.Negative ? "-" : "") + whole.substr(nonZero);
}
