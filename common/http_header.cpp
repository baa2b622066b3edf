#include "common/http_header.h"

#include <array>

namespace common {
namespace {

bool IsTokenChar(unsigned char c) {
  if (c >= 0x80 || c <= ' ') return false;
  static constexpr std::string_view separators = "()<>@,;:\\\"/[]?={}";
  return separators.find(static_cast<char>(c)) == std::string_view::npos && c != 0x7f;
}

}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  for (unsigned char c : name) {
    if (!IsTokenChar(c)) return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

std::string HeaderGet(const Header& header, std::string_view name) {
  auto it = header.find(CanonicalHeaderKey(name));
  if (it == header.end() || it->second.empty()) return {};
  return it->second.front();
}

std::optional<std::string> GetHttpHeaderCrc64Ecma(const Header& header) {
  if (header.empty()) return std::nullopt;
  static constexpr std::array<std::string_view, 7> names = {
      "X-Amz-Hash-Crc64ecma",     "X-Oss-Hash-Crc64ecma", "x-Cos-Hash-Crc64ecma",
      "X-Kss-Checksum-Crc64ecma", "X-Obs-Hash-Crc64ecma", "X-Bce-Hash-Crc64ecma",
      "X-Kov-Hash-Crc64ecma"};
  for (std::string_view name : names) {
    std::string v = HeaderGet(header, name);
    if (!v.empty()) return v;
  }
  return std::nullopt;
}

}  // namespace common
