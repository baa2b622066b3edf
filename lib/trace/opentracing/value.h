// A tag or log value of the tracer interface: nothing, a truth value, an
// integer, a floating value or a text. A plain value; share freely.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "lib/base/result.h"

namespace trace::opentracing {

class Value {
 public:
  // No value (what an absent interface value is).
  Value() = default;
  Value(bool b) : v_(b) {}  // NOLINT: implicit
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_signed_v<I>)
  Value(I i) : v_(static_cast<int64_t>(i)) {}  // NOLINT: implicit
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_unsigned_v<I>)
  Value(I i) : v_(static_cast<uint64_t>(i)) {}  // NOLINT: implicit
  Value(double d) : v_(d) {}                   // NOLINT: implicit
  Value(const char* s) : v_(std::string(s)) {}  // NOLINT: implicit
  Value(std::string s) : v_(std::move(s)) {}    // NOLINT: implicit
  Value(std::string_view s) : v_(std::string(s)) {}  // NOLINT: implicit

  bool IsNil() const { return std::holds_alternative<std::monostate>(v_); }
  // The value in its default text form ("<nil>" for no value).
  std::string String() const;
  // The value in its JSON form; a floating value that is not finite has none.
  base::Result<std::string> JSON() const;

  const std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string>& get() const {
    return v_;
  }
  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string> v_;
};

// Appends s as a JSON string (with <, > and & escaped, invalid UTF-8 as
// U+FFFD).
void AppendJSONString(std::string& out, std::string_view s);

}  // namespace trace::opentracing
