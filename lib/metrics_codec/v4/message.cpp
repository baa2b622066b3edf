/*
 * Encodes the version 4 header and prepares measurements before they reach the body. Setters and
 * properties fill the message's own fields and its header; at encoding the header is written with
 * placeholders, which are then overwritten with the message's timestamps and flags and with the
 * body's length and counts. Messages come from a shared pool and go back to it when their handle
 * is dropped. The fixed offsets tie the order of writes in the header to the constants used for
 * filling back, so both must change together.
 */
#include "lib/metrics_codec/v4/message.h"

#include "lib/base/fmt.h"
#include "lib/metrics_codec/codec.h"
#include "lib/metrics_codec/errors.h"
#include "lib/metrics_codec/message_body.h"
#include "lib/metrics_codec/tags.h"

namespace metrics_codec::v4 {
namespace {

// Allocated once and never deleted, so a handle dropped while static objects are being destroyed
// still finds a live pool.
FreeList<FlatMessage>& Pool() {
  static auto* pool = new FreeList<FlatMessage>();  // used by any thread until exit
  return *pool;
}

}  // namespace

// The start is remembered because the real values are known only once the body is complete. The
// four fields take 4 + 4 + 1 + 4 = 13 bytes.
void BodyHeader::Encode(Bytes& buf) {
  offset_ = buf.size();
  EncodeInt32(buf, 0);  // Offset
  EncodeInt32(buf, 0);  // Len
  EncodeInt8(buf, 0);   // CompressMode
  EncodeInt32(buf, 0);  // CompressLen
}

// Offsets count from the start of the body header, not of the buffer. With 9 bytes of magic and
// version before it, the metric count lands at 9 + 33 = 42 and the series count at 9 + 37 = 46.
// Both lie beyond the 13 bytes written by Encode, so the whole message header must be encoded
// first.
void BodyHeader::FillBack(Bytes& buf, int32_t bodyOffset, int32_t bodyLen, int32_t metricCount,
                          int32_t seriesCount) const {
  FillBackInt32(buf, offset_ + 0, bodyOffset);
  FillBackInt32(buf, offset_ + 4, bodyLen);
  FillBackInt8(buf, offset_ + comperssAlgOffset, 0);
  // The mode is 0, so the compressed length equals the plain length.
  FillBackInt32(buf, offset_ + compressAlgLenOffset, bodyLen);
  FillBackInt32(buf, offset_ + metricCountOffset, metricCount);
  FillBackInt32(buf, offset_ + seriesCountOffset, seriesCount);
}

int MessageHeader::Size() const {
  // 50 is magic 8, version 1, body header 13, two timestamps 16, flags 4 and two counts 8. An
  // untouched header has 50 + 11 + 4 + 4 = 69 bytes.
  size_t n = 50 + SizeOfVStr(Tenant) + SizeOfVStrs(Tags) + SizeOfVStr(SdkVersion);
  return static_cast<int>(n);
}

void MessageHeader::Encode(Bytes& buf) {
  EncodeInt64(buf, MagicCode);
  EncodeInt8(buf, version);
  body_.Encode(buf);
  EncodeInt64(buf, ClientTimestamp);
  EncodeInt64(buf, GatewayTimestamp);
  EncodeInt32(buf, flags_);
  EncodeInt32(buf, 0);  // metric count, filled back
  EncodeInt32(buf, 0);  // series count, filled back
  EncodeStr(buf, Tenant);
  EncodeStrArray(buf, Tags);
  EncodeStr(buf, SdkVersion);
}

void MessageHeader::Reset() {
  ClientTimestamp = GatewayTimestamp = 0;
  Tags.clear();
  flags_ = 3;
  Tenant = "default";
  SdkVersion.clear();
  body_.Reset();
}

MessageHeader NewMessageHeader() { return MessageHeader(); }

void Recycler::operator()(FlatMessage* m) const { Pool().Give(std::unique_ptr<FlatMessage>(m)); }

// The handle is rewrapped so that its deleter is Recycler, which hands the message back to the
// pool.
FlatMessagePtr NewFlatMessage(std::vector<MessageOption> options) {
  return FlatMessagePtr(NewPooledMessage(Pool(), options).release());
}

MessageOption SetSkipCheck() { return SkipCheckOption<FlatMessage>(); }

MessageOption WithProperties(std::vector<std::string> properties) {
  return PropertiesOption<FlatMessage>(std::move(properties));
}

MessageOption WithMergeSeries() { return MergeSeriesOption<FlatMessage>(); }

// Both outputs are written only on success; on an error they keep their former values.
base::Error DecodeMetricMeasurementTs(std::span<const uint8_t> data, size_t offset,
                                      metrics_codec::Tags* tags, size_t* readLength) {
  std::vector<std::string> list;
  size_t n = 0;
  if (base::Error err = DecodeStrArray(data, offset, &list, &n)) return err;
  base::Result<metrics_codec::Tags> built = BuildTsFromStrArray(list);
  if (!built.ok()) return built.err();
  *tags = std::move(*built);
  *readLength = n;
  return nullptr;
}

// Adds to the header tags and does not replace them, so a repeated key is stored twice. An empty
// or odd list is refused before anything changes. Flags are not touched, even when both dc and
// host arrive.
base::Error FlatMessage::SetProperties(std::span<const std::string> properties) {
  if (properties.empty() || properties.size() % 2 != 0) {
    return base::New(base::Sprintf("the count of properties must be even: %d", properties.size()));
  }
  std::vector<std::string>& tags = header_.Tags;
  for (size_t i = 0; i < properties.size(); i += 2) {
    const std::string& key = properties[i];
    const std::string& value = properties[i + 1];
    if (key == "dc") {
      dc_ = value;
    } else if (key == "sdk") {
      header_.SdkVersion = value;
    } else if (key == "host") {
      host_ = value;
    } else if (key == "tenant") {
      header_.Tenant = value;
    } else if (key == "account_id") {
      tags.insert(tags.begin(), {key, value});
    } else if (key == "project_id" && tags.size() >= 4) {
      // Puts the project right behind the first pair. From x, 1 and then account_id, a the tags
      // are account_id, a, x, 1; project_id, p goes in at index 2, where GetProject finds p at
      // index 3. With fewer than two pairs it is appended.
      tags.insert(tags.begin() + 2, {key, value});
    } else {
      tags.push_back(key);
      tags.push_back(value);
    }
  }
  return nullptr;
}

// The size is tested before the record is added, so the last accepted record may pass the limit.
// With noCheck_ set, the hash and tag bytes go on as given.
base::Error FlatMessage::AppendMeasurement(int32_t hash, std::span<const uint8_t> tags,
                                           std::span<const int32_t> fieldIndices,
                                           std::span<const double> values) {
  if (base::Error err = checkMeasurement(values.size())) return err;
  // Declared outside the block because tags may point into its bytes until appendRecord returns.
  ScopedPacket rewritten;
  if (!noCheck_) {
    if (Size() >= MessageSizeLimit) return ErrTooLargeMessage;
    if (!dc_.empty() && !host_.empty()) {
      if (tags.size() < 4) return ErrTooShortForStringArray;
      metrics_codec::Tags decoded;
      size_t readLength = 0;
      if (base::Error err = DecodeMetricMeasurementTs(tags, 0, &decoded, &readLength)) return err;
      // Bytes left over after the string array mean that the input is not one tag list, and
      // re-encoding would lose them.
      if (readLength != tags.size()) return base::New("tags length not match");
      // Completing the tags changes the series, so the caller's hash is replaced too.
      hash = static_cast<int32_t>(CompleteTags(decoded, true, dc_, host_));
      EncodeTags(rewritten.bytes(), decoded);
      tags = rewritten.bytes();
    }
  }
  return appendRecord(hash, tags, fieldIndices, values);
}

// The timestamp and flag offsets count from the start of the buffer, so header must be empty on
// entry. The message's own values win over those stored in header_.
base::Error FlatMessage::encodeHeader(Bytes& header, int32_t bodyLen, int32_t metrics,
                                      int32_t series) {
  header_.Encode(header);
  if (header.size() < clientTimestampOffset + 8) return ErrInvalidMessageHeader;
  FillBackInt64(header, clientTimestampOffset, clientTimestamp_);
  if (header.size() < gatewayTimestampOffset + 8) return ErrInvalidMessageHeader;
  FillBackInt64(header, gatewayTimestampOffset, gatewayTimestamp_);
  if (header.size() < flagOffset + 4) return ErrInvalidMessageHeader;
  FillBackInt32(header, flagOffset, flags_);
  header_.Body().FillBack(header, static_cast<int32_t>(header.size()), bodyLen, metrics, series);
  return nullptr;
}

base::Time FlatMessage::GetClientTimestamp() const { return TimeFromUnixMilli(clientTimestamp_); }
base::Time FlatMessage::GetGatewayTimestamp() const {
  return TimeFromUnixMilli(gatewayTimestamp_);
}
// Version 4 has client and gateway times only; this is a fixed epoch value, and SetTimestamp
// accepts a time and ignores it.
base::Time FlatMessage::GetTimestamp() const { return base::Time::Unix(0, 0); }

// Reads the second pair's value by position without looking at its key, so it depends on the order
// kept by SetProperties.
std::string FlatMessage::GetProject() const {
  return header_.Tags.size() >= 4 ? header_.Tags[3] : std::string();
}

base::Error FlatMessage::SetClientTimestamp(base::Time t) {
  clientTimestamp_ = TimeUnixMilli(t);
  return nullptr;
}

base::Error FlatMessage::SetGatewayTimestamp(base::Time t) {
  gatewayTimestamp_ = TimeUnixMilli(t);
  return nullptr;
}

base::Error FlatMessage::SetTenant(std::string_view tenant) {
  header_.Tenant = tenant;
  return nullptr;
}

base::Error FlatMessage::SetTimestamp(base::Time) { return nullptr; }

void FlatMessage::SetMessageHeader(const MessageHeader& mh) {
  header_ = mh;
  // Flags are added, not replaced, so a dc and host flag already set survives the new header.
  flags_ |= mh.GetFlags();
}

}  // namespace metrics_codec::v4
