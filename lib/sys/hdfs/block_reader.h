// Reads a byte range of one block from one DataNode over the data-transfer protocol: the SASL
// handshake when DataNode traffic is protected, the READ_BLOCK request, the answer with the checksum settings, then packets whose chunk checksums
// are verified before any byte is handed out. One thread uses a reader at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/io.h"
#include "lib/base/result.h"
#include "lib/sys/hdfs/checksum.h"
#include "lib/sys/hdfs/data_stream.h"
#include "lib/sys/hdfs/namenode.h"
#include "lib/sys/hdfs/packet.h"
#include "lib/sys/hdfs/proto/hadoop_subset.pb.h"
#include "lib/sys/hdfs/tcp_conn.h"

namespace sys::hdfs {

struct BlockRead {
  std::string Address;  // the DataNode, "host:port"
  sys_hdfs_proto::ExtendedBlockProto Block;
  sys_hdfs_proto::TokenProto Token;
  std::string ClientName;
  int64_t Offset = 0;  // first byte within the block
  int64_t Length = 0;  // bytes wanted
  // The SASL layers accepted (krb5::Qop bits) when DataNode traffic is protected; 0 for none.
  uint8_t Protection = 0;
};

class BlockReader {
 public:
  // Every wait of the reader (the connect too) ends early once ctx is done.
  static base::Result<std::unique_ptr<BlockReader>> Open(const BlockRead& read, const Timeouts& t,
                                                         const base::Context& ctx = base::Background());
  // Up to n verified bytes of the range; ErrEOF once all of it was handed out.
  base::IoResult Read(uint8_t* p, size_t n);

 private:
  BlockReader(std::unique_ptr<DataStream> conn, const BlockRead& read, ChecksumType type, uint32_t bytesPerChecksum,
              int64_t chunkOffset);
  base::Error fill(size_t need);
  base::Error readPacket(Packet* pkt);
  base::Error nextPacket();
  base::Error finish();

  std::unique_ptr<DataStream> conn_;
  const ChecksumType type_;
  const uint32_t bytesPerChecksum_;
  int64_t nextOffset_;       // offsetInBlock the next packet must start at
  int64_t skip_;             // bytes of the next packet before the wanted range
  int64_t remaining_;        // wanted bytes not yet handed out
  int64_t allowedEnd_;       // no packet may reach past this offset in the block
  std::vector<uint8_t> buf_;  // received bytes; [start_, end_) not yet decoded
  size_t start_ = 0;
  size_t end_ = 0;
  const uint8_t* pending_ = nullptr;
  size_t pendingLength_ = 0;
  bool done_ = false;
};

}  // namespace sys::hdfs
