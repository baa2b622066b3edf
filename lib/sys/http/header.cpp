#include "lib/sys/http/header.h"

#include <array>
#include <functional>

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

// Each byte cased both ways, for the canonical form's first letters and the rest.
struct CaseTables {
  std::array<char, 256> upper{}, lower{};
};
constexpr CaseTables MakeCaseTables() {
  CaseTables t;
  for (int c = 0; c < 256; ++c) {
    t.upper[c] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    t.lower[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return t;
}
constexpr CaseTables kCase = MakeCaseTables();

}  // namespace

void CanonicalHeaderKeyTo(std::string_view name, std::string* out) {
  // One pass: the copy is cased while the name is checked; a name with a byte outside the
  // tokens is kept as it is. A name inside *out is copied first, as the pass overwrites it.
  const std::less<const char*> before;
  if (!name.empty() && !before(name.data(), out->data()) &&
      before(name.data(), out->data() + out->size())) {
    const std::string copy(name);
    CanonicalHeaderKeyTo(copy, out);
    return;
  }
  out->resize(name.size());
  char* p = out->data();
  bool upper = true;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (!kToken[c]) {
      out->assign(name);
      return;
    }
    p[i] = upper ? kCase.upper[c] : kCase.lower[c];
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
