// One key or value of a service-logger record, kept with its kind, and Value2Str, its text form.
// A Value is an immutable value type: copy it freely and read it from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/fmt.h"
#include "lib/platform/logs/utils/fmt_sprintf.h"

namespace platform::logs::utils {

class Value {
 public:
  // The kinds Value2Str tells apart; every other type is kept in its default print form.
  enum class Kind { Absent, Int, Uint, Bool, Text, Bytes, Float, Error, Other };

  // The absent value.
  Value() = default;
  Value(std::nullptr_t) {}  // NOLINT: nil as a value

  // Any value, classified by its exact type: 8-bit integers and types of their own are "other"
  // and keep their default print form; a type with an Error() method is an error.
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Value>)
  Value(const T& v) {  // NOLINT: values convert implicitly, as they do in a key-value list
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, short> || std::is_same_v<U, int> || std::is_same_v<U, long> ||
                  std::is_same_v<U, long long>) {
      kind_ = Kind::Int;
      int_ = static_cast<int64_t>(v);
    } else if constexpr (std::is_same_v<U, unsigned short> || std::is_same_v<U, unsigned> ||
                         std::is_same_v<U, unsigned long> || std::is_same_v<U, unsigned long long>) {
      kind_ = Kind::Uint;
      uint_ = static_cast<uint64_t>(v);
    } else if constexpr (std::is_same_v<U, bool>) {
      kind_ = Kind::Bool;
      uint_ = v ? 1 : 0;
    } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view> ||
                         std::is_same_v<std::decay_t<T>, const char*> ||
                         std::is_same_v<std::decay_t<T>, char*>) {
      kind_ = Kind::Text;
      text_ = std::string(v);
    } else if constexpr (std::is_same_v<U, std::vector<uint8_t>>) {
      kind_ = Kind::Bytes;
      text_.assign(v.begin(), v.end());
    } else if constexpr (std::is_same_v<U, float> || std::is_same_v<U, double>) {
      kind_ = Kind::Float;
      float_ = static_cast<float>(v);
    } else if constexpr (std::is_same_v<U, base::Error>) {
      if (v) {
        kind_ = Kind::Error;
        text_ = v.Message();
      }
    } else if constexpr (requires { { v.Error() } -> std::convertible_to<std::string>; }) {
      kind_ = Kind::Error;
      text_ = v.Error();
    } else if constexpr (std::is_same_v<U, signed char> || std::is_same_v<U, unsigned char> ||
                         std::is_same_v<U, char>) {
      kind_ = Kind::Other;  // Go's int8 and byte print as numbers
      text_ = std::to_string(static_cast<int>(v));
    } else {
      kind_ = Kind::Other;
      text_ = maskMode() == modeMaskOn ? base::Sprintf("%v", maskArg(v)) : base::Sprintf("%v", v);
    }
  }

  Kind kind() const { return kind_; }
  bool IsText() const { return kind_ == Kind::Text; }
  // The text of a Text or Bytes value, the message of an Error, the print form of Other.
  const std::string& text() const { return text_; }
  int64_t intValue() const { return int_; }
  uint64_t uintValue() const { return uint_; }
  float floatValue() const { return float_; }

  friend std::string Value2Str(const Value& v);

 private:
  Kind kind_ = Kind::Absent;
  int64_t int_ = 0;
  uint64_t uint_ = 0;
  float float_ = 0;
  std::string text_;
};

// The text form of a value: decimal integers, "true"/"false", texts and bytes as they are,
// floating point with three decimals after a round trip through single precision, an error's
// message, the empty text for an absent value, and the default print form for the rest (of the
// masking engine's copy in modeMaskOn).
std::string Value2Str(const Value& v);

// A key-value list: keys and values alternate.
using Values = std::vector<Value>;

}  // namespace platform::logs::utils
