// SPDX-License-Identifier: MIT
// The report as bytes and an error as the dialog's text: what the window saves and shows, as
// pure functions, so that every front end writes and says the same.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// One byte per character: Latin-1 as it stands, '?' for anything beyond it (one per character,
// also for those outside the basic plane).
std::string SingleByteText(std::u32string_view text);
// The same for UTF-8 text; a byte that starts no valid sequence counts as one character beyond Latin-1.
std::string SingleByteTextFromUtf8(std::string_view text);

// The report of these lines as the window's save writes it: each line ended by CR LF, single-byte.
std::string ReportBytes(const std::vector<std::string>& lines);

// The exception dialog's text: the message, with a full stop appended when its last character
// is above '.' (a UTF-8 message's last byte of a character beyond ASCII counts as above).
std::string ExceptionText(std::string_view message);
