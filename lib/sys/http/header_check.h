// Checks of request heads before they are sent: header names must be HTTP tokens and header
// values must hold no CR, LF or NUL, so that no outside input can add headers or split a request.
// Pure functions, safe from any thread.
#pragma once

#include <string_view>

#include "lib/sys/http/header.h"
#include "lib/base/error.h"

namespace sys::http {

// True when name is a non-empty HTTP token (RFC 9110 tchar).
bool ValidHeaderName(std::string_view name);
// True when value holds no CR, LF or NUL.
bool ValidHeaderValue(std::string_view value);
// A RequestError naming the first bad header, or no error.
base::Error CheckHeader(const sys::http::Header& header);

}  // namespace sys::http
