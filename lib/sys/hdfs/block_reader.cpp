/*
 * Fetches a block range from a DataNode and hands out only bytes whose checksums matched. Open
 * connects, sends the request and checks the answer before a BlockReader exists. Read then serves
 * bytes from the current packet and calls nextPacket when that one is used up, which goes through
 * readPacket and fill to the connection. Packets are decoded inside buf_, so pending_ points into
 * that buffer and fill may run only when pendingLength_ is 0. After the last wanted byte, finish
 * checks how the block ends.
 */
#include "lib/sys/hdfs/block_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "lib/sys/hdfs/datanode_sasl.h"
#include "lib/sys/hdfs/errors.h"
#include "lib/sys/hdfs/wire.h"

namespace sys::hdfs {

namespace pb = sys_hdfs_proto;

namespace {

constexpr uint16_t kDataTransferVersion = 28;
constexpr uint8_t kOpReadBlock = 81;
// Checked before the message body is allocated, so a bad length cannot demand a huge string.
constexpr uint32_t kMaxOpResponse = 1u << 16;
constexpr int kMaxEmptyPackets = 1000;
constexpr size_t kReadBuffer = 512 << 10;

// The version goes first, high byte first, then the operation, then the length-prefixed message:
// 28 and 81 give the bytes 00 1C 51.
std::string requestBytes(const BlockRead& r) {
  pb::OpReadBlockProto op;
  pb::BaseHeaderProto* base = op.mutable_header()->mutable_baseheader();
  *base->mutable_block() = r.Block;
  *base->mutable_token() = r.Token;
  op.mutable_header()->set_clientname(r.ClientName);
  op.set_offset(static_cast<uint64_t>(r.Offset));
  op.set_len(static_cast<uint64_t>(r.Length));
  // The checksums must come along, as nextPacket verifies every packet that has data.
  op.set_sendchecksums(true);
  std::string out;
  out.push_back(static_cast<char>(kDataTransferVersion >> 8));
  out.push_back(static_cast<char>(kDataTransferVersion & 0xFF));
  out.push_back(static_cast<char>(kOpReadBlock));
  AppendDelimited(&out, op);
  return out;
}

// Reads one varint-delimited message straight from the connection.
base::Error readDelimited(DataStream& conn, google::protobuf::MessageLite* msg) {
  // The length is read byte by byte so that nothing beyond this message is consumed; the packets
  // that follow belong to buf_.
  uint32_t len = 0;
  for (int shift = 0;; shift += 7) {
    if (shift > 28) return base::New("hdfs: overlong length of " + msg->GetTypeName());
    uint8_t b = 0;
    if (base::Error err = conn.ReadFull(&b, 1)) return err;
    // Each byte adds seven bits, lowest first: AC 02 gives 0x2C + (2 << 7) = 44 + 256 = 300.
    len |= uint32_t(b & 0x7F) << shift;
    if ((b & 0x80) == 0) break;
  }
  if (len > kMaxOpResponse) return base::New("hdfs: " + msg->GetTypeName() + " too long");
  std::string body(len, '\0');
  if (base::Error err = conn.ReadFull(reinterpret_cast<uint8_t*>(body.data()), len)) return err;
  if (!msg->ParseFromString(body)) return base::New("hdfs: malformed " + msg->GetTypeName());
  return nullptr;
}

// A DataNode on a privileged port is trusted by it and speaks no SASL, as Hadoop's own
// DataNodes and clients agree.
bool privilegedPort(const std::string& address) {
  std::string host, port;
  if (!SplitHostPort(address, &host, &port)) return false;
  char* end = nullptr;
  const long p = std::strtol(port.c_str(), &end, 10);
  // The whole text must be a number: "80x" stops strtol at the x and counts as not privileged, as
  // does an address that cannot be split.
  return end != port.c_str() && *end == '\0' && p > 0 && p < kFirstUnprivilegedPort;
}

}  // namespace

base::Result<std::unique_ptr<BlockReader>> BlockReader::Open(const BlockRead& read, const Timeouts& t,
                                                             const base::Context& ctx) {
  auto tcp = TcpConn::Dial(read.Address, t.Dial, t.IO, ctx);
  if (!tcp.ok()) return tcp.err();
  std::unique_ptr<DataStream> conn;
  // SASL needs both conditions; otherwise the plain connection is used, even if Protection is set.
  // Either way the rest of Open sees just a DataStream.
  if (read.Protection != 0 && !privilegedPort(read.Address)) {
    auto sasl = DatanodeSasl(std::move(*tcp), read.Token, read.Protection);
    if (!sasl.ok()) return sasl.err();
    conn = std::move(*sasl);
  } else {
    conn = std::move(*tcp);
  }
  if (base::Error err = conn->WriteAll(requestBytes(read))) return err;
  pb::BlockOpResponseProto resp;
  if (base::Error err = readDelimited(*conn, &resp)) return err;
  if (resp.status() != pb::SUCCESS) {
    const std::string text = "hdfs: datanode " + read.Address + " refused to read block " +
                             std::to_string(read.Block.blockid()) + ": " + pb::Status_Name(resp.status()) +
                             (resp.message().empty() ? "" : " " + resp.message());
    // Wrapped so that callers can recognize a rejected token with base::Is; FileReader::openBlock
    // then fetches a fresh one.
    if (resp.status() == pb::ERROR_ACCESS_TOKEN) return base::WrapWithMessage(ErrBlockToken, text);
    return base::New(text);
  }
  const pb::ChecksumProto& sum = resp.readopchecksuminfo().checksum();
  const int64_t chunkOffset = static_cast<int64_t>(resp.readopchecksuminfo().chunkoffset());
  const uint32_t bpc = sum.bytesperchecksum();
  // A zero bpc would divide by zero in the constructor. Reading sum before this presence check is
  // fine, since protobuf returns a default message for an absent field.
  if (!resp.has_readopchecksuminfo() || bpc == 0 || bpc > (16u << 20)) {
    return base::New("hdfs: datanode " + read.Address + " sent no usable checksum settings");
  }
  // The type is later cast to ChecksumType by number, so only the three kinds that enum knows may
  // pass.
  if (sum.type() != pb::CHECKSUM_CRC32 && sum.type() != pb::CHECKSUM_CRC32C && sum.type() != pb::CHECKSUM_NULL) {
    return base::New("hdfs: unsupported checksum type " + std::to_string(sum.type()));
  }
  // The DataNode may start early, at a chunk border, but by less than one chunk. With a read at
  // 1000 and 512-byte chunks, a start at 512 passes (488 bytes early) and a start at 0 fails.
  if (chunkOffset < 0 || chunkOffset > read.Offset || read.Offset - chunkOffset >= bpc) {
    return base::New("hdfs: datanode " + read.Address + " starts its chunks at " + std::to_string(chunkOffset) +
                     " for a read at " + std::to_string(read.Offset));
  }
  return std::unique_ptr<BlockReader>(
      new BlockReader(std::move(conn), read, static_cast<ChecksumType>(sum.type()), bpc, chunkOffset));
}

BlockReader::BlockReader(std::unique_ptr<DataStream> conn, const BlockRead& read, ChecksumType type,
                         uint32_t bytesPerChecksum, int64_t chunkOffset)
    : conn_(std::move(conn)),
      type_(type),
      bytesPerChecksum_(bytesPerChecksum),
      nextOffset_(chunkOffset),
      skip_(read.Offset - chunkOffset),
      remaining_(read.Length),
      buf_(kReadBuffer) {
  const int64_t end = read.Offset + read.Length;
  // Rounds the end up to a whole chunk, since a chunk can be verified only in full: offset 1000
  // and length 100 end at 1100, and 512-byte chunks allow data up to 1536.
  allowedEnd_ = (end + bytesPerChecksum - 1) / bytesPerChecksum * bytesPerChecksum;
}

// Makes at least need bytes available from start_, receiving as much as the buffer takes.
base::Error BlockReader::fill(size_t need) {
  // Moves the undecoded bytes to the front when the tail is too short, and grows the buffer if one
  // packet needs more. Both invalidate pointers into buf_.
  if (buf_.size() - start_ < need) {
    std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
    if (buf_.size() < need) buf_.resize(need);
  }
  while (end_ - start_ < need) {
    size_t got = 0;
    base::Error err = conn_->ReadSome(buf_.data() + end_, buf_.size() - end_, &got);
    // The stream may not end inside a packet that is being waited for; finish tests for this very
    // error.
    if (err == base::ErrEOF) return base::ErrUnexpectedEOF;
    if (err) return err;
    end_ += got;
  }
  return nullptr;
}

// The next whole packet, decoded in place: its data stays valid until the next call.
base::Error BlockReader::readPacket(Packet* pkt) {
  if (base::Error err = fill(kPacketPrefixLength)) return err;
  size_t total = 0;
  if (base::Error err = DecodePacketPrefix(buf_.data() + start_, &total)) return err;
  if (base::Error err = fill(total)) return err;
  // Taken only after the second fill, which may have moved or reallocated the bytes. total counts
  // from the first byte of the prefix.
  const uint8_t* p = buf_.data() + start_;
  start_ += total;
  return DecodePacket(p, total, pkt);
}

base::Error BlockReader::nextPacket() {
  for (int empty = 0; empty < kMaxEmptyPackets; empty++) {
    Packet pkt;
    if (base::Error err = readPacket(&pkt)) return err;
    // Packets must join without gap or overlap, so a lost or repeated one is caught here.
    if (pkt.header.offsetinblock() != nextOffset_) {
      return base::New("hdfs: packet at block offset " + std::to_string(pkt.header.offsetinblock()) + ", " +
                       std::to_string(nextOffset_) + " expected");
    }
    if (pkt.dataLength == 0) {
      if (pkt.header.lastpacketinblock()) {
        return base::New("hdfs: block ended " + std::to_string(remaining_) + " bytes early");
      }
      continue;
    }
    // Checked before any byte is used; data up to the rounded chunk end is still allowed.
    if (nextOffset_ + static_cast<int64_t>(pkt.dataLength) > allowedEnd_) {
      return base::New("hdfs: datanode sent block bytes up to " +
                       std::to_string(nextOffset_ + static_cast<int64_t>(pkt.dataLength)) + ", the read ends at " +
                       std::to_string(allowedEnd_));
    }
    if (base::Error err = VerifyChunks(type_, bytesPerChecksum_, pkt.data, pkt.dataLength, pkt.sums, pkt.sumsLength)) {
      return base::Wrap(err, "hdfs: block data from " + conn_->Address() + " at offset " + std::to_string(nextOffset_));
    }
    nextOffset_ += static_cast<int64_t>(pkt.dataLength);
    // Drops the lead-in before the range and clips the tail after it. For a read of 100 bytes at
    // 1000 with chunks from 512, a 1024-byte packet gives skip 488 and pendingLength_ min(100,
    // 536) = 100.
    const int64_t skip = std::min<int64_t>(skip_, static_cast<int64_t>(pkt.dataLength));
    skip_ -= skip;
    pending_ = pkt.data + skip;
    pendingLength_ = std::min<int64_t>(remaining_, static_cast<int64_t>(pkt.dataLength) - skip);
    // A packet that lies wholly before the wanted range leaves nothing pending, so the loop goes
    // on, and it counts toward kMaxEmptyPackets as well.
    if (pendingLength_ > 0 || remaining_ == 0) return nullptr;
  }
  return base::New("hdfs: too many empty packets from " + conn_->Address());
}

// After the last wanted byte: the block must end with an empty last packet; then the client
// tells the DataNode that every checksum matched.
base::Error BlockReader::finish() {
  // Reads one packet more than the data needed. start_ == end_ below shows that the stream ended
  // between packets rather than within one.
  Packet pkt;
  if (base::Error err = readPacket(&pkt)) {
    // Every wanted byte came and matched its checksum: a DataNode that hangs up without the
    // empty last packet lost nothing. Bytes after the range are another matter.
    if (err == base::ErrUnexpectedEOF && start_ == end_) return nullptr;
    return err;
  }
  if (pkt.dataLength != 0 || !pkt.header.lastpacketinblock()) {
    return base::New("hdfs: datanode " + conn_->Address() + " sent more block bytes than announced");
  }
  pb::ClientReadStatusProto ok;
  ok.set_status(pb::CHECKSUM_OK);
  std::string out;
  AppendDelimited(&out, ok);
  conn_->WriteAll(out);  // a courtesy: the read is complete whatever the DataNode makes of it
  return nullptr;
}

base::IoResult BlockReader::Read(uint8_t* p, size_t n) {
  if (n == 0) return {0, nullptr};
  while (pendingLength_ == 0) {
    if (remaining_ == 0) {
      if (!done_) {
        // Set before finish runs, so the closing exchange happens once: a failure there is
        // reported by this call, and later calls return ErrEOF.
        done_ = true;
        if (base::Error err = finish()) return {0, err};
      }
      return {0, base::ErrEOF};
    }
    if (base::Error err = nextPacket()) return {0, err};
  }
  // Serves from one packet at a time, so a call may return fewer than n bytes before the end.
  const size_t k = std::min(n, pendingLength_);
  std::memcpy(p, pending_, k);
  pending_ += k;
  pendingLength_ -= k;
  remaining_ -= static_cast<int64_t>(k);
  return {k, nullptr};
}

}  // namespace sys::hdfs
