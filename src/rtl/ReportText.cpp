// SPDX-License-Identifier: MIT
#include "rtl/ReportText.h"

namespace {

// The code point of the UTF-8 sequence at text[at], advancing at; 0xFFFD for a malformed one.
char32_t NextCodePoint(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at++]);
  if (lead < 0x80) return lead;
  // Counts continuation bytes; 0x80 to 0xC1 cannot start a sequence. 0xF8 and up would pass as 2,
  // hence the next line.
  int length = lead >= 0xF0 && lead < 0xF8 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : -1;
  if (lead >= 0xF8) length = -1;
  if (length < 0) return 0xFFFD;
  // For C3 A9: 0xC3 & 0x1F = 3, then 3 << 6 | 0x29 = 0xE9.
  char32_t code = lead & (0x3F >> length);
  for (int i = 0; i < length; ++i) {
    // The byte that breaks a sequence stays unread, so the next call takes it as a lead.
    if (at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) return 0xFFFD;
    code = (code << 6) | (static_cast<unsigned char>(text[at++]) & 0x3F);
  }
  return code;
}

}  // namespace

std::string SingleByteText(std::u32string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (const char32_t c : text) bytes.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
  return bytes;
}

std::string SingleByteTextFromUtf8(std::string_view text) {
  std::u32string codes;
  for (std::size_t at = 0; at < text.size();) codes.push_back(NextCodePoint(text, at));
  return SingleByteText(codes);
}

std::string ReportBytes(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return SingleByteTextFromUtf8(text);
}

std::string ExceptionText(std::string_view message) {
  std::string text(message);
  // Unsigned, so that bytes from 0x80 up compare above '.'; '!' (0x21) gets no stop, '?' (0x3F)
  // does.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  return text;
}
