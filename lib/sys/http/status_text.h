// The reason phrases of HTTP status codes and the "<code> <reason>" status line text that
// error messages quote. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace sys::http {

// The standard reason phrase of a status code ("" for an unknown code).
std::string_view StatusText(int code);
// "<code> <reason>", for example "404 Not Found" (just the code when the reason is unknown).
std::string StatusLine(int code);

}  // namespace sys::http
