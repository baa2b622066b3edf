// HTTP header maps keyed by canonical header names, as the outbound client
// sends and reports them. Pure functions; a map is a plain value.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sys::http {

// Header name (canonical form) to its values.
using Header = std::map<std::string, std::vector<std::string>>;

// "content-type" -> "Content-Type": the first letter and every letter after
// a hyphen upper case, the rest lower case. A name holding a space or a byte
// that is not a token character is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);
// The same into *out (its buffer reused), for callers that look up many names.
void CanonicalHeaderKeyTo(std::string_view name, std::string* out);

// The values of the header named (in any letter case), or null.
const std::vector<std::string>* HeaderFind(const Header& header, std::string_view name);

// The first value of the header named (in any letter case), or "".
std::string HeaderGet(const Header& header, std::string_view name);

}  // namespace sys::http
