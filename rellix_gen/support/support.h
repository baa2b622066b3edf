// What the generated management records share: the text-form helpers (secrets print as
// kSecretMask), deep copies of container values, the DeepCopy type error and the database
// value of the enums' Scan and Value. Stateless; safe from any thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "lib/base/error.h"

namespace rellix_gen::support {

// What the text form prints in place of a secret access key or a token.
inline constexpr std::string_view kSecretMask = "***";

// A database value: null, an integer, a float, a boolean, a text or bytes.
using DbValue = std::variant<std::monostate, int64_t, double, bool, std::string, std::vector<uint8_t>>;

// Reads value as a nullable 64-bit integer: null gives 0, an integer itself, a text or bytes
// holding a base-10 integer that integer; anything else fails and gives 0.
base::Error ScanNullInt64(const DbValue& value, int64_t* out);

// "<src>'s type not matched <dst>".
base::Error TypeNotMatched(std::string_view src, std::string_view dst);

// "0x" and the address in hexadecimal.
void AppendAddress(std::string& s, const void* p);
// Bytes in decimal in brackets: [1 2 3].
void AppendBytes(std::string& s, const std::vector<uint8_t>& b);

inline void AppendText(std::string& s, const std::string& v) { s += v; }
inline void AppendText(std::string& s, bool v) { s += v ? "true" : "false"; }
template <std::integral T>
void AppendText(std::string& s, T v) {
  s += std::to_string(v);
}
template <class E>
  requires std::is_enum_v<E>
void AppendText(std::string& s, E v) {
  s += String(v);
}
// A generated record: it has a text form and deep copies.
template <class R>
concept Record = requires(R& r, const R& c) {
  { c.String() } -> std::convertible_to<std::string>;
  r.DeepCopyFrom(c);
};

template <Record R>
void AppendText(std::string& s, const R& v) {
  s += v.String();
}
template <class R>
void AppendText(std::string& s, const std::shared_ptr<R>& v) {
  s += v ? v->String() : "<nil>";
}
template <class T>
void AppendText(std::string& s, const std::vector<T>& v) {
  s += '[';
  for (size_t i = 0; i < v.size(); i++) {
    if (i) s += ' ';
    AppendText(s, v[i]);
  }
  s += ']';
}
template <class K, class V>
void AppendText(std::string& s, const std::map<K, V>& m) {
  s += "map[";
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) s += ' ';
    first = false;
    AppendText(s, k);
    s += ':';
    AppendText(s, v);
  }
  s += ']';
}
// A null list prints as [], a null map as map[]; an absent-able value as its holder's address.
template <class T>
void AppendText(std::string& s, const std::optional<T>& v) {
  if constexpr (requires { v->begin(); } && !std::is_same_v<T, std::string>) {
    if (v) {
      AppendText(s, *v);
    } else {
      AppendText(s, T{});
    }
  } else {
    if (v) {
      AppendAddress(s, &*v);
    } else {
      s += "<nil>";
    }
  }
}

// Deep copies of member values: records by their own DeepCopyFrom, null stays null.
template <class T>
T CopyValue(const T& v) {
  return v;
}
template <class T>
  requires Record<T>
T CopyValue(const T& v) {
  T copy;
  (void)copy.DeepCopyFrom(v);
  return copy;
}
template <class R>
std::shared_ptr<R> CopyValue(const std::shared_ptr<R>& v) {
  if (!v) return nullptr;
  auto copy = std::make_shared<R>();
  (void)copy->DeepCopyFrom(*v);
  return copy;
}
template <class T>
std::vector<T> CopyValue(const std::vector<T>& v) {
  std::vector<T> out;
  out.reserve(v.size());
  for (const T& e : v) out.push_back(CopyValue(e));
  return out;
}
template <class K, class V>
std::map<K, V> CopyValue(const std::map<K, V>& m) {
  std::map<K, V> out;
  for (const auto& [k, v] : m) out.emplace(k, CopyValue(v));
  return out;
}

}  // namespace rellix_gen::support
