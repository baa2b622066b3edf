#include "lib/kov/escape.h"

#include "lib/kov/request.h"

namespace kov {
namespace {
constexpr char kHex[] = "0123456789ABCDEF";
}  // namespace

bool skipEscape(unsigned char b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
         b == '-' || b == '.' || b == '_' || b == '~';
}

bool skipContentDispositionEscape(unsigned char b) {
  return skipEscape(b) || b == ' ' || b == '\'' || b == '"';
}

std::string escapeHeader(std::string_view s, bool (*skip)(unsigned char)) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (skip(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string headerEncode(std::string_view s) { return escapeHeader(s, &skipEscape); }

std::string copySource(std::string_view bucket, std::string_view object,
                       std::string_view versionID) {
  std::string out = "/" + std::string(bucket) + "/" + QueryEscape(object);
  if (!versionID.empty()) out += "?versionId=" + std::string(versionID);
  return out;
}

}  // namespace kov
