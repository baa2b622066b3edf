// The NameNode side of the client: one IPC connection (handshake, framed calls) and the
// Namenode record that spreads calls over a small pool of connections and fails over between
// the NameNodes of a nameservice when one answers as a standby or cannot be reached. Namenode
// accepts calls from many threads at once; one NamenodeConn serves one call at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <google/protobuf/message_lite.h>

#include "lib/base/context.h"
#include "lib/base/duration.h"
#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/sys/hdfs/tcp_conn.h"
#include "lib/sys/krb5/sasl_gssapi.h"

namespace sys::hdfs {

inline constexpr char kClientProtocol[] = "org.apache.hadoop.hdfs.protocol.ClientProtocol";

struct Timeouts {
  base::Duration Dial = 10 * base::Second;  // TCP connect
  base::Duration IO = 60 * base::Second;    // each read or write of a peer
  // How long a call keeps going round the NameNodes while all of them answer as standbys or
  // cannot be reached: a failover of the active NameNode takes some tens of seconds.
  base::Duration Failover = 45 * base::Second;
};

// The pauses between rounds over the NameNodes of one call: doubling from kFirstPause up to
// kMaxPause, each drawn between half and all of that. One call's; not for several threads.
class FailoverBackoff {
 public:
  static constexpr std::chrono::nanoseconds kFirstPause = std::chrono::milliseconds(100);
  static constexpr std::chrono::nanoseconds kMaxPause = std::chrono::seconds(3);
  std::chrono::nanoseconds Next();

 private:
  int rounds_ = 0;
};

// Who a connection speaks for: a plain user name, or a logged-in Kerberos client and the
// NameNode's service principal ("service/host") for SASL GSSAPI.
struct NamenodeAuth {
  std::string User;
  std::shared_ptr<krb5::Client> Kerberos;
  std::string ServicePrincipal;
};

class NamenodeConn {
 public:
  // Connects to address, sends the connection header, runs the SASL exchange when auth holds a
  // Kerberos client, then sends the connection context.
  static base::Result<std::unique_ptr<NamenodeConn>> Connect(const std::string& address, const NamenodeAuth& auth,
                                                             const std::string& clientId, const Timeouts& t,
                                                             const base::Context& ctx = base::Background());
  // Calls method with req and decodes the answer into resp. A RemoteError for an exception of
  // the NameNode (the connection stays usable); any other error breaks the connection.
  base::Error Call(const std::string& method, const google::protobuf::MessageLite& req,
                   google::protobuf::MessageLite* resp);
  bool Broken() const { return broken_; }
  // The context that ends the waits of the calls from now on.
  void SetContext(base::Context ctx) { conn_->SetContext(std::move(ctx)); }
  // True when the last call failed before any byte of its answer arrived (its request may or
  // may not have reached the NameNode).
  bool Unanswered() const { return unanswered_; }

 private:
  NamenodeConn(std::unique_ptr<TcpConn> conn, std::string clientId)
      : conn_(std::move(conn)), clientId_(std::move(clientId)) {}
  base::Error saslHandshake(const NamenodeAuth& auth);
  // One frame out (its 4-byte length added) and one frame in (the bytes after the length),
  // through the SASL security layer once one protects the connection; an outer frame is read
  // as it arrives on the socket.
  base::Error writeFrame(const std::string& payload);
  base::Error readFrame(std::string* frame, bool outer = false);
  base::Error readRaw(uint8_t* p, size_t n, bool outer);
  base::Error readResponse(int32_t callId, google::protobuf::MessageLite* resp);
  std::unique_ptr<TcpConn> conn_;
  std::string clientId_;
  std::unique_ptr<krb5::GssapiSasl> layer_;  // set when integrity or privacy was negotiated
  std::string unwrapped_;                    // bytes unwrapped but not yet read
  size_t unwrappedPos_ = 0;
  int32_t nextCallId_ = 0;
  bool broken_ = false;
  bool unanswered_ = false;
};

class Namenode {
 public:
  // Connects to the first NameNode that answers; an error when none does.
  static base::Result<std::shared_ptr<Namenode>> Connect(std::vector<std::string> addresses, NamenodeAuth auth,
                                                         Timeouts t);
  // One call, on the active NameNode: a standby answer or a broken connection moves on to the
  // next address, two rounds over all of them at a time. A read call that failed unanswered on
  // a connection taken from the pool (the NameNode may have closed it while it was idle) goes
  // again on the next idle or a fresh connection to the same NameNode, without counting as a
  // round (at most once more than the pool holds connections). While every NameNode answers
  // as a standby or cannot be reached (a failover), the rounds go again after jittered,
  // growing pauses for up to Timeouts::Failover, or until ctx is done.
  base::Error Call(const base::Context& ctx, const std::string& method, const google::protobuf::MessageLite& req,
                   google::protobuf::MessageLite* resp);
  base::Error Call(const std::string& method, const google::protobuf::MessageLite& req,
                   google::protobuf::MessageLite* resp);

 private:
  Namenode(std::vector<std::string> addresses, NamenodeAuth auth, Timeouts t);
  base::Result<std::unique_ptr<NamenodeConn>> take(size_t index, bool* pooled, const base::Context& ctx);
  // Whether method only reads (the NameNode's state does not change): such a call may go again.
  static bool readOnly(const std::string& method);
  // Two rounds over the NameNodes; *again tells whether the failure is one of a failover (all
  // standbys or unreachable, and the call safe to send again).
  base::Error callRound(const base::Context& ctx, const std::string& method, const google::protobuf::MessageLite& req,
                        google::protobuf::MessageLite* resp, bool* again);
  void giveBack(size_t index, std::unique_ptr<NamenodeConn> conn);

  const std::vector<std::string> addresses_;
  const NamenodeAuth auth_;
  const Timeouts timeouts_;
  const std::string clientId_;
  std::atomic<size_t> current_{0};
  std::mutex mu_;
  std::vector<std::pair<size_t, std::unique_ptr<NamenodeConn>>> idle_;  // guarded by mu_
};

}  // namespace sys::hdfs
