/*
 * Turns metric points into MessagePack records and packs several records into one datagram. Sizing
 * and writing are separate passes: AppendTo grows the buffer by MarshalSize and encode then fills
 * it through raw pointers without bounds checks. The size functions must therefore agree byte for
 * byte with the writers, which is why floatStrSize and formatFloat64 share fractionOf and
 * formatHuge. encodeBunch avoids most of the sizing work by using sizeBound while there is ample
 * room.
 */
#include "lib/metrics/entity.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace metrics {

namespace {

// 2^63 is exact as a double. Products at or above it don't fit int64_t, and casting them would be
// undefined.
constexpr double two63 = 9223372036854775808.0;
constexpr int64_t fractionScale = 100000;

size_t digitCount(uint64_t n) {
  size_t d = 1;
  while (n >= 10) {
    n /= 10;
    d++;
  }
  return d;
}

// Writes the digits of n at p; returns their end.
char* writeUint(char* p, uint64_t n) {
  char tmp[32];
  size_t i = sizeof(tmp);
  // The do-while writes one digit even for 0, matching digitCount(0) == 1.
  do {
    tmp[--i] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  std::memcpy(p, tmp + i, sizeof(tmp) - i);
  return p + (sizeof(tmp) - i);
}

void appendUint(std::string& buf, uint64_t n) {
  char tmp[32];
  buf.append(tmp, static_cast<size_t>(writeUint(tmp, n) - tmp));
}

// Marker byte, then n in big-endian order: an 11-byte string gives da 00 0b.
char* writeHeader(char* p, unsigned char marker, size_t n) {
  p[0] = static_cast<char>(marker);
  p[1] = static_cast<char>((n >> 8) & 0xff);
  p[2] = static_cast<char>(n & 0xff);
  return p + 3;
}

char* writeString(char* p, std::string_view s) {
  p = writeHeader(p, 0xda, s.size());
  if (!s.empty()) std::memcpy(p, s.data(), s.size());  // an empty view may have no storage
  return p + s.size();
}

// The integer part of a finite magnitude of 2^63 or more, in plain decimal.
size_t formatHuge(double mag, char (&out)[maxFloatText]) {
  // The largest finite double has 309 integer digits, so the text and its terminator fit in
  // maxFloatText.
  int n = std::snprintf(out, sizeof(out), "%.0f", std::trunc(mag));
  return n > 0 ? static_cast<size_t>(n) : 0;
}

struct fraction {
  int64_t digits = 0;  // the decimals without trailing zeros; 0: no fraction
  size_t width = 0;    // decimals written, leading zeros included
};

// Scales by 100000 and keeps the remainder, so further decimals are cut, not rounded. For 0.05 the
// product is 5000; dropping three zeros leaves digits 5 and width 2, which formatFloat64 writes as
// ".05".
fraction fractionOf(double mag) {
  double product = mag * static_cast<double>(fractionScale);
  // From about 9.2e13 upward the product no longer fits int64_t, and the value is written without
  // decimals.
  if (product >= two63) return {};
  int64_t d = static_cast<int64_t>(product);
  if (d == 0) return {};
  d %= fractionScale;
  // Zero must leave here, since the loop below would never end on it.
  if (d == 0) return {};
  size_t width = 5;
  while (d % 10 == 0) {
    d /= 10;
    width--;
  }
  return {d, width};
}

size_t elementSize(size_t n) { return msgpackStringHeaderSize + n; }

}  // namespace

std::string_view typeString(metricsType mt) {
  switch (mt) {
    case metricsTypeCounter: return "counter";
    case metricsTypeTimer: return "timer";
    case metricsTypeStore: return "store";
    case metricsTypeTsStore: return "ts_store";
    case metricsTypeRateCounter: return "rate_counter";
    case metricsTypeMeter: return "meter";
    default: return "unknown";
  }
}

void msgpackAppendArrayHeader(std::string& buf, uint16_t n) {
  buf.push_back(static_cast<char>(0xdc));
  buf.push_back(static_cast<char>(n >> 8));
  buf.push_back(static_cast<char>(n & 0xff));
}

void msgpackAppendStringHeader(std::string& buf, uint16_t n) {
  buf.push_back(static_cast<char>(0xda));
  buf.push_back(static_cast<char>(n >> 8));
  buf.push_back(static_cast<char>(n & 0xff));
}

void msgpackAppendString(std::string& buf, std::string_view s) {
  msgpackAppendStringHeader(buf, static_cast<uint16_t>(s.size()));
  buf.append(s);
}

void appendInt64(std::string& buf, int64_t n) {
  if (n < 0) {
    buf.push_back('-');
    appendUint(buf, static_cast<uint64_t>(-n));
    return;
  }
  appendUint(buf, static_cast<uint64_t>(n));
}

size_t int64StrSize(int64_t n) {
  if (n < 0) return 1 + digitCount(static_cast<uint64_t>(-n));
  return digitCount(static_cast<uint64_t>(n));
}

size_t formatFloat64(double f, char* out) {
  char* p = out;
  if (std::isnan(f) || std::isinf(f)) {
    *p = '0';
    return 1;
  }
  double mag = std::fabs(f);
  // The sign comes from the input, not from the digits left after cutting, so -0.000001 becomes
  // "-0". floatStrSize counts it by the same test.
  if (f < 0) *p++ = '-';
  if (mag >= two63) {
    char tmp[maxFloatText];
    size_t n = formatHuge(mag, tmp);
    std::memcpy(p, tmp, n);
    return static_cast<size_t>(p - out) + n;
  }
  p = writeUint(p, static_cast<uint64_t>(mag));
  fraction fr = fractionOf(mag);
  if (fr.digits == 0) return static_cast<size_t>(p - out);
  *p++ = '.';
  // Restores the leading zeros that the integer digits can't hold: 0.00001 has digits 1 and width
  // 5, so four zeros come first.
  size_t zeros = fr.width - digitCount(static_cast<uint64_t>(fr.digits));
  std::memset(p, '0', zeros);
  p = writeUint(p + zeros, static_cast<uint64_t>(fr.digits));
  return static_cast<size_t>(p - out);
}

void appendFloat64(std::string& buf, double f) {
  char tmp[maxFloatText];
  buf.append(tmp, formatFloat64(f, tmp));
}

size_t floatStrSize(double f) {
  if (std::isnan(f) || std::isinf(f)) return 1;
  double mag = std::fabs(f);
  size_t n = f < 0 ? 1 : 0;
  if (mag >= two63) {
    char tmp[maxFloatText];
    return n + formatHuge(mag, tmp);
  }
  n += digitCount(static_cast<uint64_t>(mag));
  fraction fr = fractionOf(mag);
  if (fr.digits != 0) n += 1 + fr.width;
  return n;
}

size_t metricEntity::MarshalSize() const {
  size_t nameLen = prefix.empty() ? name.size() : prefix.size() + 1 + name.size();
  // The terms follow the element order in encode; a change to either must be made in both, or
  // encode writes a different length than was reserved.
  return msgpackArrayHeaderSize + elementSize(4) + elementSize(typeString(mt).size()) +
         elementSize(nameLen) + elementSize(floatStrSize(v)) + elementSize(tagBytes().size()) +
         elementSize(ts > 0 ? int64StrSize(ts) : 0);
}

size_t metricEntity::sizeBound() const {
  // An integer part below 2^63 has at most 19 digits; sign, point and five decimals add 7.
  size_t value = std::fabs(v) < two63 || std::isnan(v) ? 26 : floatStrSize(v);
  // The joining dot is counted even without a prefix, and the closing 20 covers a timestamp of up
  // to 19 digits. The counter svc.req with value 1 and tags a=b is bounded by 88 bytes but encodes
  // to 43.
  size_t nameLen = prefix.size() + 1 + name.size();
  return msgpackArrayHeaderSize + 6 * msgpackStringHeaderSize + 4 + typeString(mt).size() + nameLen +
         value + tagBytes().size() + 20;
}

void metricEntity::AppendTo(std::string& buf) const {
  size_t at = buf.size();
  buf.resize(at + MarshalSize());
  // data() is read after the resize, which may have moved the storage.
  encode(buf.data() + at);
}

char* metricEntity::encode(char* p) const {
  p = writeHeader(p, 0xdc, 6);
  p = writeString(p, "emit");
  p = writeString(p, typeString(mt));
  if (!prefix.empty()) {
    p = writeHeader(p, 0xda, prefix.size() + 1 + name.size());
    std::memcpy(p, prefix.data(), prefix.size());
    p += prefix.size();
    *p++ = '.';
    std::memcpy(p, name.data(), name.size());
    p += name.size();
  } else {
    p = writeString(p, name);
  }
  char value[maxFloatText];
  p = writeString(p, std::string_view(value, formatFloat64(v, value)));
  p = writeString(p, tagBytes());
  if (ts > 0) {
    char digits[32];
    return writeString(p, std::string_view(digits, static_cast<size_t>(writeUint(digits, static_cast<uint64_t>(ts)) - digits)));
  }
  // The element is written empty instead of left out, because the array header promises six.
  return writeHeader(p, 0xda, 0);
}

// The header's three bytes are reserved first and filled in last, when the count is known. With
// 43-byte records and a limit of 100, two give 3 + 86 = 89 bytes and a third would reach 132, so k
// is 2.
bunch encodeBunch(char* out, size_t room, const metricEntity* first, size_t n, size_t limit) {
  char* p = out + msgpackArrayHeaderSize;
  size_t k = 0;
  // The array header holds the count in two bytes, hence the cap at 0xffff.
  for (; k < n && k < 0xffff; k++) {
    const metricEntity& e = first[k];
    size_t used = static_cast<size_t>(p - out);
    if (used + e.sizeBound() <= room) {
      char* q = e.encode(p);
      // The bound only proves that the write fits in room; the limit is checked on the real end.
      // Leaving p unmoved drops the record.
      if (static_cast<size_t>(q - out) >= limit) break;  // written past the end: taken back
      p = q;
      continue;
    }
    // Near the end of room the bound may be too pessimistic, so the exact size decides before
    // anything is written. As limit <= room, an accepted record fits.
    if (used + e.MarshalSize() >= limit) break;
    p = e.encode(p);
  }
  writeHeader(out, 0xdc, k);
  return {k, p};
}

void metricEntity::MarshalTo(std::string& buf) const {
  // The expected size has to be read before clear() sets it to zero. The comparison comes after
  // encoding, so buf already holds the whole record when this throws.
  size_t want = buf.size();
  buf.clear();
  AppendTo(buf);
  if (buf.size() != want) throw std::logic_error("buf size err");
}

T Tag(std::string name, std::string value) { return T{std::move(name), std::move(value)}; }

void sortTags(std::vector<T>& tags) {
  std::sort(tags.begin(), tags.end(), [](const T& a, const T& b) {
    if (a.Name != b.Name) return a.Name < b.Name;
    return a.Value < b.Value;
  });
}

std::vector<T> Map2Tags(const std::map<std::string, std::string>& m) {
  std::vector<T> out;
  out.reserve(m.size());
  for (const auto& [k, v] : m) out.push_back(Tag(k, v));
  sortTags(out);
  return out;
}

}  // namespace metrics
