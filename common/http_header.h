// The choice of the CRC-64/ECMA header a source store reports, over the
// outbound client's header maps. Pure functions.
#pragma once

#include <optional>
#include <string>

#include "lib/sys/http/header.h"

namespace common {

using sys::http::CanonicalHeaderKey;
using sys::http::Header;
using sys::http::HeaderGet;

// The first non-empty CRC-64/ECMA value among the vendors' headers, looked up
// in a fixed order (the Amz header first, the Kov header last), or none.
std::optional<std::string> GetHttpHeaderCrc64Ecma(const Header& header);

}  // namespace common
