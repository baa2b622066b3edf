/*
 * Converts between the bytes of HTTP messages and numbers, dates and escaped text. The lookup
 * tables come from small constexpr functions, and the hex reader and both quoting functions index
 * them by unsigned byte value. Encoders append to the caller's string, and the number writers
 * first fill a stack buffer from its end, because digits come out lowest first. Decoders report
 * bad input through the shared error constants, so callers can tell the cases apart.
 */
#include "lib/tamber/internal/bytesconv/bytesconv.h"

#include <limits>

#include "lib/tamber/internal/bytescan/bytescan.h"

namespace tamber::internal::bytesconv {

namespace {

constexpr Table MakeLower() {
  Table t{};
  for (int i = 0; i < 256; i++) t[i] = static_cast<uint8_t>(i >= 'A' && i <= 'Z' ? i + 32 : i);
  return t;
}
constexpr Table MakeUpper() {
  Table t{};
  for (int i = 0; i < 256; i++) t[i] = static_cast<uint8_t>(i >= 'a' && i <= 'z' ? i - 32 : i);
  return t;
}
constexpr Table MakeHex() {
  Table t{};
  for (int i = 0; i < 256; i++) {
    if (i >= '0' && i <= '9') {
      t[i] = static_cast<uint8_t>(i - '0');
    } else if (i >= 'a' && i <= 'f') {
      t[i] = static_cast<uint8_t>(i - 'a' + 10);
    } else if (i >= 'A' && i <= 'F') {
      t[i] = static_cast<uint8_t>(i - 'A' + 10);
    } else {
      // 16 lies just outside the digit values, so a single comparison tells a digit from any other
      // byte.
      t[i] = 16;
    }
  }
  return t;
}
constexpr bool IsAlnum(int c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr Table MakeEscape(std::string_view keep) {
  Table t{};
  for (int i = 0; i < 256; i++) {
    // The keep sets hold ASCII only, so bytes from 0x80 up are marked for escaping. So is '%',
    // which means text that is already quoted gets quoted again: "%20" becomes "%2520".
    bool kept = IsAlnum(i) || keep.find(static_cast<char>(i)) != std::string_view::npos;
    t[i] = kept ? 0 : 1;
  }
  return t;
}

constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void Append2(std::string& dst, int v) {
  dst.push_back(static_cast<char>('0' + v / 10));
  dst.push_back(static_cast<char>('0' + v % 10));
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian calendar).
void CivilFromDays(int64_t z, int64_t* y, int* m, int* d) {
  // Counts in years that begin on March 1, which puts the leap day last. Day 0 becomes 719468: era
  // 4, doe 135080, yoe 369, doy 306, mp 10, hence day 1, month 1 and, with the correction for
  // January and February, year 1970.
  z += 719468;
  // Division truncates toward zero, so negative values are shifted first to round down and keep
  // doe in 0..146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2 ? 1 : 0);
}

}  // namespace

const Table LowerCaseTable = MakeLower();
const Table UpperCaseTable = MakeUpper();
const Table HexDigitValueTable = MakeHex();
const Table PathEscapeTable = MakeEscape("$&+,-./:;=@_~");
const Table ArgEscapeTable = MakeEscape("-._~");

const base::Error errEmptyInt = base::New("empty integer");
const base::Error errUnexpectedFirstChar = base::New("unexpected first char found. Expecting 0-9");
const base::Error errUnexpectedTrailingChar =
    base::New("unexpected trailing char found. Expecting 0-9");
const base::Error errTooLongInt = base::New("too long int");
const base::Error errEmptyHexNum = base::New("empty hex number");
const base::Error errTooLargeHexNum = base::New("too large hex number");
const base::Error errNegativeInt = base::New("int must be positive");

// LowerCaseTable changes 'A'..'Z' only, as LowerASCII does sixteen bytes a step.
void LowercaseBytes(char* p, size_t n) { bytescan::LowerASCII(p, n); }

void LowercaseBytes(std::string& b) { LowercaseBytes(b.data(), b.size()); }

int EncodedIntHexLen(uint64_t n) {
  int len = 1;
  while (n >= 16) {
    n >>= 4;
    len++;
  }
  return len;
}

void AppendIntHex(std::string& dst, uint64_t n) {
  // Sixteen digits hold any 64-bit value at four bits each; the do loop makes 0 come out as "0".
  char buf[16];
  int i = 16;
  do {
    buf[--i] = kLowerHex[n & 15];
    n >>= 4;
  } while (n > 0);
  dst.append(buf + i, 16 - i);
}

base::Result<int64_t> ReadHexInt(pkg::network::Reader& r) {
  int64_t n = 0;
  int i = 0;
  for (;;) {
    auto peeked = r.Peek(1);
    if (!peeked.ok()) {
      if (i > 0) return n;
      return peeked.err();
    }
    int k = HexDigitValueTable[static_cast<uint8_t>((*peeked)[0])];
    if (k == 16) {
      // A bad first byte is consumed along with the error; after at least one digit the stopping
      // byte stays for the caller.
      if (i == 0) {
        (void)r.Skip(1);
        return errEmptyHexNum;
      }
      return n;
    }
    (void)r.Skip(1);
    // Fifteen digits fill 60 bits, so n cannot turn negative. The digit that breaks the limit has
    // already been skipped.
    if (i >= maxHexIntChars) return errTooLargeHexNum;
    n = (n << 4) | k;
    i++;
  }
}

ParsedUint ParseUintBuf(std::string_view b) {
  if (b.empty()) return {-1, 0, errEmptyInt};
  int64_t v = 0;
  for (size_t i = 0; i < b.size(); i++) {
    char c = b[i];
    if (c < '0' || c > '9') {
      if (i == 0) return {-1, 0, errUnexpectedFirstChar};
      // Stopping after some digits is a success: "12ab" gives value 12 with 2 bytes consumed.
      return {v, i, {}};
    }
    int digit = c - '0';
    // Tests before multiplying, since signed overflow is undefined. With v at 922337203685477580 a
    // digit 7 still passes and reaches the maximum, while 8 lowers the bound to 922337203685477579
    // and is refused.
    if (v > (std::numeric_limits<int64_t>::max() - digit) / 10) return {-1, i, errTooLongInt};
    v = v * 10 + digit;
  }
  return {v, b.size(), {}};
}

base::Result<int64_t> ParseUint(std::string_view b) {
  ParsedUint p = ParseUintBuf(b);
  // Empty input gets past this check, as 0 bytes were consumed of 0, and then reports errEmptyInt.
  if (p.consumed != b.size()) return errUnexpectedTrailingChar;
  if (p.err) return p.err;
  return p.value;
}

base::Error AppendUint(std::string& dst, int64_t n) {
  if (n < 0) return errNegativeInt;
  if (n < 10) {  // the most common lengths of small replies
    dst.push_back(static_cast<char>('0' + n));
    return {};
  }
  char buf[20];
  int i = 20;
  do {
    buf[--i] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  dst.append(buf + i, 20 - i);
  return {};
}

void AppendHTTPDate(std::string& dst, const base::Time& t) {
  int64_t unix = t.Unix();
  // Rounds down for times before 1970: -1 gives day -1 and second 86399, which is 23:59:59 on
  // December 31, 1969.
  int64_t days = unix >= 0 ? unix / 86400 : -((-unix + 86399) / 86400);
  int64_t secs = unix - days * 86400;
  int64_t year;
  int month, day;
  CivilFromDays(days, &year, &month, &day);
  int weekday = static_cast<int>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  dst.append(kDays[weekday]);
  dst.append(", ");
  Append2(dst, day);
  dst.push_back(' ');
  dst.append(kMonths[month - 1]);
  dst.push_back(' ');
  if (year >= 0 && year <= 9999) {
    Append2(dst, static_cast<int>(year / 100));
    Append2(dst, static_cast<int>(year % 100));
  } else {
    (void)AppendUint(dst, year < 0 ? -year : year);
  }
  dst.push_back(' ');
  Append2(dst, static_cast<int>(secs / 3600));
  dst.push_back(':');
  Append2(dst, static_cast<int>(secs / 60 % 60));
  dst.push_back(':');
  Append2(dst, static_cast<int>(secs % 60));
  dst.append(" GMT");
}

base::Result<base::Time> ParseHTTPDate(std::string_view b) { return base::Parse(base::RFC1123, b); }

void AppendQuotedPath(std::string& dst, std::string_view src) {
  if (src == "*") {
    dst.push_back('*');
    return;
  }
  for (char ch : src) {
    // Without the cast a byte from 0x80 up could be a negative char and index outside the table.
    uint8_t c = static_cast<uint8_t>(ch);
    if (PathEscapeTable[c] != 0) {
      dst.push_back('%');
      dst.push_back(kUpperHex[c >> 4]);
      dst.push_back(kUpperHex[c & 15]);
    } else {
      dst.push_back(ch);
    }
  }
}

void AppendQuotedArg(std::string& dst, std::string_view src) {
  for (char ch : src) {
    uint8_t c = static_cast<uint8_t>(ch);
    // Must come before the table test, which would turn a space into %20. A literal '+' is
    // escaped, so "a b+c" becomes "a+b%2Bc" and the two stay distinct.
    if (c == ' ') {
      dst.push_back('+');
    } else if (ArgEscapeTable[c] != 0) {
      dst.push_back('%');
      dst.push_back(kUpperHex[c >> 4]);
      dst.push_back(kUpperHex[c & 15]);
    } else {
      dst.push_back(ch);
    }
  }
}

}  // namespace tamber::internal::bytesconv
