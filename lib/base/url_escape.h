// Percent-decoding of URL texts as Go's net/url does it: PathUnescape for path segments and key
// lists ("+" stays), QueryUnescape for query components and forms ("+" is a blank). Pure
// functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/result.h"

namespace base {

// "%XX" becomes the byte XX (either case of hexadecimal digits), every other byte stays. A "%"
// not followed by two hexadecimal digits is the error `invalid URL escape "%zz"` (the text
// quoted is at most three bytes from the "%").
Result<std::string> PathUnescape(std::string_view s);
// As PathUnescape, and "+" becomes a blank.
Result<std::string> QueryUnescape(std::string_view s);

}  // namespace base
