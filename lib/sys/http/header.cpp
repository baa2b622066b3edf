#include "lib/sys/http/header.h"

#include <array>

namespace sys::http {
namespace {

// The token characters of header names: visible ASCII but the separators.
constexpr std::array<bool, 256> MakeTokenTable() {
  std::array<bool, 256> t{};
  for (int c = '!'; c < 0x7f; ++c) t[c] = true;
  for (char c : std::string_view("()<>@,;:\\\"/[]?={}")) t[static_cast<unsigned char>(c)] = false;
  return t;
}
constexpr std::array<bool, 256> kToken = MakeTokenTable();

}  // namespace

void CanonicalHeaderKeyTo(std::string_view name, std::string* out) {
  // One pass: the copy is cased while the name is checked; a name with a byte outside the
  // tokens is kept as it is.
  out->assign(name);
  char* p = out->data();
  bool upper = true;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (!kToken[static_cast<unsigned char>(c)]) {
      out->assign(name);
      return;
    }
    if (upper && c >= 'a' && c <= 'z') p[i] = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z') p[i] = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
}

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out;
  CanonicalHeaderKeyTo(name, &out);
  return out;
}

const std::vector<std::string>* HeaderFind(const Header& header, std::string_view name) {
  // The looked-up key in a buffer of the thread: no allocation per look-up.
  thread_local std::string key;
  CanonicalHeaderKeyTo(name, &key);
  auto it = header.find(key);
  return it == header.end() ? nullptr : &it->second;
}

std::string HeaderGet(const Header& header, std::string_view name) {
  const std::vector<std::string>* values = HeaderFind(header, name);
  if (values == nullptr || values->empty()) return {};
  return values->front();
}

}  // namespace sys::http
