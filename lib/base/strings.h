// Small text helpers as Go's strings package has them, for ASCII text. Pure functions, safe from
// any thread.
#pragma once

#include <string>
#include <string_view>

namespace base {

// The text with A-Z turned into a-z (other bytes unchanged).
std::string ToLower(std::string_view s);
// The text without leading and trailing blanks, tabs, line feeds, carriage returns, vertical
// tabs and form feeds.
std::string_view TrimSpace(std::string_view s);
// Whether c is one of those white-space characters.
bool IsSpace(char c);

}  // namespace base
