// Percent-encoding of header values (user metadata, marked headers, the copy source). Pure
// functions, safe from any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace kov {

namespace escape_internal {
constexpr std::array<bool, 256> MakeUnreserved() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '~';
  }
  return t;
}
}  // namespace escape_internal

// The bytes percent-encoding leaves as they are: letters, digits, "-", ".", "_" and "~" (the
// header values here and the signer's URI encoding share them).
inline constexpr std::array<bool, 256> kUnreservedBytes = escape_internal::MakeUnreserved();

// Letters, digits, "-", ".", "_" and "~".
inline bool skipEscape(unsigned char b) { return kUnreservedBytes[b]; }
// As skipEscape, and also the blank, the apostrophe and the double quote.
bool skipContentDispositionEscape(unsigned char b);
// Copies bytes for which skip answers true and writes every other byte as %XX.
std::string escapeHeader(std::string_view s, bool (*skip)(unsigned char));
std::string headerEncode(std::string_view s);
// Appends s to out with every byte whose keep entry is false written as %XX (upper-case hex).
void appendEscaped(std::string& out, std::string_view s, const std::array<bool, 256>& keep);
// "/" + bucket + "/" + the object in query escaping, and "?versionId=" + versionID when set.
std::string copySource(std::string_view bucket, std::string_view object,
                       std::string_view versionID);

}  // namespace kov
