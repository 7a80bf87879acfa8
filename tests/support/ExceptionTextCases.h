// SPDX-License-Identifier: MIT
// The one table of how an exception's message becomes the text a user sees (a full stop when the
// last character is above '.'): the core's ExceptionText and the window's dialog both meet it.
#pragma once

namespace fixture {

struct TExceptionTextCase {
  const char* Message;
  const char* Text;
};

inline constexpr TExceptionTextCase ExceptionTextCases[] = {
    {"Invalid floating point operation", "Invalid floating point operation."},
    {"'' is not a valid floating point value", "'' is not a valid floating point value."},
    {"Cannot create file /tmp/x/", "Cannot create file /tmp/x/."},  // '/' is above '.'
    {"Ends with a point.", "Ends with a point."},
    {"Ends with a dash -", "Ends with a dash -"},  // '-' is below '.'
    {"Ends with a space ", "Ends with a space "},
    {"Cannot create file a,b", "Cannot create file a,b."},
    {"Fichier \xc3\xa9", "Fichier \xc3\xa9."},
    {"", ""},
};

}  // namespace fixture
