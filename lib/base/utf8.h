// UTF-8 helpers with Go's unicode/utf8 semantics: invalid bytes decode as
// U+FFFD one byte at a time. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

inline constexpr char32_t kRuneError = 0xFFFD;  // Go's utf8.RuneError
inline constexpr char32_t kMaxRune = 0x10FFFF;  // Go's utf8.MaxRune
inline constexpr char32_t kRuneSelf = 0x80;     // below this a rune is one byte

struct DecodedRune {
  char32_t rune;
  size_t size;
};

// Go's utf8.DecodeRuneInString: the first rune of s and its length in bytes;
// {kRuneError, 0} for an empty s and {kRuneError, 1} for an invalid encoding
// (overlong forms, surrogates and values above kMaxRune are invalid).
DecodedRune DecodeRuneInString(std::string_view s);

// Go's utf8.ValidRune: a Unicode scalar value (not a surrogate, <= kMaxRune).
constexpr bool ValidRune(char32_t r) { return r <= kMaxRune && !(r >= 0xD800 && r <= 0xDFFF); }

// Go's utf8.AppendRune: appends r's encoding; an invalid rune appends U+FFFD.
void AppendRune(std::string& out, char32_t r);

// Go's utf8.RuneLen for a valid rune; -1 for an invalid one.
int RuneLen(char32_t r);

// Go's utf8.RuneCountInString: invalid bytes count as one rune each.
size_t RuneCountInString(std::string_view s);

// Go's utf8.ValidString.
bool ValidString(std::string_view s);

// s with every byte that is not part of a valid encoding replaced by U+FFFD (one for each such
// byte); a valid s comes back unchanged.
std::string ReplaceInvalidUTF8(std::string_view s);

}  // namespace base
