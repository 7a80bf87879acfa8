#include "load/TrialPage.h"

#include <charconv>
#include <cstring>

#include "validation/Validation.h"
#include "verify/Reference.h"

extern "C" {
TTrialPage* TrialPage = nullptr;
TFloorExtendedFunction TrialExtendedKernel = nullptr;
TFloorDoubleFunction TrialDoubleKernel = nullptr;
TFloorSingleFunction TrialSingleKernel = nullptr;
std::int64_t FloorExtendedTrial(long double X);
std::int64_t FloorDoubleTrial(double X);
std::int64_t FloorSingleTrial(float X);
}

namespace {

// Every x87 exception masked for the formatting; the caller's word and a clean status back after.
class TAllMasked {
 public:
  TAllMasked() {
    asm volatile("fnstcw %0" : "=m"(FSaved));
    const std::uint16_t masked = FSaved | 0x3F;
    asm volatile("fnclex\n\tfldcw %0" : : "m"(masked));
  }
  ~TAllMasked() { asm volatile("fnclex\n\tfldcw %0" : : "m"(FSaved)); }
  TAllMasked(const TAllMasked&) = delete;
  TAllMasked& operator=(const TAllMasked&) = delete;

 private:
  std::uint16_t FSaved = 0;
};

}  // namespace

void UseTrialPage(TTrialPage* page) { TrialPage = page; }

void RecordTrialStep(std::string_view step) {
  if (!TrialPage) return;
  std::uint32_t place = 0;
  for (std::size_t i = 0; i < step::All.size(); ++i)
    if (step::All[i] == step) place = static_cast<std::uint32_t>(i + 1);
  __atomic_store_n(&TrialPage->Step, place, __ATOMIC_RELAXED);
}

std::string_view TrialStepName(const TTrialPage& page) {
  const std::uint32_t place = page.Step;
  return place >= 1 && place <= step::All.size() ? step::All[place - 1] : std::string_view();
}

void RecordTrials(TPrecision precision) {
  if (!TrialPage) return;
  switch (precision) {
    case TPrecision::Extended:
      if (FloorExtendedFunction == FloorExtendedTrial) return;
      TrialExtendedKernel = FloorExtendedFunction;
      FloorExtendedFunction = FloorExtendedTrial;
      break;
    case TPrecision::Double:
      if (FloorDoubleFunction == FloorDoubleTrial) return;
      TrialDoubleKernel = FloorDoubleFunction;
      FloorDoubleFunction = FloorDoubleTrial;
      break;
    case TPrecision::Single:
      if (FloorSingleFunction == FloorSingleTrial) return;
      TrialSingleKernel = FloorSingleFunction;
      FloorSingleFunction = FloorSingleTrial;
      break;
  }
}

namespace {

template <typename T>
std::string ShortestText(const unsigned char* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

}  // namespace

std::optional<std::string> TrialValueText(const TTrialPage& page) {
  if (page.Calls == 0) return std::nullopt;
  const TAllMasked masked;
  switch (page.Precision) {
    case 0: {
      std::uint64_t significand;
      std::uint16_t signExponent;
      std::memcpy(&significand, page.Value, sizeof significand);
      std::memcpy(&signExponent, page.Value + 8, sizeof signExponent);
      // The encodings without a value by their class: the unit refuses them as operands.
      const verify::TExtendedClass c = verify::ClassifyExtended(signExponent, significand);
      if (c == verify::TExtendedClass::Unnormal || c == verify::TExtendedClass::PseudoInfinity ||
          c == verify::TExtendedClass::PseudoNaN)
        return std::string(signExponent >> 15 ? "-" : "") + verify::ExtendedClassName(c);
      return ShortestText<long double>(page.Value);
    }
    case 1: return ShortestText<double>(page.Value);
    case 2: return ShortestText<float>(page.Value);
  }
  return "(unknown: the trial page is damaged)";
}
