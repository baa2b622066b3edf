// Percent-encoding of header values (user metadata, marked headers, the copy source). Pure
// functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace kov {

// Letters, digits, "-", ".", "_" and "~".
bool skipEscape(unsigned char b);
// As skipEscape, and also the blank, the apostrophe and the double quote.
bool skipContentDispositionEscape(unsigned char b);
// Copies bytes for which skip answers true and writes every other byte as %XX.
std::string escapeHeader(std::string_view s, bool (*skip)(unsigned char));
std::string headerEncode(std::string_view s);
// "/" + bucket + "/" + the object in query escaping, and "?versionId=" + versionID when set.
std::string copySource(std::string_view bucket, std::string_view object,
                       std::string_view versionID);

}  // namespace kov
