/*
 * Writes and reads protobuf messages prefixed by a varint length; DecodeResponse runs one
 * DelimitedReader over a frame, so the body is read from where the header ended.
 */
#include "lib/sys/hdfs/wire.h"

namespace sys::hdfs {

// The low seven bits go first, with the high bit set on every byte but the last: 300 becomes 0xAC
// 0x02.
void AppendVarint(std::string* out, uint64_t v) {
  while (v >= 0x80) {
    out->push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

void AppendDelimited(std::string* out, const google::protobuf::MessageLite& msg) {
  AppendVarint(out, msg.ByteSizeLong());
  msg.AppendToString(out);
}

base::Error DelimitedReader::Next(google::protobuf::MessageLite* msg) {
  uint64_t len = 0;
  int shift = 0;
  for (;;) {
    if (pos_ >= n_) return base::New("hdfs: truncated length of " + msg->GetTypeName());
    const uint8_t b = data_[pos_++];
    len |= uint64_t(b & 0x7F) << shift;
    if ((b & 0x80) == 0) break;
    shift += 7;
    if (shift > 35) return base::New("hdfs: overlong length of " + msg->GetTypeName());
  }
  // Compared with what is left, so no sum can overflow and ParseFromArray stays within the range.
  if (len > n_ - pos_) return base::New("hdfs: " + msg->GetTypeName() + " runs past its frame");
  if (!msg->ParseFromArray(data_ + pos_, static_cast<int>(len))) {
    return base::New("hdfs: malformed " + msg->GetTypeName());
  }
  pos_ += static_cast<size_t>(len);
  return nullptr;
}

base::Error DecodeResponse(const uint8_t* frame, size_t n, sys_hdfs_proto::RpcResponseHeaderProto* header,
                           google::protobuf::MessageLite* body) {
  DelimitedReader r(frame, n);
  if (base::Error err = r.Next(header)) return err;
  // A status other than SUCCESS still returns nullptr, with body untouched, so the caller has to
  // look at header->status().
  if (header->status() != sys_hdfs_proto::RpcResponseHeaderProto::SUCCESS || body == nullptr) return nullptr;
  return r.Next(body);
}

}  // namespace sys::hdfs
