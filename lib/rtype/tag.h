// Go-style struct tags: `key:"value" other:"x,y"`. Lookup follows Go's StructTag.Lookup,
// including the unquoting of the value. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rtype {

// The value of key in the tag text, or nothing when the key is absent or the text is not in
// the conventional format up to that key.
std::optional<std::string> LookupTag(std::string_view tag, std::string_view key);

// The value of key, or the empty text (Go's StructTag.Get).
std::string GetTag(std::string_view tag, std::string_view key);

// Go's strconv.Unquote for a double-quoted literal; nothing when it is not valid.
std::optional<std::string> UnquoteGo(std::string_view quoted);

}  // namespace rtype
