#include "lib/sys/http/header_check.h"

#include <array>
#include <cstring>

#include "lib/base/fmt.h"
#include "lib/sys/http/name_word.h"
#include "lib/sys/http/transport_error.h"

namespace sys::http {

namespace {

// Letters, digits and "!#$%&'*+-.^_`|~": the bytes of a header name.
constexpr std::array<bool, 256> MakeNameTable() {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) t[static_cast<unsigned char>(c)] = true;
  return t;
}
constexpr std::array<bool, 256> kNameByte = MakeNameTable();

}  // namespace

bool ValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  // Words of letters, digits and '-' pass whole (the last one may overlap the one before it);
  // from the first other word on, byte by byte.
  size_t from = 0;
  if (name.size() >= name_word::kSize) {
    for (size_t at = 0; at < name.size(); at += name_word::kSize) {
      if (at + name_word::kSize > name.size()) at = name.size() - name_word::kSize;
      if (!name_word::Classify(name_word::Load(name.data() + at)).plain) break;
      from = at + name_word::kSize;
    }
  }
  for (size_t i = from; i < name.size(); ++i) {
    if (!kNameByte[static_cast<unsigned char>(name[i])]) return false;
  }
  return true;
}

bool ValidHeaderValue(std::string_view value) {
  // Three scans by the C library (word at a time) beat one by byte with three tests.
  if (value.empty()) return true;
  for (char bad : {'\r', '\n', '\0'}) {
    if (std::memchr(value.data(), bad, value.size()) != nullptr) return false;
  }
  return true;
}

base::Error CheckHeader(const sys::http::Header& header) {
  for (const auto& [name, values] : header) {
    if (!ValidHeaderName(name)) {
      return base::MakeError<RequestError>(
          base::Sprintf("net/http: invalid header field name %q", name));
    }
    for (const std::string& v : values) {
      if (!ValidHeaderValue(v)) {
        return base::MakeError<RequestError>(
            base::Sprintf("net/http: invalid header field value for %q", name));
      }
    }
  }
  return {};
}

}  // namespace sys::http
