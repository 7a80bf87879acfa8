#include "validation/Validation.h"

bool ValidateFloorKernel(TPrecision precision, TControlWordCheckHost& host, int pauseMilliseconds) {
  switch (precision) {
    case TPrecision::Extended:
      return ValidateFloorExtendedGeometric() && ValidateFloorExtendedLinear() &&
             ValidateFloorExtendedControlWord(host, pauseMilliseconds);
    case TPrecision::Double:
      return ValidateFloorDoubleGeometric() && ValidateFloorDoubleLinear() &&
             ValidateFloorDoubleControlWord(host, pauseMilliseconds);
    case TPrecision::Single:
      return ValidateFloorSingleGeometric() && ValidateFloorSingleLinear() &&
             ValidateFloorSingleControlWord(host, pauseMilliseconds);
  }
  return false;
}

std::string VerdictLine(std::string_view label, bool passed) {
  std::string line(label);
  line += '\t';
  line += passed ? "Passed" : "Failed";
  return line;
}
