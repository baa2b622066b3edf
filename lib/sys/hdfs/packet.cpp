/*
 * Decodes a packet in two steps: DecodePacketPrefix tells from the first six bytes how long the
 * whole packet is, and DecodePacket checks that prefix again once all of it is there and points
 * into the buffer rather than copying checksums or data.
 */
#include "lib/sys/hdfs/packet.h"

#include <string>

namespace sys::hdfs {

namespace {

void readLengths(const uint8_t* p, uint32_t* payload, uint16_t* header) {
  *payload = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
  *header = static_cast<uint16_t>((p[4] << 8) | p[5]);
}

}  // namespace

base::Error DecodePacketPrefix(const uint8_t prefix[kPacketPrefixLength], size_t* total) {
  uint32_t payload = 0;
  uint16_t header = 0;
  readLengths(prefix, &payload, &header);
  // The length counts its own four bytes, so a value below 4 would wrap around in the unsigned
  // payload - 4 further down.
  if (payload < 4 || payload > kMaxPacketPayload) {
    return base::New("hdfs: packet payload length " + std::to_string(payload) + " out of range");
  }
  if (header == 0 || header > kMaxPacketHeader) {
    return base::New("hdfs: packet header length " + std::to_string(header) + " out of range");
  }
  *total = kPacketPrefixLength + header + (payload - 4);
  return nullptr;
}

base::Error DecodePacket(const uint8_t* p, size_t n, Packet* out) {
  if (n < kPacketPrefixLength) return base::New("hdfs: truncated packet");
  size_t total = 0;
  if (base::Error err = DecodePacketPrefix(p, &total)) return err;
  // Once this holds, header and body fill the bytes after the prefix exactly, which keeps the
  // pointers below inside p.
  if (total != n) return base::New("hdfs: packet of " + std::to_string(n) + " bytes, " + std::to_string(total) + " announced");
  uint32_t payload = 0;
  uint16_t header = 0;
  readLengths(p, &payload, &header);
  if (!out->header.ParseFromArray(p + kPacketPrefixLength, header)) return base::New("hdfs: malformed packet header");
  const int32_t dataLen = out->header.datalen();
  const size_t body = payload - 4;
  if (dataLen < 0 || static_cast<size_t>(dataLen) > body) {
    return base::New("hdfs: packet data length " + std::to_string(dataLen) + " out of range");
  }
  if (out->header.offsetinblock() < 0) return base::New("hdfs: negative packet offset");
  out->sums = p + kPacketPrefixLength + header;
  // What the data leaves of the body is checksums: a payload of 520 with a datalen of 512 has a
  // body of 516, so 4 bytes.
  out->sumsLength = body - static_cast<size_t>(dataLen);
  out->data = out->sums + out->sumsLength;
  out->dataLength = static_cast<size_t>(dataLen);
  return nullptr;
}

}  // namespace sys::hdfs
