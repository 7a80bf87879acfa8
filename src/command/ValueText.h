// SPDX-License-Identifier: MIT
// The one grammar of the values a user types outside the X field: bench's --values and the
// Per-call timing window's Values, verify's --range and the Verify window's Range. Each value is
// read as X reads it (RTLStrToFloat: the locale's decimal separator, an exponent below 500);
// a list is separated by spaces or ';', and by ',' too unless ',' is the decimal separator.
// Every function raises EArgumentError with a message that starts "what: " (an option's name
// or a field's), so that each front end names its own input.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command/Observer.h"
#include "kernels/Kernels.h"
#include "timing/BenchRun.h"

struct TValueItem {
  std::string Text;  // as given
  long double Value;
};

// One value as X reads it; surrounding blanks are dropped as X drops them. Refuses what X
// refuses, infinities and NaN.
long double ReadValueAsX(std::string_view what, const std::string& text);

// The items of a list, in the order given. An item holding ',' where ',' is the decimal
// separator, and no number, says to separate with spaces or ';'. Refuses a list without a value.
std::vector<TValueItem> ReadValueList(std::string_view what, const std::string& text);

// The value as a kernel of this width receives it (rounded to nearest), refused unless its floor
// is a signed 64-bit integer; the message names the value, what it became and the kernel.
void CheckValueForKernel(std::string_view what, const TValueItem& value, TPrecision width, std::string_view label);

// A list of bench values, each checked at the width of every kernel timed.
std::vector<long double> ReadBenchValues(std::string_view what, const std::string& text,
                                         const std::vector<TBenchKernel>& kernels);

// One bound of a verify range as a double (a range is held so), refused beyond the doubles.
double ReadRangeBound(std::string_view what, const std::string& text);

// [lo, hi] as doubles: lo not above hi, and for every kernel at most verify::MaxRangeValues
// values of its precision in it, judged before any kernel runs.
std::pair<double, double> ReadVerifyRange(std::string_view what, const std::string& lo, const std::string& hi,
                                          const std::vector<TKernelTarget>& kernels);
