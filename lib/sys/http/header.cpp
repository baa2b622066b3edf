#include "lib/sys/http/header.h"

namespace sys::http {
namespace {

bool IsTokenChar(unsigned char c) {
  if (c >= 0x80 || c <= ' ' || c == 0x7f) return false;
  static constexpr std::string_view separators = "()<>@,;:\\\"/[]?={}";
  return separators.find(static_cast<char>(c)) == std::string_view::npos;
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

}  // namespace sys::http
