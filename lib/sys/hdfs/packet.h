// One data packet of a DataNode block read: the 4-byte payload length (which counts itself),
// the 2-byte header length, the packet header, the chunk checksums and the data. The decoder
// checks every length against the bytes it was given. Pure functions; any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/base/error.h"
#include "lib/sys/hdfs/proto/hadoop_subset.pb.h"

namespace sys::hdfs {

inline constexpr size_t kPacketPrefixLength = 6;
// The longest packet accepted: 16 MiB of data with its checksums and header.
inline constexpr uint32_t kMaxPacketPayload = (16u << 20) + (1u << 20);
inline constexpr uint16_t kMaxPacketHeader = 4096;

struct Packet {
  sys_hdfs_proto::PacketHeaderProto header;
  const uint8_t* sums = nullptr;
  size_t sumsLength = 0;
  const uint8_t* data = nullptr;
  size_t dataLength = 0;
};

// Reads the prefix: the payload length and the header length, checked against the limits; the
// packet's whole size (prefix included) goes to *total.
base::Error DecodePacketPrefix(const uint8_t prefix[kPacketPrefixLength], size_t* total);

// Decodes one whole packet (prefix included, exactly n bytes); the pointers in *out point into p.
base::Error DecodePacket(const uint8_t* p, size_t n, Packet* out);

}  // namespace sys::hdfs
