// Go's %q for texts (strconv.Quote): double quotes, backslash escapes, valid UTF-8 kept.
// A pure function; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace cobble {

std::string Quote(std::string_view s);

}  // namespace cobble
