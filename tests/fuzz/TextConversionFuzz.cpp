// SPDX-License-Identifier: MIT
// Generated-input run of the text conversions: texts near the grammar and arbitrary bytes into
// RTLStrToFloat, arbitrary 80-bit and 64-bit patterns into RTLFloatToStr and RTLScoreToStr, each
// under one of the twelve settings. Checks that nothing faults or crashes, that every conversion
// leaves the control word and the x87 stack as it found them, that a parsed value is finite and
// reads back from its own text to 15 digits, and that every text is a defined one.
//
//   floorcore_text_fuzz [inputs=20000] [seed=1]      exit 0 when every input passed
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "rtl/ControlWord.h"
#include "rtl/Conversions.h"
#include "rtl/Exceptions.h"
#include "rtl/ExtendedBits.h"

namespace {

constexpr std::uint8_t Precisions[] = {x87::Precision24, x87::Precision53, x87::Precision64};

std::mt19937_64 Random;
long Failures = 0;

void Fail(const std::string& what, const std::string& input) {
  if (++Failures <= 20) std::fprintf(stderr, "FAIL %s: input \"%s\"\n", what.c_str(), input.c_str());
}

std::string Hex(std::uint64_t high, std::uint64_t low) {
  char text[40];
  std::snprintf(text, sizeof text, "%04llX:%016llX", static_cast<unsigned long long>(high),
                static_cast<unsigned long long>(low));
  return text;
}

// A text built mostly from the grammar's own pieces, so that most inputs get deep into the parser.
std::string NearGrammarText() {
  static const char* const pieces[] = {" ", "+", "-", "0", "1", "9", "5", "123456789", ".", ",", "e", "E",
                                       "e-", "E+", "4932", "4951", "499", "500", "65541", "00000", "\t", "x"};
  std::string text;
  const int count = static_cast<int>(Random() % 12);
  for (int i = 0; i < count; ++i) text += pieces[Random() % std::size(pieces)];
  if (Random() % 8 == 0) text += static_cast<char>(Random() % 256);  // a stray byte
  return text;
}

bool IsScoreText(const std::string& text) {
  if (text == "NAN" || text == "INF" || text == "-INF") return true;
  const std::size_t digits = text.front() == '-' ? 1 : 0;
  return text.size() > digits && text.find_first_not_of("0123456789", digits) == std::string::npos;
}

// Runs one conversion under the word in force and checks that it leaves the unit as it was.
template <typename F>
void Unchanged(const char* name, const std::string& input, F&& conversion) {
  const std::uint16_t word = RTLGetControlWord();
  conversion();
  if (RTLGetControlWord() != word) Fail(std::string(name) + " changed the control word", input);
  if (RTLStackDepth() != 0) Fail(std::string(name) + " left the x87 stack in use", input);
}

void CheckReadsBack(long double value, const std::string& input) {
  const std::string text = RTLFloatToStr(value);
  if (text == "NAN" || text == "INF" || text == "-INF") return;
  long double again = 0;
  try {
    again = RTLStrToFloat(text);
  } catch (const EConvertError&) {
    Fail("the text \"" + text + "\" of a number does not read back", input);
    return;
  }
  // 15 significant digits; a denormal holds fewer. Compared in full precision: under the input's
  // 24-bit precision a difference or a tolerance near the smallest normal, itself a denormal,
  // rounds to zero or to 2^40 of the smallest denormal, and a right text would fail.
  const std::uint16_t word = RTLGetControlWord();
  RTLSetControlWord(x87::StartupWord);
  const long double magnitude = std::fabs(value);
  const long double tolerance = magnitude >= LDBL_MIN ? magnitude * 1e-14L : LDBL_MIN * 1e-14L + magnitude * 1e-3L;
  const bool another = std::fabs(again - value) > tolerance;
  RTLSetControlWord(word);
  if (another) Fail("\"" + text + "\" reads back as another value", input);
}

void OneText() {
  const std::string text = NearGrammarText();
  Unchanged("RTLStrToFloat", text, [&] {
    try {
      const long double value = RTLStrToFloat(text);
      if (!std::isfinite(value)) Fail("parsed to a value that is not finite", text);
      else CheckReadsBack(value, text);
    } catch (const EConvertError& e) {
      if (e.Message() != "'" + text + "' is not a valid floating point value") Fail("wrong message " + e.Message(), text);
    }
  });
}

void OneExtendedPattern() {
  const auto signExponent = static_cast<std::uint16_t>(Random());
  const std::uint64_t significand = Random();
  const long double value = x87::ExtendedFromBits(signExponent, significand);
  const std::string input = Hex(signExponent, significand);
  Unchanged("RTLFloatToStr", input, [&] {
    const std::string text = RTLFloatToStr(value);
    if (text.empty()) Fail("empty text", input);
  });
}

void OneDoublePattern() {
  const std::uint64_t bits = Random();
  double score;
  static_assert(sizeof score == sizeof bits);
  __builtin_memcpy(&score, &bits, sizeof score);
  if (std::isfinite(score) && std::fabs(score) >= 1e18) return;  // beyond every score
  const std::string input = Hex(0, bits);
  Unchanged("RTLScoreToStr", input, [&] {
    if (!IsScoreText(RTLScoreToStr(score))) Fail("score text is not a whole number or NAN/INF", input);
  });
}

}  // namespace

int main(int argc, char** argv) {
  const long inputs = argc > 1 ? std::atol(argv[1]) : 20000;
  const unsigned long long seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  Random.seed(seed);
  for (long i = 0; i < inputs; ++i) {
    RTLSetControlWord(x87::WithRounding(x87::WithPrecision(x87::StartupWord, Precisions[Random() % 3]),
                                        static_cast<std::uint8_t>(Random() % 4)));
    RTLSetDecimalSeparator(Random() % 2 ? '.' : ',');
    try {
      switch (i % 3) {
        case 0: OneText(); break;
        case 1: OneExtendedPattern(); break;
        default: OneDoublePattern(); break;
      }
    } catch (const Exception& e) {
      Fail("raised " + e.Message(), std::to_string(i));
    }
  }
  std::printf("%ld generated inputs (seed %llu), %ld failures\n", inputs, seed, Failures);
  return Failures == 0 ? 0 : 1;
}
