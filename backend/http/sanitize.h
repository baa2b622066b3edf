// URLs as log lines and error texts of the HTTP source show them: scheme, host and path, without
// user information, query or fragment. Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace backend::http {

// "scheme://host[:port]/escaped/path" for an absolute URL; any other text up to its first "?"
// or "#".
std::string sanitizeURLForLog(std::string_view rawURL);

// The path with every byte that may not appear in a URL path percent-encoded ("/a b" gives
// "/a%20b"; valid escapes stay); none when it holds a control character or a broken escape.
std::optional<std::string> escapePath(std::string_view path);

}  // namespace backend::http
