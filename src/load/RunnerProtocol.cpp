// SPDX-License-Identifier: MIT
#include "load/RunnerProtocol.h"

#include <cmath>
#include <cstring>
#include <type_traits>

namespace runner {

using nlohmann::json;

// --- reading a stranger's document ---

void Malformed(const std::string& why) { throw EMalformedAnswer(why); }

// Reading a stranger's document: every field must be there with its type.
const json& Field(const json& j, const char* name) {
  // The returned reference points into j, so j must outlive it. The helpers below all fetch their
  // field through here, which is why none of them checks for a missing one.
  if (!j.is_object()) Malformed(std::string("a record is not an object where \"") + name + "\" was expected");
  const auto it = j.find(name);
  if (it == j.end()) Malformed(std::string("\"") + name + "\" is missing");
  return *it;
}
bool Bool(const json& j, const char* name) {
  const json& f = Field(j, name);
  if (!f.is_boolean()) Malformed(std::string("\"") + name + "\" is not true or false");
  return f.get<bool>();
}
double Number(const json& j, const char* name) {
  const json& f = Field(j, name);
  // Integers pass too and are widened, so 3 reads as 3.0; an infinity or a NaN is refused.
  if (!f.is_number() || !std::isfinite(f.get<double>())) Malformed(std::string("\"") + name + "\" is not a number");
  return f.get<double>();
}
std::int64_t Integer(const json& j, const char* name) {
  const json& f = Field(j, name);
  if (!f.is_number_integer()) Malformed(std::string("\"") + name + "\" is not an integer");
  // An unsigned value above INT64_MAX would turn negative in the conversion below:
  // 9223372036854775808 would read as the lowest int64.
  if (f.is_number_unsigned() && f.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    Malformed(std::string("\"") + name + "\" is out of range");
  return f.get<std::int64_t>();
}
std::uint64_t Unsigned(const json& j, const char* name) {
  const json& f = Field(j, name);
  // The parser stores a non-negative integer as unsigned, so a parsed 5 passes while -1 and 5.0 do
  // not. A json built in memory from a signed int is refused even when positive.
  if (!f.is_number_unsigned()) Malformed(std::string("\"") + name + "\" is not a count");
  return f.get<std::uint64_t>();
}
std::int64_t InRange(const json& j, const char* name, std::int64_t low, std::int64_t high) {
  const std::int64_t v = Integer(j, name);
  // Both bounds are allowed values. Callers narrow the result to smaller types, so this check must
  // come before their casts.
  if (v < low || v > high) Malformed(std::string("\"") + name + "\" is out of range");
  return v;
}
std::string String(const json& j, const char* name) {
  const json& f = Field(j, name);
  if (!f.is_string()) Malformed(std::string("\"") + name + "\" is not a text");
  return f.get<std::string>();
}
const json& Array(const json& j, const char* name) {
  const json& f = Field(j, name);
  if (!f.is_array()) Malformed(std::string("\"") + name + "\" is not a list");
  return f;
}

// A long double as its bits, exactly: [sign and exponent, significand].
json ExtendedJson(long double x) {
  // In the x87 layout the low 8 bytes hold the significand and the next 2 the sign and exponent;
  // the padding after them is not sent. 1.0 becomes [16383, 9223372036854775808].
  std::uint64_t lo = 0;
  std::uint16_t hi = 0;
  std::memcpy(&lo, &x, sizeof lo);
  std::memcpy(&hi, reinterpret_cast<const char*>(&x) + 8, sizeof hi);
  return json::array({hi, lo});
}
long double ExtendedFromJson(const json& j) {
  // The limit on the first number keeps the cast below from cutting bits: 65536 would become 0.
  // Infinities and NaNs are accepted here, unlike in Number.
  if (!j.is_array() || j.size() != 2 || !j[0].is_number_unsigned() || !j[1].is_number_unsigned() ||
      j[0].get<std::uint64_t>() > 0xFFFF)
    Malformed("a value is not an 80-bit encoding");
  long double x = 0;
  const std::uint64_t lo = j[1].get<std::uint64_t>();
  const auto hi = static_cast<std::uint16_t>(j[0].get<std::uint64_t>());
  std::memcpy(&x, &lo, sizeof lo);
  std::memcpy(reinterpret_cast<char*>(&x) + 8, &hi, sizeof hi);
  return x;
}

// --- requests and answers ---

json RequestJson(const TRequest& r) {
  // RequestFromJson reads these same keys and requires each one, so the two must change together.
  return {{"command", r.Command},
          {"label", r.Label},
          {"file", r.File},
          {"precision", static_cast<int>(r.Precision)},
          {"control_word", r.ControlWord},
          {"default_control_word", r.DefaultControlWord},
          {"precision_item", r.PrecisionItem},
          {"rounding_item", r.RoundingItem},
          {"token", r.Token},
          {"arguments", r.Arguments}};
}

TRequest RequestFromJson(const json& j) {
  // A fault in a request leaves as a plain Exception, so a handler for EMalformedAnswer does not
  // take it for a bad answer.
  try {
    TRequest r;
    r.Command = String(j, "command");
    r.Label = String(j, "label");
    r.File = String(j, "file");
    r.Precision = static_cast<TPrecision>(InRange(j, "precision", 0, 2));
    r.ControlWord = static_cast<std::uint16_t>(InRange(j, "control_word", 0, 0xFFFF));
    r.DefaultControlWord = static_cast<std::uint16_t>(InRange(j, "default_control_word", 0, 0xFFFF));
    r.PrecisionItem = static_cast<int>(InRange(j, "precision_item", -1, 1000));
    r.RoundingItem = static_cast<int>(InRange(j, "rounding_item", -1, 1000));
    r.Token = Unsigned(j, "token");
    // Only the presence of the arguments is checked; their type and content are left to the code
    // that uses them.
    r.Arguments = Field(j, "arguments");
    return r;
  } catch (const EMalformedAnswer& e) {
    throw Exception("not a runner request: " + e.Message());
  }
}

namespace {
// ReadEnvelope compares the command, label and token with its own request, and looks for the body
// under the field name that belongs to the kind. A mismatch in any of them makes the answer
// Partial.
json Answer(const TRequest& r, const char* kind, const char* field, json body) {
  return {{"command", r.Command}, {"label", r.Label}, {"token", r.Token}, {"kind", kind}, {field, std::move(body)}};
}
}  // namespace

json ResultAnswer(const TRequest& r, json result) { return Answer(r, answer::Result, "result", std::move(result)); }
json ExceptionAnswer(const TRequest& r, const ::Exception& e) {
  return Answer(r, answer::Exception, "exception", {{"class", ExceptionClassName(e)}, {"message", e.Message()}});
}
json ThrownAnswer(const TRequest& r, const std::string& what) {
  return Answer(r, answer::Thrown, "thrown", {{"what", what}});
}

// --- exceptions by class ---

namespace {

struct TExceptionClass {
  const char* Name;
  bool (*Is)(const ::Exception&);
  void (*Raise)(const std::string&);
};

template <typename E>
constexpr TExceptionClass ClassRow(const char* name) {
  return {name,
          [](const ::Exception& e) {
            // Every argument is an ::Exception already, so that row needs no cast. The pointer
            // form of dynamic_cast gives null on a mismatch instead of throwing.
            if constexpr (std::is_same_v<E, ::Exception>) return (void)e, true;
            else return dynamic_cast<const E*>(&e) != nullptr;
          },
          [](const std::string& m) { throw E(m); }};
}

// Most derived first: the first row an exception is decides its name.
constexpr TExceptionClass ExceptionClasses[] = {
    ClassRow<EInvalidOp>("EInvalidOp"),       ClassRow<EZeroDivide>("EZeroDivide"),
    ClassRow<EOverflow>("EOverflow"),         ClassRow<EUnderflow>("EUnderflow"),
    ClassRow<EInexactResult>("EInexactResult"), ClassRow<EMathError>("EMathError"),
    ClassRow<EDivByZero>("EDivByZero"),       ClassRow<EIntError>("EIntError"),
    ClassRow<EConvertError>("EConvertError"), ClassRow<EFCreateError>("EFCreateError"),
    ClassRow<EStreamError>("EStreamError"),   ClassRow<EOutOfResources>("EOutOfResources"),
    ClassRow<EPrinter>("EPrinter"),           ClassRow<::Exception>("Exception"),
};

}  // namespace

// A class without a row takes the name of its nearest listed base: an ELoadOptionError is sent as
// "Exception".
std::string ExceptionClassName(const ::Exception& e) {
  for (const TExceptionClass& c : ExceptionClasses)
    if (c.Is(e)) return c.Name;
  // The table's last row matches everything, so the loop returns before this line.
  return "Exception";
}

// Raise throws, so a match leaves the loop at once and only an unlisted name reaches Malformed.
// Names are compared exactly, including case.
void RaiseByClass(const std::string& className, const std::string& message) {
  for (const TExceptionClass& c : ExceptionClasses)
    if (className == c.Name) c.Raise(message);
  Malformed("an exception of an unknown class \"" + className + "\"");
}

}  // namespace runner
