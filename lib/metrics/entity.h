// One legacy metric point (metricEntity) and its wire record: a MessagePack array of six str16
// elements ("emit", type, metric name, value text, tag text, timestamp text). Plain values and
// pure functions; a cachedTags is immutable once built and shared between threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/metrics/value.h"
#include "lib/metrics_core/tag.h"

namespace metrics {

using T = metrics_core::T;

using metricsType = int64_t;
inline constexpr metricsType metricsTypeCounter = 0;
inline constexpr metricsType metricsTypeTimer = 1;
inline constexpr metricsType metricsTypeStore = 2;
inline constexpr metricsType metricsTypeTsStore = 3;
inline constexpr metricsType metricsTypeRateCounter = 4;
inline constexpr metricsType metricsTypeMeter = 5;

// The wire name of a type code; "unknown" outside the table.
std::string_view typeString(metricsType mt);
// Counter, rate_counter and meter are summed before sending; the other codes are not.
inline bool isCounterType(metricsType mt) {
  return mt == metricsTypeCounter || mt == metricsTypeRateCounter || mt == metricsTypeMeter;
}

// The complete tag text of a record (caller tags, then global tags). Never changed once built,
// so its identity stands for its text.
struct cachedTags {
  std::string tb;
  std::string_view Bytes() const { return tb; }
};
using cachedTagsRef = std::shared_ptr<const cachedTags>;

// Identity of a series: type, prefix, name and the identity of the tag text.
struct metricEntityKey {
  metricsType mt = 0;
  std::string prefix;
  std::string name;
  const cachedTags* tagsRef = nullptr;
  friend bool operator==(const metricEntityKey&, const metricEntityKey&) = default;
};

struct metricEntity {
  metricsType mt = 0;
  std::string prefix;
  std::string name;
  double v = 0;
  int64_t ts = 0;  // Unix seconds of a timestamped store; 0 or less: none
  cachedTagsRef tagsRef;

  bool IsCounter() const { return isCounterType(mt); }
  metricEntityKey Key() const { return {mt, prefix, name, tagsRef.get()}; }
  std::string_view tagBytes() const { return tagsRef ? tagsRef->Bytes() : std::string_view(); }
  // Exact byte size of the encoded record.
  size_t MarshalSize() const;
  // A bound on MarshalSize found without formatting the value.
  size_t sizeBound() const;
  // Appends the record to buf.
  void AppendTo(std::string& buf) const;
  // Writes the record at p, which has room for MarshalSize() bytes; returns its end.
  char* encode(char* p) const;
  // Encodes into buf from its start; buf must be exactly MarshalSize() bytes long.
  void MarshalTo(std::string& buf) const;
};

inline constexpr size_t msgpackArrayHeaderSize = 3;

// Writes a batch datagram at out (room bytes): the array header, then as many of the n
// records at first as keep the datagram below limit bytes (limit <= room), in one pass.
// k is the count taken: 0 when the first record alone reaches the limit.
struct bunch {
  size_t k = 0;
  char* end = nullptr;
};
bunch encodeBunch(char* out, size_t room, const metricEntity* first, size_t n, size_t limit);
inline constexpr size_t msgpackStringHeaderSize = 3;

void msgpackAppendArrayHeader(std::string& buf, uint16_t n);
void msgpackAppendStringHeader(std::string& buf, uint16_t n);
void msgpackAppendString(std::string& buf, std::string_view s);
inline size_t msgpackStringSize(std::string_view s) { return s.size() + msgpackStringHeaderSize; }

// Integer text of n (never the most negative value) and its length.
void appendInt64(std::string& buf, int64_t n);
size_t int64StrSize(int64_t n);
// Value text: integer part and up to five decimals cut toward zero; NaN and infinities give
// "0"; magnitudes of 2^63 and more give their integer part in plain decimal.
void appendFloat64(std::string& buf, double f);
size_t floatStrSize(double f);
// Room formatFloat64 needs at the most, and the value text written at out; returns its length.
inline constexpr size_t maxFloatText = 400;
size_t formatFloat64(double f, char* out);

T Tag(std::string name, std::string value);
// Ascending by name, then by value, byte by byte.
void sortTags(std::vector<T>& tags);
// A null map is an empty one.
std::vector<T> Map2Tags(const std::map<std::string, std::string>& m);

// Appends the tag text of tags ("name=value" joined by "|", a leading "|" when buf is not
// empty); tags failing isValidTag are skipped. Buf needs append(const char*, size_t),
// push_back(char) and empty().
template <class Buf>
void appendTags(Buf& buf, const std::vector<T>& tags) {
  bool sep = !buf.empty();
  for (const T& t : tags) {
    if (!isValidTag(t.Name, t.Value)) continue;
    if (sep) buf.push_back('|');
    buf.append(t.Name.data(), t.Name.size());
    buf.push_back('=');
    buf.append(t.Value.data(), t.Value.size());
    sep = true;
  }
}

}  // namespace metrics
