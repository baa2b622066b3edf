// Allocation-free conversions of the HTTP message layer: byte tables, hex
// and decimal numbers, HTTP dates and percent-quoting of paths and query
// arguments. Append operations append to the caller's buffer. Everything here
// is reentrant and may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/base/time.h"
#include "lib/tamber/pkg/network/network.h"

namespace tamber::internal::bytesconv {

using Table = std::array<uint8_t, 256>;

// 'A'..'Z' to 'a'..'z', every other byte to itself.
extern const Table LowerCaseTable;
// 'a'..'z' to 'A'..'Z', every other byte to itself.
extern const Table UpperCaseTable;
// Hex digit values 0..15; 16 for a byte that is no hex digit.
extern const Table HexDigitValueTable;
// 1 for bytes a URL path percent-escapes, 0 for bytes it keeps.
extern const Table PathEscapeTable;
// 1 for bytes a query argument percent-escapes, 0 for bytes it keeps.
extern const Table ArgEscapeTable;

// The most hex digits a chunk size may have.
inline constexpr int maxHexIntChars = 15;

// Sentinel errors of the conversions, compared by identity.
extern const base::Error errEmptyInt;             // "empty integer"
extern const base::Error errUnexpectedFirstChar;  // "unexpected first char found. Expecting 0-9"
extern const base::Error
    errUnexpectedTrailingChar;               // "unexpected trailing char found. Expecting 0-9"
extern const base::Error errTooLongInt;      // "too long int"
extern const base::Error errEmptyHexNum;     // "empty hex number"
extern const base::Error errTooLargeHexNum;  // "too large hex number"
extern const base::Error errNegativeInt;     // "int must be positive"

// Lower-cases the ASCII capitals of b in place.
void LowercaseBytes(std::string& b);
void LowercaseBytes(char* p, size_t n);

// dst = src for strings that keep their storage from request to request (header fields, URI
// parts): a plain copy when src fits the capacity dst has and lies outside it, which skips
// the general assign's overlap handling. Otherwise the general assign.
inline void AssignBytes(std::string& dst, std::string_view src) {
  const char* d = dst.data();
  const bool outside = src.data() + src.size() <= d || src.data() > d + dst.capacity();
  if (src.size() > dst.capacity() || !outside) {
    dst.assign(src);
    return;
  }
  dst.clear();
  dst.append(src.data(), src.size());
}

// The bytes seen as text and back, without copying (views of the same
// memory, valid while it stays unchanged).
inline std::string_view B2s(const std::string& b) { return b; }
inline std::string_view S2b(std::string_view s) { return s; }

// Number of hex digits of n; 1 for 0.
int EncodedIntHexLen(uint64_t n);
// Appends n in lower-case hex without leading zeros ("0" for 0).
void AppendIntHex(std::string& dst, uint64_t n);

// Reads a hex number of at most 15 digits one byte at a time, leaving the
// first byte that is no hex digit unread.
base::Result<int64_t> ReadHexInt(pkg::network::Reader& r);

// The leading decimal digits of b: value, bytes consumed and error.
struct ParsedUint {
  int64_t value;
  size_t consumed;
  base::Error err;
};
ParsedUint ParseUintBuf(std::string_view b);
// b, which must consist of decimal digits only.
base::Result<int64_t> ParseUint(std::string_view b);

// Appends the decimal form of n; a negative n appends nothing and gives
// errNegativeInt.
base::Error AppendUint(std::string& dst, int64_t n);

// Appends t in UTC as an IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT", 29 bytes).
void AppendHTTPDate(std::string& dst, const base::Time& t);
// Parses an RFC 1123 date with a zone abbreviation.
base::Result<base::Time> ParseHTTPDate(std::string_view b);

// Percent-quotes a URL path; the path "*" stays as it is.
void AppendQuotedPath(std::string& dst, std::string_view src);
// Form-quotes a query argument key or value (a space becomes '+').
void AppendQuotedArg(std::string& dst, std::string_view src);

}  // namespace tamber::internal::bytesconv
