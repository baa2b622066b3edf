// Small byte helpers of the codec: the JSON number grammar as SkipNumber accepts it, and the
// whitespace and digit tests. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace brisa::internal::utils {

// The offset just after the JSON number that starts at pos (leading zeros are accepted); -1
// when the text ends before the number is complete (also for pos at or past the end); -2 at a
// byte that cannot continue the number.
int64_t SkipNumber(std::string_view text, int64_t pos);

// The four JSON whitespace bytes: space, tab, line feed, carriage return.
inline bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

}  // namespace brisa::internal::utils
