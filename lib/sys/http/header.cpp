#include "lib/sys/http/header.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>

#include "lib/sys/http/name_word.h"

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

// The canonical form of the eight bytes in *word, the first of which starts a word when
// startsWord; false (and *word untouched) when a byte is not a letter, a digit or '-'.
bool CanonicalWord(uint64_t* word, bool startsWord) {
  const name_word::Classes k = name_word::Classify(*word);
  if (!k.plain) return false;
  // A byte after a '-' starts a word: the dash bits moved up one byte, the first from outside.
  const uint64_t starts = (k.dash << 8) | (startsWord ? 0x80 : 0);
  const uint64_t lowered = *word | (k.upper >> 2);  // 0x80 >> 2 is the case bit 0x20
  *word = lowered & ~((starts & (k.upper | k.lower)) >> 2);
  return true;
}

// Cases name into p (name.size() bytes) a byte at a time; false at a byte outside the tokens.
bool CanonicalBytes(std::string_view name, size_t from, char* p) {
  size_t half = from == 0 || name[from - 1] == '-' ? 0 : kInsideWord;
  for (size_t i = from; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const char canon = kCanon[half + c];
    if (canon == 0) return false;
    p[i] = canon;
    half = c == '-' ? 0 : kInsideWord;
  }
  return true;
}

// Cases name into p word by word; a name shorter than a word, or a word holding other bytes,
// goes byte by byte. The last word overlaps the one before it when the length is no multiple
// of eight: each output byte depends on the input alone, so writing it twice is harmless.
bool CanonicalInto(std::string_view name, char* p) {
  const size_t n = name.size();
  if (n < name_word::kSize) return CanonicalBytes(name, 0, p);
  for (size_t at = 0; at < n; at += name_word::kSize) {
    if (at + name_word::kSize > n) at = n - name_word::kSize;
    uint64_t word = name_word::Load(name.data() + at);
    if (!CanonicalWord(&word, at == 0 || name[at - 1] == '-')) return CanonicalBytes(name, at, p);
    std::memcpy(p + at, &word, sizeof word);
  }
  return true;
}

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
  if (!CanonicalInto(name, out->data())) out->assign(name);
}

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out;
  CanonicalHeaderKeyTo(name, &out);
  return out;
}

const std::vector<std::string>* HeaderFind(const Header& header, std::string_view name) {
  // The looked-up key cased on the stack: no allocation and no thread-local per look-up.
  char buf[64];
  if (name.size() <= sizeof buf) {
    const bool cased = CanonicalInto(name, buf);
    auto it = header.find(cased ? std::string_view(buf, name.size()) : name);
    return it == header.end() ? nullptr : &it->second;
  }
  auto it = header.find(CanonicalHeaderKey(name));
  return it == header.end() ? nullptr : &it->second;
}

std::string HeaderGet(const Header& header, std::string_view name) {
  const std::vector<std::string>* values = HeaderFind(header, name);
  if (values == nullptr || values->empty()) return {};
  return values->front();
}

}  // namespace sys::http
