// Decoding of JSON string contents (their escapes) into owned strings, over the unquote
// kernel. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "lib/brisa/internal/native/types/types.h"

namespace brisa::unquote {

// Decodes the content of a JSON string (without its quotes), an unpaired surrogate escape
// becoming U+FFFD. On success the decoded text and code 0; on failure an empty string and the
// error code.
std::pair<std::string, internal::native::types::ParsingError> String(std::string_view content);

// Decodes content into *buf from its start (replace: an unpaired surrogate becomes U+FFFD
// instead of failing). On success the buffer's length becomes the decoded count and 0 is
// returned; on failure the error code, the length unchanged (its bytes may be overwritten).
uint64_t intoBytesUnsafe(std::string_view content, std::string* buf, bool replace);

}  // namespace brisa::unquote
