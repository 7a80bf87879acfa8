// SPDX-License-Identifier: MIT
// Conversions between text and numbers, as the window shows and reads them.
#pragma once

#include <cstdint>
#include <string>

// The user's decimal separator, read from the locale (LC_NUMERIC) on first use; '.' when the
// locale gives none. Tests may set it.
char RTLDecimalSeparator();
void RTLSetDecimalSeparator(char separator);
// The separator of the user's locale as the environment gives it now, not cached.
char RTLLocaleDecimalSeparator();

// Text to extended. Accepts: spaces; an optional '+' or '-'; digits; optionally the decimal
// separator and digits; optionally 'E' or 'e', an optional sign and digits (read only while the
// exponent read so far is below 500); spaces; nothing else. At least one digit or the separator
// after the sign. Evaluated at 64-bit precision, to nearest, all x87 exceptions masked; the
// caller's control word is restored. Overflow fails; underflow gives the underflowed value.
// Raises EConvertError "'<text>' is not a valid floating point value".
long double RTLStrToFloat(const std::string& text);

// Extended to text in the general format with 15 significant digits (the decimal separator of
// RTLDecimalSeparator; scientific form when the decimal exponent is above 15 or below -3).
std::string RTLFloatToStr(long double value);
// The same with the given separator (a file format's '.', whatever the locale).
std::string RTLFloatToStr(long double value, char separator);

// Signed 64-bit integer in decimal: a leading '-' for negative values, no grouping.
std::string RTLIntToStr(std::int64_t value);

// A score in fixed notation without decimals: halves away from zero, "0" without sign for
// any value that rounds to zero, no separators.
std::string RTLScoreToStr(double score);
