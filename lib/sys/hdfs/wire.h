// The framing shared by the IPC and data-transfer protocols: varints, varint-delimited protobuf
// messages, and the decoding of one IPC response frame. Decoders take a bounded byte range and
// never read outside it. Pure functions; any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <google/protobuf/message_lite.h>

#include "lib/base/error.h"
#include "lib/sys/hdfs/proto/hadoop_subset.pb.h"

namespace sys::hdfs {

// The longest IPC response frame accepted. What this client asks for stays far below it: a
// listing page without locations (dfs.ls.limit entries, 1,000 by default, some hundred KiB)
// or the blocks of a 1 GiB window of a file (under 1 MiB even with 1 MiB blocks).
inline constexpr uint32_t kMaxFrameLength = 8u << 20;

void AppendVarint(std::string* out, uint64_t v);
// Appends the message's length as a varint and then its bytes.
void AppendDelimited(std::string* out, const google::protobuf::MessageLite& msg);

// Reads varint-delimited messages one after another from a byte range.
class DelimitedReader {
 public:
  DelimitedReader(const uint8_t* data, size_t n) : data_(data), n_(n) {}
  // Decodes the next message into msg; an error when its length runs past the range or the
  // bytes are no valid message of that type (required fields included).
  base::Error Next(google::protobuf::MessageLite* msg);
  size_t Remaining() const { return n_ - pos_; }

 private:
  const uint8_t* data_;
  size_t n_;
  size_t pos_ = 0;
};

// Decodes one IPC response frame (the bytes after its 4-byte length): the response header and,
// when its status is SUCCESS and body is not null, the response message.
base::Error DecodeResponse(const uint8_t* frame, size_t n, sys_hdfs_proto::RpcResponseHeaderProto* header,
                           google::protobuf::MessageLite* body);

}  // namespace sys::hdfs
