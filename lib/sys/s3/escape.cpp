/*
 * Percent-encodes a string byte by byte, so a multi-byte UTF-8 character becomes several %XX
 * groups.
 */
#include "lib/sys/s3/escape.h"

namespace sys::s3 {
namespace {

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string UriEncode(std::string_view s, bool keepSlash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() + s.size() / 2);
  for (char ch : s) {
    // Where char is signed, a byte above 127 would be negative and index before kHex; as unsigned,
    // 0xC3 gives "%C3".
    auto c = static_cast<unsigned char>(ch);
    if (Unreserved(c) || (keepSlash && c == '/')) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace sys::s3
