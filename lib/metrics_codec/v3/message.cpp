/*
 * Encodes the v3 message header and supplies the steps of FlatMessage that are specific to this
 * version. The header is written in one pass, then encodeHeader overwrites the timestamp, flags,
 * body position and metric count in place. A measurement goes through the checks, may gain dc and
 * host tags, and ends in appendRecord. Messages are taken from a shared free list and go back to
 * it through Recycler.
 */
#include "lib/metrics_codec/v3/message.h"

#include "lib/base/fmt.h"
#include "lib/metrics_codec/codec.h"
#include "lib/metrics_codec/errors.h"
#include "lib/metrics_codec/tags.h"

namespace metrics_codec::v3 {
namespace {

FreeList<FlatMessage>& Pool() {
  static auto* pool = new FreeList<FlatMessage>();  // used by any thread until exit
  return *pool;
}

}  // namespace

// Notes where its 13 bytes (4 + 4 + 1 + 4) begin, since FillBack writes relative to that place.
// Encode therefore has to run first, on the same buffer.
void BodyHeader::Encode(Bytes& buf) {
  offset_ = buf.size();
  EncodeInt32(buf, 0);
  EncodeInt32(buf, 0);
  EncodeInt8(buf, 0);
  EncodeInt32(buf, 0);
}

void BodyHeader::FillBack(Bytes& buf, int32_t bodyOffset, int32_t bodyLen,
                          int32_t metricCount) const {
  FillBackInt32(buf, offset_ + 0, bodyOffset);
  FillBackInt32(buf, offset_ + 4, bodyLen);
  FillBackInt8(buf, offset_ + 8, 0);
  FillBackInt32(buf, offset_ + 9, 0);
  // This slot lies past the 13 bytes of the body header: MessageHeader::Encode puts it after the
  // 8-byte timestamp and the 4-byte flags, 25 bytes from offset_.
  FillBackInt32(buf, offset_ + metricCountOffset, metricCount);
}

int MessageHeader::Size() const {
  // 54 is 8 + 1 for magic and version, 13 for the body header, 8 + 4 + 4 for timestamp, flags and
  // metric count, and 4 x 4 for the string lengths. With tenant "default" and the other strings
  // empty the size is 61. A change to Encode has to be matched here.
  return static_cast<int>(54 + Tenant.size() + Account.size() + Project.size() + SdkVersion.size());
}

void MessageHeader::Encode(Bytes& buf) {
  EncodeInt64(buf, MagicCode);
  EncodeInt8(buf, version);
  body_.Encode(buf);
  EncodeInt64(buf, Timestamp);
  EncodeInt32(buf, flags_);
  EncodeInt32(buf, 0);  // metric count, filled back
  EncodeStr(buf, Tenant);
  EncodeStr(buf, Account);
  EncodeStr(buf, Project);
  EncodeStr(buf, SdkVersion);
}

void MessageHeader::Reset() {
  Timestamp = 0;
  flags_ = 3;
  Tenant = "default";
  Account.clear();
  Project.clear();
  SdkVersion.clear();
  body_.Reset();
}

// Leaves body_ out, so the write position noted by this header's own last Encode is kept.
void MessageHeader::Clone(const MessageHeader& src) {
  Timestamp = src.Timestamp;
  flags_ = src.flags_;
  Tenant = src.Tenant;
  Account = src.Account;
  Project = src.Project;
  SdkVersion = src.SdkVersion;
}

MessageHeader NewMessageHeader() { return MessageHeader(); }

// Runs in place of delete when a handle is dropped. The list keeps up to 64 idle messages and
// frees further ones.
void Recycler::operator()(FlatMessage* m) const { Pool().Give(std::unique_ptr<FlatMessage>(m)); }

FlatMessagePtr NewFlatMessage(std::vector<MessageOption> options) {
  return FlatMessagePtr(NewPooledMessage(Pool(), options).release());
}

MessageOption SetSkipCheck() { return SkipCheckOption<FlatMessage>(); }

MessageOption WithProperties(std::vector<std::string> properties) {
  return PropertiesOption<FlatMessage>(std::move(properties));
}

MessageOption WithMergeSeries() { return MergeSeriesOption<FlatMessage>(); }

base::Error FlatMessage::SetProperties(std::span<const std::string> properties) {
  // Tested before any pair is read, so a rejected list changes nothing. An empty list is rejected
  // too.
  if (properties.empty() || properties.size() % 2 != 0) {
    return base::New(base::Sprintf("the count of properties must be even: %d", properties.size()));
  }
  for (size_t i = 0; i < properties.size(); i += 2) {
    // Unknown keys are skipped, and of two pairs with the same key the later one wins.
    const std::string& key = properties[i];
    const std::string& value = properties[i + 1];
    if (key == "dc") dc_ = value;
    else if (key == "sdk") header_.SdkVersion = value;
    else if (key == "host") host_ = value;
    else if (key == "tenant") header_.Tenant = value;
    else if (key == "account_id") header_.Account = value;
    else if (key == "project_id") header_.Project = value;
  }
  return nullptr;
}

base::Error FlatMessage::AppendMeasurement(int32_t hash, std::span<const uint8_t> tags,
                                           std::span<const int32_t>, std::span<const double> values) {
  if (base::Error err = checkMeasurement(values.size())) return err;
  if (isMultiFieldMetric_ && static_cast<int>(values.size()) != currentFieldCount_) {
    return base::WrapWithMessage(ErrFieldCountNotMatch,
                                 base::Sprintf("%s, %d, %d", ErrFieldCountNotMatch.Message(),
                                               values.size(), currentFieldCount_));
  }
  // Declared outside the block below because tags may come to view its bytes, which must last
  // until appendRecord is done.
  ScopedPacket rewritten;
  // With noCheck_ set, neither the size limit nor the adding of dc and host applies; the field
  // count test above still does.
  if (!noCheck_) {
    if (Size() >= MessageSizeLimit) return ErrTooLargeMessage;
    if (!dc_.empty() && !host_.empty()) {
      // The string count sits in the first 4 bytes, so a shorter list cannot be decoded.
      if (tags.size() < 4) return ErrTooShortForStringArray;
      // The two tags are appended whatever the list holds already, and the count raised by 4.
      Bytes& b = rewritten.bytes();
      b.assign(tags.begin(), tags.end());
      uint32_t count = DecodeUint32(b.data());
      for (std::string_view s : {std::string_view("dc"), std::string_view(dc_),
                                 std::string_view("host"), std::string_view(host_)}) {
        EncodeStr(b, s);
      }
      // The count is of strings, not tags: a list with one tag goes from 2 to 6.
      FillBackInt32(b, 0, static_cast<int32_t>(count + 4));
      hash = static_cast<int32_t>(
          ComputeHashcode(static_cast<uint32_t>(hash), {{"dc", dc_}, {"host", host_}}));
      tags = b;
    }
  }
  return appendRecord(hash, tags, {}, values);
}

// Metrics that are not multi-field pass here with any number of values.
base::Error FlatMessage::checkRawValueCount(size_t values) const {
  if (isMultiFieldMetric_ && static_cast<int>(values) != currentFieldCount_) {
    return ErrFieldCountNotMatch;
  }
  return nullptr;
}

base::Error FlatMessage::encodeHeader(Bytes& header, int32_t bodyLen, int32_t metrics, int32_t) {
  // The buffer has to be empty on entry: timestampOffset and flagOffset count from its start, and
  // its final size is stored as the body's position, 61 for a header of 61 bytes. The message's
  // own timestamp_ and flags_ replace the values header_ has just written.
  header_.Encode(header);
  if (header.size() < timestampOffset + 8) return ErrInvalidMessageHeader;
  FillBackInt64(header, timestampOffset, timestamp_);
  if (header.size() < flagOffset + 4) return ErrInvalidMessageHeader;
  FillBackInt32(header, flagOffset, flags_);
  header_.Body().FillBack(header, static_cast<int32_t>(header.size()), bodyLen, metrics);
  return nullptr;
}

base::Error FlatMessage::SetTenant(std::string_view tenant) {
  header_.Tenant = tenant;
  return nullptr;
}

// Keeps whole seconds; the fraction is dropped.
base::Error FlatMessage::SetTimestamp(base::Time t) {
  timestamp_ = t.Unix();
  return nullptr;
}

void FlatMessage::SetMessageHeader(const MessageHeader& mh) {
  header_ = mh;
  // Flags are joined, not replaced: 3 combined with 4 gives 7. The header's strings, by contrast,
  // replace what SetTenant or SetProperties stored before.
  flags_ |= mh.GetFlags();
}

}  // namespace metrics_codec::v3
