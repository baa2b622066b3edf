// The client side of SASL on a DataNode connection, for clusters that protect DataNode traffic
// (dfs.data.transfer.protection): DIGEST-MD5 with the block access token over the handshake of
// the data-transfer protocol, then the integrity or privacy layer it agreed on for every later
// byte. A handshake runs on one thread; the stream it gives is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/sys/hdfs/data_stream.h"
#include "lib/sys/hdfs/packet.h"
#include "lib/sys/hdfs/proto/hadoop_subset.pb.h"
#include "lib/sys/hdfs/tcp_conn.h"

namespace sys::hdfs {

// The layers a client accepts, as a mask of krb5::Qop bits, from "authentication",
// "integrity", "privacy" or a comma list of them; 0 for an empty value (no protection).
base::Result<uint8_t> ParseDataTransferProtection(const std::string& value);

// The number that opens the handshake on the connection.
inline constexpr uint32_t kSaslTransferMagic = 0xDEADBEEF;
// The longest handshake message accepted (a DIGEST-MD5 challenge is some hundred bytes).
inline constexpr uint32_t kMaxSaslMessage = 1u << 16;
// The receive buffer the client announces (what the protocol's peers announce). DataNodes do
// not keep to it: they wrap each packet whole, and a packet carries io.file.buffer.size bytes.
inline constexpr uint32_t kMaxSaslToken = 64 * 1024;
// The longest wrapped token of a DataNode accepted: one whole packet of the longest the block
// reader takes (its prefix, header and payload) and the layer's own bytes. The buffer for a
// token grows only as its bytes arrive.
inline constexpr uint32_t kMaxWrappedToken =
    static_cast<uint32_t>(kPacketPrefixLength) + kMaxPacketHeader + kMaxPacketPayload + 64;
// The DataNode ports below this are privileged: such a DataNode is trusted by its port and
// speaks no SASL.
inline constexpr int kFirstUnprivilegedPort = 1024;

// Decodes the 4-byte big-endian length before a wrapped token of the DataNode at address into
// *len: an error for an empty token or one longer than kMaxWrappedToken.
base::Error DecodeWrappedTokenLength(const uint8_t head[4], const std::string& address, uint32_t* len);

// Decodes one handshake answer (the message's bytes after its length) into its payload; the
// DataNode's refusal, or a malformed message, is an error.
base::Error DecodeSaslAnswer(const uint8_t* p, size_t n, const std::string& address, std::string* payload);

// Runs the handshake on a connected DataNode with the block's access token, accepting the
// layers of the protection mask. The stream it gives wraps every byte when integrity or privacy
// was agreed; for authentication alone it is conn itself.
base::Result<std::unique_ptr<DataStream>> DatanodeSasl(std::unique_ptr<TcpConn> conn,
                                                       const sys_hdfs_proto::TokenProto& token, uint8_t protection);

}  // namespace sys::hdfs
