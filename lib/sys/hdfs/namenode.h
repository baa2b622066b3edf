// The NameNode side of the client: one IPC connection (handshake, framed calls) and the
// Namenode record that spreads calls over a small pool of connections and fails over between
// the NameNodes of a nameservice when one answers as a standby or cannot be reached. Namenode
// accepts calls from many threads at once; one NamenodeConn serves one call at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <google/protobuf/message_lite.h>

#include "lib/base/duration.h"
#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/sys/hdfs/tcp_conn.h"

namespace sys::hdfs {

inline constexpr char kClientProtocol[] = "org.apache.hadoop.hdfs.protocol.ClientProtocol";

struct Timeouts {
  base::Duration Dial = 10 * base::Second;  // TCP connect
  base::Duration IO = 60 * base::Second;    // each read or write of a peer
};

class NamenodeConn {
 public:
  // Connects to address, sends the connection header and context for user.
  static base::Result<std::unique_ptr<NamenodeConn>> Connect(const std::string& address, const std::string& user,
                                                             const std::string& clientId, const Timeouts& t);
  // Calls method with req and decodes the answer into resp. A RemoteError for an exception of
  // the NameNode (the connection stays usable); any other error breaks the connection.
  base::Error Call(const std::string& method, const google::protobuf::MessageLite& req,
                   google::protobuf::MessageLite* resp);
  bool Broken() const { return broken_; }

 private:
  NamenodeConn(std::unique_ptr<TcpConn> conn, std::string clientId)
      : conn_(std::move(conn)), clientId_(std::move(clientId)) {}
  base::Error readResponse(int32_t callId, google::protobuf::MessageLite* resp);
  std::unique_ptr<TcpConn> conn_;
  std::string clientId_;
  int32_t nextCallId_ = 0;
  bool broken_ = false;
};

class Namenode {
 public:
  // Connects to the first NameNode that answers; an error when none does.
  static base::Result<std::shared_ptr<Namenode>> Connect(std::vector<std::string> addresses, std::string user,
                                                         Timeouts t);
  // One call, on the active NameNode: a standby answer or a broken connection moves on to the
  // next address, at most two rounds over all of them.
  base::Error Call(const std::string& method, const google::protobuf::MessageLite& req,
                   google::protobuf::MessageLite* resp);

 private:
  Namenode(std::vector<std::string> addresses, std::string user, Timeouts t);
  base::Result<std::unique_ptr<NamenodeConn>> take(size_t index, bool* pooled);
  void giveBack(size_t index, std::unique_ptr<NamenodeConn> conn);

  const std::vector<std::string> addresses_;
  const std::string user_;
  const Timeouts timeouts_;
  const std::string clientId_;
  std::atomic<size_t> current_{0};
  std::mutex mu_;
  std::vector<std::pair<size_t, std::unique_ptr<NamenodeConn>>> idle_;  // guarded by mu_
};

}  // namespace sys::hdfs
