// Content types of served files: a lookup by file extension (the system's
// mime.types when present, else a built-in table) and content sniffing of
// the first bytes. Built once on first use; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tamber::pkg::app {

// The content type registered for ext (".css"), empty when none.
std::string typeByExtension(std::string_view ext);
// The content type detected from the first bytes of a file; falls back to
// "application/octet-stream".
std::string DetectContentType(std::string_view data);

}  // namespace tamber::pkg::app
