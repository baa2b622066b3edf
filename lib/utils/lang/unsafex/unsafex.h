// Zero-copy conversions between byte views and texts: the result shares the
// argument's bytes, so the caller keeps them alive and unchanged while
// either side is used (and never writes bytes that came from a text).
// Constant time; any thread.
#pragma once

#include <span>
#include <string_view>

namespace utils::lang::unsafex {

// A text over the same bytes; the empty text for an empty view.
inline std::string_view BinaryToString(std::span<const char> b) {
  return b.empty() ? std::string_view() : std::string_view(b.data(), b.size());
}

// A byte view over the text's bytes, length equal to the text's. The bytes
// must not be written.
inline std::span<const char> StringToBinary(std::string_view s) {
  return s.empty() ? std::span<const char>() : std::span<const char>(s.data(), s.size());
}

}  // namespace utils::lang::unsafex
