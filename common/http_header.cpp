/*
 * Probes a fixed list of vendor headers with HeaderGet and returns the first non-empty value, so a
 * header that is present with an empty value is passed over like an absent one.
 */
#include "common/http_header.h"

#include <array>
#include <string_view>

namespace common {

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
