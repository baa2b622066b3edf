/*
 * Turns values into little-endian bytes appended to a caller's buffer, reads strings back out of
 * such bytes, and checks names and tag values against two character sets. The array encoders are
 * built from the scalar ones, so the cut made by EncodeStr also applies inside lists. Decoders
 * test the remaining length before each read and report how many bytes they used, which lets
 * DecodeStrArray step from element to element. Validation runs through ValidateSet, which picks a
 * table loop or the SSSE3 path; both use tables built at compile time from the same white lists.
 */
#include "lib/metrics_codec/codec.h"

#include <immintrin.h>

#include <array>
#include <cstring>
#include <limits>

#include "lib/base/fmt.h"
#include "lib/base/stdlog.h"
#include "lib/metrics_codec/errors.h"

namespace metrics_codec {
namespace {

// Lists punctuation only: MakeTables adds the letters and digits to each set.
constexpr std::string_view whiteListNameChars = "_-.%:/";
constexpr std::string_view whiteListValueChars = " !#$%&'+-./:;=?@[\\]^_`~";
constexpr std::string_view specialChars = " ";

// Counts are written as int32, so the array encoders drop any elements beyond this number without
// an error.
constexpr size_t kMaxArrayCount = std::numeric_limits<int32_t>::max();

// A character set as a 128-entry table and as the 16-byte bitmap of the vector check.
struct CharTables {
  std::array<uint8_t, 128> lut{};
  // Indexed by the low nibble of a character, with one bit per high nibble. The alignment is
  // required by the aligned load in ValidateBlocksSSSE3.
  alignas(16) std::array<uint8_t, 16> lubt{};
};

constexpr bool IsAlnum(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

constexpr CharTables MakeTables(std::string_view whiteList) {
  CharTables t;
  for (int c = 0; c <= maxASCII; ++c) {
    if (!IsAlnum(c) && whiteList.find(static_cast<char>(c)) == std::string_view::npos) continue;
    t.lut[c] = validFlag;
    // 'a' is 0x61, so it sets bit 6 (value 64) of entry 1. Codes stop at 127, so the high nibble
    // is at most 7 and its bit fits in a byte.
    t.lubt[c & 15] = static_cast<uint8_t>(t.lubt[c & 15] | (1u << (c >> 4)));
  }
  return t;
}

constexpr CharTables kName = MakeTables(whiteListNameChars);
constexpr CharTables kValue = MakeTables(whiteListValueChars);
// Maps a high nibble to its bit. The upper half must stay nonzero: a byte of 128 or more gets a
// zero bitmap entry, which then differs from its bit and fails the comparison.
alignas(16) constexpr std::array<uint8_t, 16> smTable = {1, 2, 4, 8, 16, 32, 64, 128,
                                                         1, 2, 4, 8, 16, 32, 64, 128};

const CharTables& TablesOf(CharSet set) { return set == CharSet::Name ? kName : kValue; }

template <class T>
void AppendLE(Bytes& buf, T v) {
  // Shifting the unsigned form gives the same bytes for negative values and on any host byte
  // order.
  auto u = static_cast<std::make_unsigned_t<T>>(v);
  for (size_t i = 0; i < sizeof(T); ++i) buf.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

// Overwrites without growing the buffer or checking the range: offset + sizeof(T) must not exceed
// buf.size().
template <class T>
void PatchLE(Bytes& buf, size_t offset, T v) {
  auto u = static_cast<std::make_unsigned_t<T>>(v);
  for (size_t i = 0; i < sizeof(T); ++i) buf[offset + i] = static_cast<uint8_t>(u >> (8 * i));
}

uint32_t FnvUpdate(uint32_t h, std::string_view s) {
  // The unsigned type matters: a sign-extended byte above 127 would change the upper bits of the
  // hash.
  for (unsigned char c : s) {
    h ^= c;
    h *= prime32;
  }
  return h;
}

// The bytes from start to end, clipped to the data.
std::string_view SafeGetBytes(std::span<const uint8_t> data, int64_t start, int64_t end) {
  if (start < 0) start = 0;
  if (end > static_cast<int64_t>(data.size())) end = static_cast<int64_t>(data.size());
  // After the clipping, start can still lie past end when the range begins beyond the data; the
  // result is then empty.
  if (start > end) start = end;
  return {reinterpret_cast<const char*>(data.data()) + start, static_cast<size_t>(end - start)};
}

// Looks at whole 16-byte blocks only and ignores a remainder, which the caller must check. The
// target attribute lets it use SSSE3 in a build for older processors, so it may run only where
// supportSIMD() is true.
__attribute__((target("ssse3"))) bool ValidateBlocksSSSE3(const uint8_t* lubt, const uint8_t* p,
                                                          size_t n) {
  const __m128i bitmap = _mm_load_si128(reinterpret_cast<const __m128i*>(lubt));
  const __m128i sm = _mm_load_si128(reinterpret_cast<const __m128i*>(smTable.data()));
  const __m128i nibble = _mm_set1_epi8(0x0F);
  for (; n >= 16; n -= 16, p += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i entry = _mm_shuffle_epi8(bitmap, x);  // by low nibble; 0 for a byte of 128 or more
    // The shift works on 16-bit lanes and drags bits in from the neighbouring byte; the mask
    // removes them and leaves each byte's high nibble.
    __m128i bit = _mm_shuffle_epi8(sm, _mm_and_si128(_mm_srli_epi16(x, 4), nibble));
    __m128i ok = _mm_cmpeq_epi8(_mm_and_si128(entry, bit), bit);
    if (_mm_movemask_epi8(ok) != 0xFFFF) return false;
  }
  return true;
}

bool SupportSIMDOnce() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
}

bool ValidateSet(CharSet set, std::string_view s) {
  // Both checkers accept an empty text, so emptiness has to be refused here.
  if (s.empty() || s.size() > maxTagLen) return false;
  if (s.size() < simdBranchLenThreshold || !supportSIMD()) return validateStringTable(set, s);
  return validateStringSIMD(set, s);
}

}  // namespace

void EncodeInt8(Bytes& buf, int8_t v) { buf.push_back(static_cast<uint8_t>(v)); }
void EncodeInt32(Bytes& buf, int32_t v) { AppendLE(buf, v); }
void EncodeInt64(Bytes& buf, int64_t v) { AppendLE(buf, v); }
void EncodeUInt64(Bytes& buf, uint64_t v) { AppendLE(buf, v); }

void EncodeStr(Bytes& buf, std::string_view s) {
  if (s.size() > maxTagLen) {
    // The cut counts bytes, so it can split a multi-byte character. A 300-byte text becomes 4 +
    // 255 = 259 bytes, which DecodeStr accepts.
    base::StdLogf("found an invalid string, length: %d, first %d content: %s", s.size(), maxTagLen,
                  s.substr(0, maxTagLen));
    s = s.substr(0, maxTagLen);
  }
  EncodeInt32(buf, static_cast<int32_t>(s.size()));
  buf.insert(buf.end(), s.begin(), s.end());
}

void EncodeStrArray(Bytes& buf, std::span<const std::string> list) {
  size_t n = std::min(list.size(), kMaxArrayCount);
  EncodeInt32(buf, static_cast<int32_t>(n));
  for (size_t i = 0; i < n; ++i) EncodeStr(buf, list[i]);
}

void EncodeInt32Array(Bytes& buf, std::span<const int32_t> list) {
  size_t n = std::min(list.size(), kMaxArrayCount);
  EncodeInt32(buf, static_cast<int32_t>(n));
  for (size_t i = 0; i < n; ++i) EncodeInt32(buf, list[i]);
}

void EncodeDoubleV3(Bytes& buf, double v) {
  uint64_t bits;
  // Copying the bits keeps the sign of zero and NaN payloads.
  std::memcpy(&bits, &v, sizeof bits);
  EncodeInt32(buf, 8);
  EncodeUInt64(buf, bits);
}

void EncodeFloatArrayV3(Bytes& buf, std::span<const double> list) {
  size_t n = std::min(list.size(), kMaxArrayCount);
  EncodeInt32(buf, static_cast<int32_t>(n));
  for (size_t i = 0; i < n; ++i) EncodeDoubleV3(buf, list[i]);
}

void FillBackInt8(Bytes& buf, size_t offset, int8_t v) { buf[offset] = static_cast<uint8_t>(v); }
void FillBackInt32(Bytes& buf, size_t offset, int32_t v) { PatchLE(buf, offset, v); }
void FillBackInt64(Bytes& buf, size_t offset, int64_t v) { PatchLE(buf, offset, v); }

uint32_t Fnv32a(std::span<const std::string_view> texts) {
  // An empty list gives 0, while a list holding one empty text gives offset32.
  if (texts.empty()) return 0;
  uint32_t h = offset32;
  for (std::string_view s : texts) h = FnvUpdate(h, s);
  return h;
}

uint32_t Fnv32aTags(const Tags& tags) {
  if (tags.empty()) return 0;
  return ComputeHashcode(offset32, tags);
}

uint32_t ComputeHashcode(uint32_t state, const Tags& tags) {
  // No separator is hashed, so key "ab" with value "c" and key "a" with value "bc" give the same
  // hash. The order of the tags counts.
  for (const Tag& t : tags) state = FnvUpdate(FnvUpdate(state, t.Key), t.Value);
  return state;
}

uint32_t DecodeUint32(const uint8_t* data) {
  // The casts come before the shifts because a byte of 128 or more, promoted to int, would
  // overflow at << 24.
  return static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
         static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
}

base::Error DecodeStr(std::span<const uint8_t> data, size_t offset, std::string* out,
                      size_t* consumed) {
  // The offset is compared first so that the unsigned subtraction cannot wrap.
  if (offset > data.size() || data.size() - offset < 4) return ErrNoEnoughBytesForString;
  uint32_t n = DecodeUint32(data.data() + offset);
  // Tested before the remaining length, so an oversized prefix reports its surroundings even when
  // the data is short. The "after" bytes begin with the prefix itself.
  if (n > maxTagLen) {
    auto pos = static_cast<int64_t>(offset);
    return base::New(base::Sprintf(
        "string is too long: %d, pos: %d, show %d bytes around, before: %s, after: %s", n, offset,
        maxTagLen, SafeGetBytes(data, pos - static_cast<int64_t>(maxTagLen), pos),
        SafeGetBytes(data, pos, pos + static_cast<int64_t>(maxTagLen))));
  }
  if (data.size() - offset - 4 < n) return ErrNoEnoughBytesForString;
  out->assign(reinterpret_cast<const char*>(data.data()) + offset + 4, n);
  *consumed = 4 + static_cast<size_t>(n);
  return nullptr;
}

base::Error DecodeStrArray(std::span<const uint8_t> data, size_t offset,
                           std::vector<std::string>* out, size_t* consumed) {
  if (offset > data.size() || data.size() - offset < 4) return ErrTooShortForStringArray;
  uint32_t count = DecodeUint32(data.data() + offset);
  size_t pos = offset + 4;
  std::vector<std::string> list;
  // Every element takes at least 4 bytes: a declared count beyond that reserves nothing more.
  list.reserve(std::min<size_t>(count, (data.size() - pos) / 4));
  for (uint32_t i = 0; i < count; ++i) {
    std::string s;
    size_t n = 0;
    // An error returns before out and consumed are written. Each success uses at least 4 bytes, so
    // a huge count ends at the first element that does not fit.
    if (base::Error err = DecodeStr(data, pos, &s, &n)) return err;
    list.push_back(std::move(s));
    pos += n;
  }
  *out = std::move(list);
  *consumed = pos - offset;
  return nullptr;
}

base::Result<Tags> BuildTsFromStrArray(const std::vector<std::string>& list) {
  if (list.size() % 2 != 0) {
    return base::New(base::Sprintf("the count of strings is odd: %d", list.size()));
  }
  Tags tags;
  tags.reserve(list.size() / 2);
  for (size_t i = 0; i < list.size(); i += 2) tags.push_back({list[i], list[i + 1]});
  return tags;
}

size_t SizeOfVStr(std::string_view s) { return s.size() + 4; }

// For {"a", "bc"}: 4 for the count, then 5 and 6, which makes 15.
size_t SizeOfVStrs(std::span<const std::string> list) {
  size_t n = 4;
  for (const std::string& s : list) n += SizeOfVStr(s);
  return n;
}

int64_t TimeUnixMilli(base::Time t) { return t.UnixNano() / 1000000; }

// The remainder keeps the sign of ms: -1500 becomes -1 s and -500000000 ns, together -1.5 s.
base::Time TimeFromUnixMilli(int64_t ms) { return base::Time::Unix(ms / 1000, ms % 1000 * 1000000); }

bool supportSIMD() {
  // The processor is asked once; initialization of a local static is thread-safe.
  static const bool supported = SupportSIMDOnce();
  return supported;
}

bool validateStringTable(CharSet set, std::string_view s) {
  const CharTables& t = TablesOf(set);
  for (unsigned char c : s) {
    // The range test must come first, as lut has only 128 entries.
    if (c > maxASCII || t.lut[c] != validFlag) return false;
  }
  return true;
}

bool validateStringSIMD(CharSet set, std::string_view s) {
  const CharTables& t = TablesOf(set);
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  // A 20-byte text has 16 bytes checked as a block and the last 4 in the loop below.
  size_t whole = s.size() / 16 * 16;
  if (!ValidateBlocksSSSE3(t.lubt.data(), p, whole)) return false;
  for (size_t i = whole; i < s.size(); ++i) {
    uint8_t c = p[i];
    if (c > maxASCII || (t.lubt[c & 15] & (1u << (c >> 4))) == 0) return false;
  }
  return true;
}

bool IsValidName(std::string_view s) { return ValidateSet(CharSet::Name, s); }

bool IsValidString(std::string_view s) { return IsValidName(s); }

bool IsValidTagValue(std::string_view s) {
  // Repeats the test of ValidateSet because front() and back() need a non-empty text.
  if (s.empty() || s.size() > maxTagLen) return false;
  for (char c : specialChars) {
    if (s.front() == c || s.back() == c) return false;
  }
  return ValidateSet(CharSet::Value, s);
}

std::string_view generateKey(Bytes& buf, std::string_view name, MType type,
                             std::span<const Field> fields) {
  buf.insert(buf.end(), name.begin(), name.end());
  EncodeInt8(buf, static_cast<int8_t>(type));
  for (const Field& f : fields) {
    // The length prefix keeps neighbouring field names apart: "ab", "c" and "a", "bc" give
    // different keys.
    EncodeStr(buf, f.Name);
    EncodeInt8(buf, f.VType);
  }
  return {reinterpret_cast<const char*>(buf.data()), buf.size()};
}

}  // namespace metrics_codec
