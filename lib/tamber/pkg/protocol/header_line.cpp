#include "lib/tamber/pkg/protocol/header_line.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "lib/tamber/internal/bytesconv/bytesconv.h"
#include "lib/tamber/pkg/common/errors/errors.h"
#include "lib/tamber/pkg/common/utils/utils.h"

namespace tamber::pkg::protocol {

namespace bytesconv = internal::bytesconv;
namespace errors = common::errors;

namespace {

constexpr std::array<bool, 256> MakeTokenTable() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; c++) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    t[c] = alnum ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  }
  return t;
}
constexpr std::array<bool, 256> kTokenTable = MakeTokenTable();

const base::Error& errNonNumericChars() {
  static const base::Error e(errors::NewPublic("non-numeric chars at the end of Content-Length"));
  return e;
}

char SpaceForBreak(char c) { return c == '\r' || c == '\n' || c == '\0' ? ' ' : c; }

}  // namespace

void initHeaderKV(argsKV& kv, std::string_view key, std::string_view value,
                  bool disableNormalizing) {
  kv.key.assign(key);
  common::utils::NormalizeHeaderKey(kv.key, disableNormalizing);
  kv.value.assign(value);
}

base::Result<int64_t> ParseContentLength(std::string_view b) {
  bytesconv::ParsedUint p = bytesconv::ParseUintBuf(b);
  if (p.err) return p.err;
  if (p.consumed != b.size()) return errNonNumericChars();
  return p.value;
}

bool isValidHeaderKey(std::string_view key) {
  if (key.empty()) return false;
  bool ok = true;
  for (char c : key) ok &= kTokenTable[static_cast<uint8_t>(c)];
  return ok;
}

namespace {

// True when v holds no CR, LF or NUL byte: sixteen bytes a step, the rest one by one.
bool noLineBreak(std::string_view v) {
  const char* p = v.data();
  size_t n = v.size();
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i nul = _mm_setzero_si128();
  for (; n >= 16; p += 16, n -= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, cr), _mm_cmpeq_epi8(x, lf)),
                               _mm_cmpeq_epi8(x, nul));
    if (_mm_movemask_epi8(hit) != 0) return false;
  }
  for (; n > 0; ++p, --n) {
    if (SpaceForBreak(*p) != *p) return false;
  }
  return true;
}

}  // namespace

void appendHeaderLine(std::string& dst, std::string_view key, std::string_view value) {
  if (!isValidHeaderKey(key)) return;
  appendTrustedHeaderLine(dst, key, value);
}

void appendTrustedHeaderLine(std::string& dst, std::string_view key, std::string_view value) {
  const size_t at = dst.size();
  dst.resize(at + key.size() + value.size() + 4);
  char* p = dst.data() + at;
  std::memcpy(p, key.data(), key.size());
  p += key.size();
  *p++ = ':';
  *p++ = ' ';
  if (noLineBreak(value)) {
    std::memcpy(p, value.data(), value.size());
    p += value.size();
  } else {
    for (char c : value) *p++ = SpaceForBreak(c);
  }
  *p++ = '\r';
  *p = '\n';
}

std::string newlineToSpace(std::string_view val) {
  std::string out(val);
  for (char& c : out) c = SpaceForBreak(c);
  return out;
}

}  // namespace tamber::pkg::protocol
