// HTTP response header maps keyed by canonical header names, and the choice
// of the CRC-64/ECMA header a source store reports. Pure functions.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// Header name (canonical form) to its values, as an HTTP client reports them.
using Header = std::map<std::string, std::vector<std::string>>;

// "content-type" -> "Content-Type": the first letter and every letter after
// a hyphen upper case, the rest lower case. A name holding a space or a byte
// that is not a token character is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

// The first value of the header named (in any letter case), or "".
std::string HeaderGet(const Header& header, std::string_view name);

// The first non-empty CRC-64/ECMA value among the vendors' headers, looked up
// in a fixed order (the Amz header first, the Kov header last), or none.
std::optional<std::string> GetHttpHeaderCrc64Ecma(const Header& header);

}  // namespace common
