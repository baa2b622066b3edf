// The validation tag's own syntax: cutting a tag value into named expression texts, and the
// text readers the expression parser shares (paired symbols, Unicode white-space trimming).
// Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/result.h"

namespace tamber::internal::tagexpr {

// The default expression name.
inline constexpr std::string_view kDefaultExprName = "@";

// Name -> expression text, in the order the tag value lists them.
using NameTable = std::vector<std::pair<std::string, std::string>>;

// Whether r has the Unicode White_Space property.
bool IsUnicodeSpace(char32_t r);
// Drop leading / trailing Unicode white space in place; return the same reference.
std::string_view& trimLeftSpace(std::string_view& s);
std::string_view& trimRightSpace(std::string_view& s);

// Reads one span between the one-byte symbols left and right (nesting counted, a symbol
// written with one backslash before it is ordinary and loses the backslash). Advances text
// past the closing symbol; nothing (text unchanged) when no span closes.
std::optional<std::string> readPairedSymbol(std::string_view& text, char left, char right);

// Splits a tag value into named expression texts.
base::Result<NameTable> parseTag(std::string_view tag);
// Reads the next ";"-separated item (empty when none is left) and advances remaining.
base::Result<std::string> readOneExpr(std::string& remaining);
// Separates an item into its name and expression text.
std::pair<std::string, std::string> splitExpr(std::string_view item);

}  // namespace tamber::internal::tagexpr
