// Version 3 of the flat metrics message: one timestamp in whole seconds, the account and the
// project as header strings, no series count, metric blocks without a time and records without
// field indices, and multi-field measurements held to their field count. A message is used by
// one thread at a time; NewFlatMessage and its pool may be used from any.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/metrics_codec/flat_message_common.h"

namespace metrics_codec::v3 {

inline constexpr int8_t version = 3;
inline constexpr size_t bodyHeaderSize = 13;
inline constexpr size_t timestampOffset = 22;
inline constexpr size_t flagOffset = 30;
inline constexpr size_t metricCountOffset = 25;

class BodyHeader {
 public:
  void Encode(Bytes& buf);
  void FillBack(Bytes& buf, int32_t bodyOffset, int32_t bodyLen, int32_t metricCount) const;
  void Reset() { offset_ = 0; }

 private:
  size_t offset_ = 0;
};

class MessageHeader {
 public:
  MessageHeader() { Reset(); }
  int Size() const;  // 54 plus the lengths of the four texts
  void Encode(Bytes& buf);
  void Reset();
  // Copies everything but the body header.
  void Clone(const MessageHeader& src);
  int32_t GetFlags() const { return flags_; }
  void SetFlags(int32_t flags) { flags_ = flags; }
  BodyHeader& Body() { return body_; }

  int64_t Timestamp = 0;
  std::string Tenant;
  std::string Account;
  std::string Project;
  std::string SdkVersion;

 private:
  BodyHeader body_;
  int32_t flags_ = 3;
};

MessageHeader NewMessageHeader();

class FlatMessage;
using MessageOption = OptionOf<FlatMessage>;
struct Recycler {
  void operator()(FlatMessage* m) const;
};
using FlatMessagePtr = std::unique_ptr<FlatMessage, Recycler>;

class FlatMessage final : public FlatMessageCommon {
 public:
  FlatMessage() : FlatMessageCommon(false) {}

  base::Error AppendMeasurement(int32_t hash, std::span<const uint8_t> tags,
                                std::span<const int32_t> fieldIndices,
                                std::span<const double> values) override;
  base::Time GetClientTimestamp() const override { return base::Time(); }
  base::Time GetGatewayTimestamp() const override { return base::Time(); }
  std::string GetProject() const override { return header_.Project; }
  base::Time GetTimestamp() const override { return base::Time::Unix(timestamp_, 0); }
  base::Error SetClientTimestamp(base::Time) override { return nullptr; }
  base::Error SetGatewayTimestamp(base::Time) override { return nullptr; }
  base::Error SetProperties(std::span<const std::string> properties) override;
  base::Error SetTenant(std::string_view tenant) override;
  base::Error SetTimestamp(base::Time t) override;

  const MessageHeader& GetMessageHeader() const { return header_; }
  void SetMessageHeader(const MessageHeader& mh);

 private:
  int headerSize() const override { return header_.Size(); }
  void resetHeader() override { header_.Reset(); }
  base::Error encodeHeader(Bytes& header, int32_t bodyLen, int32_t metrics,
                           int32_t series) override;
  void clearTimestamps() override { timestamp_ = 0; }
  base::Error checkRawValueCount(size_t values) const override;

  int64_t timestamp_ = 0;
  MessageHeader header_;
};

FlatMessagePtr NewFlatMessage(std::vector<MessageOption> options = {});
MessageOption SetSkipCheck();
MessageOption WithProperties(std::vector<std::string> properties);
MessageOption WithMergeSeries();

}  // namespace metrics_codec::v3
