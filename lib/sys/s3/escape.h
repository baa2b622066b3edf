// Percent-encoding as S3 requests need it (RFC 3986 unreserved bytes kept, every other byte as
// %XX in upper case) and the query unescaping of listed keys. Pure functions, safe from any
// thread.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/result.h"

namespace sys::s3 {

// Letters, digits, "-", ".", "_" and "~" stay; with keepSlash "/" stays too; every other byte
// becomes %XX. The form of object-key paths (keepSlash) and of query keys and values.
std::string UriEncode(std::string_view s, bool keepSlash);

// Go's url.QueryUnescape: "+" becomes a blank and %XX the byte XX; a "%" not followed by two
// hexadecimal digits is an error (Go's text: invalid URL escape "%zz").
base::Result<std::string> QueryUnescape(std::string_view s);

}  // namespace sys::s3
