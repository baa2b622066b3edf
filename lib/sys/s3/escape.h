// Percent-encoding as S3 requests need it (RFC 3986 unreserved bytes kept, every other byte as
// %XX in upper case); listed keys are decoded with base::QueryUnescape. Pure functions, safe
// from any thread.
#pragma once

#include <string>
#include <string_view>

namespace sys::s3 {

// Letters, digits, "-", ".", "_" and "~" stay; with keepSlash "/" stays too; every other byte
// becomes %XX. The form of object-key paths (keepSlash) and of query keys and values.
std::string UriEncode(std::string_view s, bool keepSlash);

}  // namespace sys::s3
