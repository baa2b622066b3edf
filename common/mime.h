// Media type of a file name or object key by its extension. The table is
// built once on first use; lookups are safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace common {

// The media type for the extension of the last path element of `remote`,
// without parameters; "application/octet-stream" when none is known.
std::string MimeTypeFromName(std::string_view remote);

// The raw table entry for an extension such as ".html" (exact case first,
// then lower case), parameters included; "" when unknown.
std::string TypeByExtension(std::string_view ext);

}  // namespace common
