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

// Each byte's canonical form at the start of a word (first half) and inside one (second
// half); 0 for a byte that is no token character (no token character maps to 0).
constexpr std::array<char, 512> MakeCanonTable() {
  std::array<char, 512> t{};
  for (int c = 0; c < 256; ++c) {
    if (!kToken[c]) continue;
    t[c] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    t[256 + c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return t;
}
constexpr std::array<char, 512> kCanon = MakeCanonTable();
constexpr size_t kInsideWord = 256;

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
  size_t half = 0;  // which half of kCanon: a word starts at the name's start and after '-'
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const char canon = kCanon[half + c];
    if (canon == 0) {
      out->assign(name);
      return;
    }
    p[i] = canon;
    half = c == '-' ? 0 : kInsideWord;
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
