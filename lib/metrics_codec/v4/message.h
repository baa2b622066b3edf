// Version 4 of the flat metrics message: a header (magic, version, body position and length,
// client and gateway timestamps, flags, counts, tenant, header tags, SDK version) followed by
// metric blocks, written by the plain body in call order or by the series-merging body. A
// message is used by one thread at a time; NewFlatMessage and its pool may be used from any.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/result.h"
#include "lib/metrics_codec/flat_message_common.h"

namespace metrics_codec::v4 {

inline constexpr int8_t version = 4;
inline constexpr size_t bodyHeaderSize = 13;
inline constexpr size_t comperssAlgOffset = 8;
inline constexpr size_t compressAlgLenOffset = 9;
inline constexpr size_t clientTimestampOffset = 22;
inline constexpr size_t gatewayTimestampOffset = 30;
inline constexpr size_t flagOffset = 38;
inline constexpr size_t metricCountOffset = 33;
inline constexpr size_t seriesCountOffset = 37;

// The body's position and length, encoded as placeholders and filled back at encoding.
class BodyHeader {
 public:
  // Remembers where it starts in buf and appends 13 zero-valued bytes' worth of fields.
  void Encode(Bytes& buf);
  void FillBack(Bytes& buf, int32_t bodyOffset, int32_t bodyLen, int32_t metricCount,
                int32_t seriesCount) const;
  void Reset() { offset_ = 0; }

 private:
  size_t offset_ = 0;
};

class MessageHeader {
 public:
  MessageHeader() { Reset(); }
  // The encoded length, every string counted at its full length.
  int Size() const;
  void Encode(Bytes& buf);
  void Reset();
  int32_t GetFlags() const { return flags_; }
  void SetFlags(int32_t flags) { flags_ = flags; }
  BodyHeader& Body() { return body_; }

  int64_t ClientTimestamp = 0;
  int64_t GatewayTimestamp = 0;
  std::string Tenant;
  std::vector<std::string> Tags;  // key, value, key, value ...
  std::string SdkVersion;

 private:
  BodyHeader body_;
  int32_t flags_ = 3;
};

MessageHeader NewMessageHeader();

class FlatMessage;
using MessageOption = OptionOf<FlatMessage>;

// Returns the message to the pool when its handle is dropped.
struct Recycler {
  void operator()(FlatMessage* m) const;
};
using FlatMessagePtr = std::unique_ptr<FlatMessage, Recycler>;

class FlatMessage final : public FlatMessageCommon {
 public:
  FlatMessage() : FlatMessageCommon(true) {}

  base::Error AppendMeasurement(int32_t hash, std::span<const uint8_t> tags,
                                std::span<const int32_t> fieldIndices,
                                std::span<const double> values) override;
  base::Time GetClientTimestamp() const override;
  base::Time GetGatewayTimestamp() const override;
  std::string GetProject() const override;
  base::Time GetTimestamp() const override;
  base::Error SetClientTimestamp(base::Time t) override;
  base::Error SetGatewayTimestamp(base::Time t) override;
  base::Error SetProperties(std::span<const std::string> properties) override;
  base::Error SetTenant(std::string_view tenant) override;
  base::Error SetTimestamp(base::Time t) override;

  const MessageHeader& GetMessageHeader() const { return header_; }
  // Makes mh the header and adds its flags to the message's.
  void SetMessageHeader(const MessageHeader& mh);

 private:
  int headerSize() const override { return header_.Size(); }
  void resetHeader() override { header_.Reset(); }
  base::Error encodeHeader(Bytes& header, int32_t bodyLen, int32_t metrics,
                           int32_t series) override;
  void clearTimestamps() override { clientTimestamp_ = gatewayTimestamp_ = 0; }
  base::Error checkRawValueCount(size_t) const override { return nullptr; }

  int64_t clientTimestamp_ = 0;
  int64_t gatewayTimestamp_ = 0;
  MessageHeader header_;
};

// A message from the pool, reset, with the options applied in order (a failing option is
// logged and the others still run); flag 4 is added when both dc and host are known, and a
// series-merging body is attached when WithMergeSeries was given.
FlatMessagePtr NewFlatMessage(std::vector<MessageOption> options = {});

MessageOption SetSkipCheck();
MessageOption WithProperties(std::vector<std::string> properties);
MessageOption WithMergeSeries();

// One string array at offset, paired into tags; `readLength` is the bytes it occupies.
base::Error DecodeMetricMeasurementTs(std::span<const uint8_t> data, size_t offset,
                                      metrics_codec::Tags* tags, size_t* readLength);

}  // namespace metrics_codec::v4
