// The codec's shared types: byte buffers, metric types and fields, series tags, and the Message
// interface that both message versions implement. Plain value types.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace metrics_codec {

// A growable byte buffer; encoders append to its end.
using Bytes = std::vector<uint8_t>;
// The encoded tags of one series, or the bytes of a message header or body.
using FlatStructure = Bytes;

// The metric type code, one byte in every metric header.
enum class MType : int8_t {
  UnknownType = 0,
  StoreType = 1,
  RateCounterType = 2,
  CounterType = 3,
  MeterType = 4,
  TimerType = 5,
  HistogramType = 6,
  MultiFieldsType = 7,
  DeltaCounterType = 8,
};

inline constexpr int TIMER_FIELD_COUNT = 10;
inline constexpr int DELTA_COUNTER_FIELD_COUNT = 3;

// Compression codes of the compress-mode byte; the encoder never compresses and writes 0.
enum class CompressType : int8_t { Zlib = 1, Zstd = 2, Gzip = 3, Lz4 = 4, Snappy = 5, None = -1 };

// One field of a metric header: its name and the caller's value-type byte.
struct Field {
  std::string Name;
  int8_t VType = 0;
};

// One tag of a series.
struct Tag {
  std::string Key;
  std::string Value;
  friend bool operator==(const Tag&, const Tag&) = default;
};
using Tags = std::vector<Tag>;

inline constexpr int64_t MagicCode = 7882834757525140274;  // "2scirtem" little-endian
inline constexpr int8_t codecV4Code = 4;
inline constexpr int8_t codecV3Code = 3;
inline constexpr size_t CodecVersionOffset = 8;
inline constexpr int64_t MessageSizeLimit = 163840;
inline constexpr size_t MaxFieldCount = 1024;
inline constexpr size_t DefaultHeaderCapacity = 64;
inline constexpr size_t DefaultBodyCapacity = 256;

}  // namespace metrics_codec
