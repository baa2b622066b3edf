// The codec's primitives: little-endian encoders that append to a byte buffer, fill-back writers
// that patch bytes already written, FNV-1a hashes of names and tags, decoders of strings and
// string lists, time conversions, and the checks of metric names and tag values (a table path
// and an SSSE3 path that give the same answers). Stateless; call from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/base/time.h"
#include "lib/metrics_codec/types.h"

namespace metrics_codec {

inline constexpr size_t maxTagLen = 255;
inline constexpr size_t simdBranchLenThreshold = 16;
inline constexpr uint32_t offset32 = 2166136261u;
inline constexpr uint32_t prime32 = 16777619u;
inline constexpr int maxASCII = 127;
inline constexpr uint8_t validFlag = 1;

// --- encoders: append one value to buf ---
void EncodeInt8(Bytes& buf, int8_t v);
void EncodeInt32(Bytes& buf, int32_t v);
void EncodeInt64(Bytes& buf, int64_t v);
void EncodeUInt64(Bytes& buf, uint64_t v);
// int32 length and the bytes; a text over 255 bytes is logged and cut to its first 255 bytes.
void EncodeStr(Bytes& buf, std::string_view s);
void EncodeStrArray(Bytes& buf, std::span<const std::string> list);
void EncodeInt32Array(Bytes& buf, std::span<const int32_t> list);
// int32 8, then the binary64 bit pattern (12 bytes).
void EncodeDoubleV3(Bytes& buf, double v);
void EncodeFloatArrayV3(Bytes& buf, std::span<const double> list);

// --- fill-back writers: the range lies inside buf (callers patch what they appended) ---
void FillBackInt8(Bytes& buf, size_t offset, int8_t v);
void FillBackInt32(Bytes& buf, size_t offset, int32_t v);
void FillBackInt64(Bytes& buf, size_t offset, int64_t v);

// --- hashes (FNV-1a 32) ---
// 0 for an empty list; otherwise over the bytes of all texts in order.
uint32_t Fnv32a(std::span<const std::string_view> texts);
// 0 for an empty list; otherwise ComputeHashcode from the offset basis.
uint32_t Fnv32aTags(const Tags& tags);
// Continues from state over each tag's key and then value.
uint32_t ComputeHashcode(uint32_t state, const Tags& tags);

// --- decoders: never read beyond data ---
// The little-endian value of the first 4 bytes (the caller guarantees them).
uint32_t DecodeUint32(const uint8_t* data);
// The string form at offset; `consumed` is 4 plus its length.
base::Error DecodeStr(std::span<const uint8_t> data, size_t offset, std::string* out,
                      size_t* consumed);
// The string-array form at offset; the first element error is returned, with no partial list.
base::Error DecodeStrArray(std::span<const uint8_t> data, size_t offset,
                           std::vector<std::string>* out, size_t* consumed);
// Pairs key, value, key, value ... into tags; an odd count is an error.
base::Result<Tags> BuildTsFromStrArray(const std::vector<std::string>& list);

// Encoded sizes, not counting the cut of texts over 255 bytes.
size_t SizeOfVStr(std::string_view s);
size_t SizeOfVStrs(std::span<const std::string> list);

// Whole milliseconds since the Unix epoch (truncated towards zero), and back.
int64_t TimeUnixMilli(base::Time t);
base::Time TimeFromUnixMilli(int64_t ms);

// --- validation ---
// 1 to 255 bytes, each an ASCII letter, digit or one of _ - . % : /
bool IsValidName(std::string_view s);
bool IsValidString(std::string_view s);
// 1 to 255 bytes of letters, digits and the value punctuation, not beginning or ending with a
// blank.
bool IsValidTagValue(std::string_view s);

// The two check paths, for tests and benchmarks of their agreement.
enum class CharSet { Name, Value };
bool validateStringTable(CharSet set, std::string_view s);
bool validateStringSIMD(CharSet set, std::string_view s);  // requires supportSIMD()
bool supportSIMD();

// Appends the merge key of a metric (name bytes, type, each field's name string and value type)
// and returns a view of the bytes appended, valid while buf is not changed.
std::string_view generateKey(Bytes& buf, std::string_view name, MType type,
                             std::span<const Field> fields);

}  // namespace metrics_codec
