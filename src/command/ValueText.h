// SPDX-License-Identifier: MIT
// The one grammar of values a user types, wherever they type them (floorbench-cli's --values and
// --range, the Per-call timing window's Values, the Verify window's range): each value read as
// the window's X field reads it, the list split the same way. Every message names the option or
// field first: "--values: '1,5' is not a number; ...". Raises EArgumentError.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kernels/Kernels.h"

// A value read as the window's X field reads it (its conversion and the locale's decimal
// separator); refuses what X refuses, infinities and NaN.
long double ValueAsX(std::string_view option, const std::string& text);

// The items of a list of values: separated by spaces or ';', and by ',' too unless ',' is the
// decimal separator (RTLDecimalSeparator), where an item holding a comma that is no number says so.
struct TValueItem {
  std::string Text;  // as given
  long double Value;
};
std::vector<TValueItem> ValueList(std::string_view option, const std::string& text);

// The value as a kernel of this width receives it (rounded to nearest), refused unless its floor
// is a signed 64-bit integer; the message names the value and the kernel.
void CheckValueForKernel(std::string_view option, const TValueItem& value, TPrecision width, std::string_view label);

// The value as a double (verify's ranges are held so), refused when it is beyond the doubles.
double RangeBound(std::string_view option, const std::string& text);

// The x87 unit with every exception masked for the scope; flags raised meanwhile are cleared
// before the caller's word returns, so that none faults later under it.
class TMaskedX87 {
 public:
  TMaskedX87() {
    asm volatile("fnstcw %0" : "=m"(FSaved));
    const std::uint16_t masked = FSaved | 0x3F;
    asm volatile("fldcw %0" ::"m"(masked));
  }
  ~TMaskedX87() { asm volatile("fnclex\n\tfldcw %0" ::"m"(FSaved) : "memory"); }
  TMaskedX87(const TMaskedX87&) = delete;
  TMaskedX87& operator=(const TMaskedX87&) = delete;

 private:
  std::uint16_t FSaved = 0;
};
