// SPDX-License-Identifier: MIT
#include "command/TrialNames.h"

#include <charconv>
#include <cstring>
#include <iterator>

#include "validation/Validation.h"
#include "verify/Reference.h"

namespace {

// Verify's set names, as the page numbers them.
const std::string_view (&TrialSetNames())[5] {
  // A recorded set number is an index here plus one, in TrialSetPlace and SetName alike, so
  // reordering these entries changes what an already written number means.
  static const std::string_view names[5] = {verify::set::Boundary, verify::set::OutOfDomain, verify::set::AllSingle,
                                            verify::set::Random, verify::set::Range};
  return names;
}

// Every x87 exception masked for the formatting; the caller's word and a clean status back after.
class TAllMasked {
 public:
  TAllMasked() {
    asm volatile("fnstcw %0" : "=m"(FSaved));
    // The low six bits of the control word are the exception masks; OR-ing them in leaves the
    // precision and rounding fields as the caller had them.
    const std::uint16_t masked = FSaved | 0x3F;
    // Flags are cleared first because fldcw itself raises an exception that is already pending and
    // unmasked.
    asm volatile("fnclex\n\tfldcw %0" : : "m"(masked));
  }
  // Flags raised while masked would become pending as soon as the caller's word unmasks them, so
  // they go before the word returns.
  ~TAllMasked() { asm volatile("fnclex\n\tfldcw %0" : : "m"(FSaved)); }
  TAllMasked(const TAllMasked&) = delete;
  TAllMasked& operator=(const TAllMasked&) = delete;

 private:
  std::uint16_t FSaved = 0;
};

// The bytes carry no type or alignment, hence the memcpy. Without a precision argument to_chars
// writes the shortest text that reads back as the same value; 64 characters hold even an extended
// one with its sign and exponent.
template <typename T>
std::string ShortestText(const unsigned char* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

// The guard precedes the switch so that loading and formatting both run masked, until the text is
// built.
std::string ValueText(std::uint32_t precision, const unsigned char* value) {
  const TAllMasked masked;
  switch (precision) {
    case 0: {
      // The 80-bit layout is eight bytes of significand, then two bytes with the exponent in the
      // low 15 bits and the sign in bit 15.
      std::uint64_t significand;
      std::uint16_t signExponent;
      std::memcpy(&significand, value, sizeof significand);
      std::memcpy(&signExponent, value + 8, sizeof signExponent);
      // The encodings without a value by their class: the unit refuses them as operands.
      const verify::TExtendedClass c = verify::ClassifyExtended(signExponent, significand);
      if (c == verify::TExtendedClass::Unnormal || c == verify::TExtendedClass::PseudoInfinity ||
          c == verify::TExtendedClass::PseudoNaN)
        return std::string(signExponent >> 15 ? "-" : "") + verify::ExtendedClassName(c);
      return ShortestText<long double>(value);
    }
    case 1: return ShortestText<double>(value);
    case 2: return ShortestText<float>(value);
  }
  // Reached for any precision number above 2; the caller gets a text instead of an exception.
  return "(unknown: the trial page is damaged)";
}

// Places count from 1 and 0 means none. The bounds check comes before the index because the number
// is read from a page and may hold anything.
std::string_view StepName(std::uint32_t place) {
  return place >= 1 && place <= step::All.size() ? step::All[place - 1] : std::string_view();
}

std::string_view SetName(std::uint32_t place) {
  return place >= 1 && place <= std::size(TrialSetNames()) ? TrialSetNames()[place - 1] : std::string_view();
}

// Undoes TrialSettingCode. Code 12 gives 11 / 4 = 2 for precision and 11 % 4 = 3 for rounding;
// codes 5 to 8 fall on the reserved precision field and give none.
std::optional<verify::TSetting> SettingOf(std::uint32_t code) {
  if (code < 1 || code > 16) return std::nullopt;
  const auto precision = static_cast<std::uint8_t>((code - 1) / 4);
  const auto rounding = static_cast<std::uint8_t>((code - 1) % 4);
  if (precision == 1) return std::nullopt;  // the reserved precision field: no setting of ours
  return verify::TSetting{precision, rounding};
}

}  // namespace

std::uint32_t TrialStepPlace(std::string_view step) {
  for (std::size_t i = 0; i < step::All.size(); ++i)
    if (step::All[i] == step) return static_cast<std::uint32_t>(i + 1);
  return 0;
}

// Returns the index plus one, so 0 stays free for a name not in the table; SetName reads the
// number back.
std::uint32_t TrialSetPlace(std::string_view set) {
  for (std::size_t i = 0; i < std::size(TrialSetNames()); ++i)
    if (TrialSetNames()[i] == set) return static_cast<std::uint32_t>(i + 1);
  return 0;
}

// The added 1 keeps 0 from being a setting: precision 2 with rounding 3 gives 1 + 8 + 3 = 12.
std::uint32_t TrialSettingCode(verify::TSetting setting) {
  return 1u + setting.PrecisionControl * 4u + setting.RoundingControl;
}

std::string_view TrialStepName(const TTrialPage& page) { return StepName(page.Step); }
std::string_view TrialStepName(const TTrialRecord& record) { return StepName(record.Step); }
std::string_view TrialSetName(const TTrialPage& page) { return SetName(page.Set); }
std::string_view TrialSetName(const TTrialRecord& record) { return SetName(record.Set); }
std::optional<verify::TSetting> TrialSetting(const TTrialPage& page) { return SettingOf(page.Setting); }
std::optional<verify::TSetting> TrialSetting(const TTrialRecord& record) { return SettingOf(record.Setting); }

std::optional<std::string> TrialValueText(const TTrialRecord& record) {
  if (!record.Value) return std::nullopt;
  return ValueText(record.Precision, record.Value->data());
}

// Goes through the record so that page and record follow one path to the text.
std::optional<std::string> TrialValueText(const TTrialPage& page) { return TrialValueText(TrialRecordOf(page)); }
