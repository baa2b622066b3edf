// libFuzzer target of the HDFS client's decoders of peer answers. The first byte picks one:
//   0  an IPC response frame with a listing answer     1  one with a block-locations answer
//   2  a DataNode packet, its checksums verified        3  delimited DataNode operation answers
//   4  a Hadoop configuration document                5  a SASL answer of the NameNode
//   6  SASL handshake answers of a DataNode, its DIGEST-MD5 challenge, proof, wrapped tokens
//      and their lengths, and the protection setting
// Every decoder must end in a value or an error, without reading outside the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/sys/hdfs/checksum.h"
#include "lib/sys/hdfs/datanode_sasl.h"
#include "lib/sys/hdfs/digest_md5.h"
#include "lib/sys/hdfs/hadoop_conf.h"
#include "lib/sys/hdfs/packet.h"
#include "lib/sys/hdfs/wire.h"

namespace pb = sys_hdfs_proto;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t kind = data[0] % 7;
  const uint8_t* p = data + 1;
  const size_t n = size - 1;
  switch (kind) {
    case 0: {
      pb::RpcResponseHeaderProto h;
      pb::GetListingResponseProto body;
      sys::hdfs::DecodeResponse(p, n, &h, &body);
      break;
    }
    case 1: {
      pb::RpcResponseHeaderProto h;
      pb::GetBlockLocationsResponseProto body;
      sys::hdfs::DecodeResponse(p, n, &h, &body);
      break;
    }
    case 2: {
      sys::hdfs::Packet pkt;
      if (!sys::hdfs::DecodePacket(p, n, &pkt)) {
        sys::hdfs::VerifyChunks(sys::hdfs::ChecksumType::Crc32c, 512, pkt.data, pkt.dataLength, pkt.sums,
                                pkt.sumsLength);
        sys::hdfs::VerifyChunks(sys::hdfs::ChecksumType::Crc32, 512, pkt.data, pkt.dataLength, pkt.sums,
                                pkt.sumsLength);
      }
      break;
    }
    case 5: {
      pb::RpcResponseHeaderProto h;
      pb::RpcSaslProto body;
      sys::hdfs::DecodeResponse(p, n, &h, &body);
      break;
    }
    case 3: {
      sys::hdfs::DelimitedReader r(p, n);
      for (int i = 0; i < 8; i++) {
        pb::BlockOpResponseProto op;
        if (r.Next(&op)) break;
      }
      break;
    }
    case 6: {
      // As the handshake reads them: a length, then that many bytes of the answer.
      for (size_t at = 0; at < n;) {
        size_t len = p[at++];
        if (len > n - at) len = n - at;
        std::string payload;
        sys::hdfs::DecodeSaslAnswer(p + at, len, "127.0.0.1:1", &payload);
        at += len;
      }
      (void)sys::hdfs::ParseDataTransferProtection(std::string(reinterpret_cast<const char*>(p), n));
      // The length before each wrapped token, as the protected stream reads it.
      for (size_t at = 0; at + 4 <= n; at += 4) {
        uint32_t len = 0;
        sys::hdfs::DecodeWrappedTokenLength(p + at, "127.0.0.1:1", &len);
      }
      // The same bytes as a challenge, a proof and tokens, each piece after a zero byte.
      const std::string all(reinterpret_cast<const char*>(p), n);
      std::vector<std::string> pieces;
      for (size_t at = 0; at <= all.size() && pieces.size() < 6;) {
        size_t zero = all.find('\0', at);
        if (zero == std::string::npos) zero = all.size();
        pieces.push_back(all.substr(at, zero - at));
        at = zero + 1;
      }
      sys::hdfs::DigestMd5Client c("dXNlcg==", "cGFzcw==", "hdfs", "0", 7, sys::hdfs::kMaxSaslToken);
      c.UseCnonce("fuzz");
      if (!c.Respond(pieces[0]).ok() || pieces.size() < 2) break;
      c.Verify(pieces[1]);
      for (size_t i = 2; i < pieces.size(); i++) {
        std::string out;
        c.Unwrap(reinterpret_cast<const uint8_t*>(pieces[i].data()), pieces[i].size(), &out);
        c.Wrap(reinterpret_cast<const uint8_t*>(pieces[i].data()), pieces[i].size());
      }
      break;
    }
    default: {
      sys::hdfs::HadoopConf conf;
      if (!conf.AddDocument(std::string(reinterpret_cast<const char*>(p), n), "fuzz")) conf.Options();
      break;
    }
  }
  return 0;
}
