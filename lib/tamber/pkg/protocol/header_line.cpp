/*
 * Checks header names and lengths and writes header lines. The append functions work out the exact
 * size, grow the string once and then fill it through a raw pointer, so the size sums and the
 * writers must agree byte for byte. A break byte in a value is replaced by one space, which keeps
 * that size right and stops a value from starting a line of its own. Only appendHeaderLine checks
 * the key; the trusted variants leave that to the caller.
 */
#include "lib/tamber/pkg/protocol/header_line.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "lib/tamber/internal/bytesconv/bytesconv.h"
#include "lib/tamber/internal/bytescan/bytescan.h"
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
    // The view leaves out the closing NUL of the literal, so byte 0 is no token character; neither
    // is a byte from 128 up.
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
  // Normalising works in place, so the key has to be copied into kv first.
  common::utils::NormalizeHeaderKey(kv.key, disableNormalizing);
  kv.value.assign(value);
}

base::Result<int64_t> ParseContentLength(std::string_view b) {
  bytesconv::ParsedUint p = bytesconv::ParseUintBuf(b);
  if (p.err) return p.err;
  // The parser stops at the first byte that is no digit: "5,5" consumes 1 of 3 bytes and is
  // refused here, while "" and "-1" already fail in the parser.
  if (p.consumed != b.size()) return errNonNumericChars();
  return p.value;
}

bool isValidHeaderKey(std::string_view key) {
  if (key.empty()) return false;
  bool ok = true;
  // The cast matters where char is signed: byte 0xC3 would otherwise index the table at -61.
  for (char c : key) ok &= kTokenTable[static_cast<uint8_t>(c)];
  return ok;
}

namespace {

// True when v holds no CR, LF or NUL byte.
bool noLineBreak(std::string_view v) {
  auto lineBreak = [](__m128i x) {
    // Each comparison sets the matching bytes of the block to all ones, and the ORs merge the
    // three tests.
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\r')),
                                     _mm_cmpeq_epi8(x, _mm_set1_epi8('\n'))),
                        _mm_cmpeq_epi8(x, _mm_setzero_si128()));
  };
  return !internal::bytescan::AnyByte(v, lineBreak);
}

}  // namespace

void appendHeaderLine(std::string& dst, std::string_view key, std::string_view value) {
  if (!isValidHeaderKey(key)) return;
  appendTrustedHeaderLine(dst, key, value);
}

namespace {

// memcpy for the short names and values of header lines, without a call for most.
void copyShort(char* d, std::string_view s) {
  internal::bytescan::CopyShort(d, s.data(), s.size());
}

// Writes "key: value\r\n" at p (room for key, value and four bytes) and returns the end.
char* writeTrustedHeaderLine(char* p, std::string_view key, std::string_view value) {
  copyShort(p, key);
  p += key.size();
  *p++ = ':';
  *p++ = ' ';
  // Values without a break byte are copied as a block; others go byte by byte. Both ways write
  // value.size() bytes.
  if (noLineBreak(value)) {
    copyShort(p, value);
    p += value.size();
  } else {
    for (char c : value) *p++ = SpaceForBreak(c);
  }
  *p++ = '\r';
  *p++ = '\n';
  return p;
}

}  // namespace

void appendTrustedHeaderLine(std::string& dst, std::string_view key, std::string_view value) {
  // Kept as an offset because resize may move the storage. For the same reason key and value must
  // not be views into dst.
  const size_t at = dst.size();
  dst.resize(at + key.size() + value.size() + 4);
  (void)writeTrustedHeaderLine(dst.data() + at, key, value);
}

namespace {

size_t linesSize(std::string_view first, std::span<const trustedHeaderLine> lines,
                 std::string_view last) {
  size_t size = first.size() + last.size();
  // The 4 counts the colon, the blank, CR and LF: Content-Length with value 7 takes 14 + 1 + 4 =
  // 19 bytes.
  for (const trustedHeaderLine& l : lines) size += l.key.size() + l.value.size() + 4;
  return size;
}

char* writeLines(char* p, std::string_view first, std::span<const trustedHeaderLine> lines,
                 std::string_view last) {
  copyShort(p, first);
  p += first.size();
  for (const trustedHeaderLine& l : lines) p = writeTrustedHeaderLine(p, l.key, l.value);
  copyShort(p, last);
  return p + last.size();
}

}  // namespace

void appendTrustedHeaderLines(std::string& dst, std::string_view first,
                              std::span<const trustedHeaderLine> lines, std::string_view last) {
  const size_t at = dst.size();
  dst.resize(at + linesSize(first, lines, last));
  (void)writeLines(dst.data() + at, first, lines, last);
}

// Size and Write use the same first n entries of lines, so n must be at most 4 and must not change
// between the two calls.
size_t trustedHeadBlock::Size() const { return linesSize(first, std::span(lines, n), last); }

char* trustedHeadBlock::Write(char* p) const {
  return writeLines(p, first, std::span(lines, n), last);
}

std::string newlineToSpace(std::string_view val) {
  std::string out(val);
  for (char& c : out) c = SpaceForBreak(c);
  return out;
}

}  // namespace tamber::pkg::protocol
