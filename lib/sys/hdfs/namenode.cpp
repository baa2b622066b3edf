#include "lib/sys/hdfs/namenode.h"

#include <random>

#include "lib/sys/hdfs/errors.h"
#include "lib/sys/hdfs/proto/hadoop_subset.pb.h"
#include "lib/sys/hdfs/wire.h"

namespace sys::hdfs {

namespace pb = sys_hdfs_proto;

namespace {

constexpr int32_t kConnectionContextCallId = -3;
constexpr size_t kMaxIdle = 16;

pb::RpcRequestHeaderProto requestHeader(int32_t callId, const std::string& clientId) {
  pb::RpcRequestHeaderProto h;
  h.set_rpckind(pb::RPC_PROTOCOL_BUFFER);
  h.set_rpcop(pb::RpcRequestHeaderProto::RPC_FINAL_PACKET);
  h.set_callid(callId);
  h.set_clientid(clientId);
  h.set_retrycount(-1);
  return h;
}

std::string framed(const std::string& payload) {
  std::string out;
  const uint32_t n = static_cast<uint32_t>(payload.size());
  out.push_back(static_cast<char>(n >> 24));
  out.push_back(static_cast<char>(n >> 16));
  out.push_back(static_cast<char>(n >> 8));
  out.push_back(static_cast<char>(n));
  return out + payload;
}

std::string newClientId() {
  std::random_device rd;
  std::string id(16, '\0');
  for (char& c : id) c = static_cast<char>(rd() & 0xFF);
  return id;
}

}  // namespace

base::Result<std::unique_ptr<NamenodeConn>> NamenodeConn::Connect(const std::string& address,
                                                                   const std::string& user,
                                                                   const std::string& clientId, const Timeouts& t) {
  auto tcp = TcpConn::Dial(address, t.Dial, t.IO);
  if (!tcp.ok()) return tcp.err();
  // "hrpc", version 9, service class 0, authentication protocol 0 (none).
  static const uint8_t kHeader[7] = {'h', 'r', 'p', 'c', 9, 0, 0};
  std::string payload;
  AppendDelimited(&payload, requestHeader(kConnectionContextCallId, clientId));
  pb::IpcConnectionContextProto ctx;
  ctx.mutable_userinfo()->set_effectiveuser(user);
  ctx.set_protocol(kClientProtocol);
  AppendDelimited(&payload, ctx);
  if (base::Error err = (*tcp)->WriteAll(kHeader, sizeof(kHeader))) return err;
  if (base::Error err = (*tcp)->WriteAll(framed(payload))) return err;
  return std::unique_ptr<NamenodeConn>(new NamenodeConn(std::move(*tcp), clientId));
}

base::Error NamenodeConn::Call(const std::string& method, const google::protobuf::MessageLite& req,
                               google::protobuf::MessageLite* resp) {
  const int32_t callId = nextCallId_++;
  std::string payload;
  AppendDelimited(&payload, requestHeader(callId, clientId_));
  pb::RequestHeaderProto rh;
  rh.set_methodname(method);
  rh.set_declaringclassprotocolname(kClientProtocol);
  rh.set_clientprotocolversion(1);
  AppendDelimited(&payload, rh);
  AppendDelimited(&payload, req);
  if (base::Error err = conn_->WriteAll(framed(payload))) {
    broken_ = true;
    return err;
  }
  base::Error err = readResponse(callId, resp);
  if (err && !base::As<RemoteError>(err)) broken_ = true;
  return err;
}

base::Error NamenodeConn::readResponse(int32_t callId, google::protobuf::MessageLite* resp) {
  uint8_t len[4];
  if (base::Error err = conn_->ReadFull(len, 4)) return err;
  const uint32_t n = (uint32_t(len[0]) << 24) | (uint32_t(len[1]) << 16) | (uint32_t(len[2]) << 8) | len[3];
  if (n > kMaxFrameLength) {
    return base::New("hdfs: response frame of " + std::to_string(n) + " bytes from " + conn_->Address() +
                     " exceeds the limit");
  }
  std::string frame(n, '\0');
  if (base::Error err = conn_->ReadFull(reinterpret_cast<uint8_t*>(frame.data()), n)) return err;
  pb::RpcResponseHeaderProto header;
  if (base::Error err = DecodeResponse(reinterpret_cast<const uint8_t*>(frame.data()), n, &header, resp)) {
    return err;
  }
  if (header.callid() != static_cast<uint32_t>(callId)) {
    return base::New("hdfs: response for call " + std::to_string(header.callid()) + " to call " +
                     std::to_string(callId));
  }
  if (header.status() == pb::RpcResponseHeaderProto::SUCCESS) return nullptr;
  base::Error remote = base::MakeError<RemoteError>(header.exceptionclassname(), header.errormsg());
  if (header.status() == pb::RpcResponseHeaderProto::FATAL) {
    broken_ = true;  // the NameNode closes the connection after a fatal answer
    return base::Wrap(remote, "hdfs: fatal rpc error");
  }
  return remote;
}

Namenode::Namenode(std::vector<std::string> addresses, std::string user, Timeouts t)
    : addresses_(std::move(addresses)), user_(std::move(user)), timeouts_(t), clientId_(newClientId()) {}

base::Result<std::shared_ptr<Namenode>> Namenode::Connect(std::vector<std::string> addresses, std::string user,
                                                          Timeouts t) {
  if (addresses.empty()) return base::New("hdfs: missing namenode addresses");
  std::shared_ptr<Namenode> nn(new Namenode(std::move(addresses), std::move(user), t));
  base::Error last;
  for (size_t i = 0; i < nn->addresses_.size(); i++) {
    auto conn = NamenodeConn::Connect(nn->addresses_[i], nn->user_, nn->clientId_, t);
    if (conn.ok()) {
      nn->current_ = i;
      nn->giveBack(i, std::move(*conn));
      return nn;
    }
    last = conn.err();
  }
  return last;
}

base::Result<std::unique_ptr<NamenodeConn>> Namenode::take(size_t index, bool* pooled) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
      if (it->first != index) continue;
      std::unique_ptr<NamenodeConn> conn = std::move(it->second);
      idle_.erase(it);
      *pooled = true;
      return conn;
    }
  }
  *pooled = false;
  return NamenodeConn::Connect(addresses_[index], user_, clientId_, timeouts_);
}

void Namenode::giveBack(size_t index, std::unique_ptr<NamenodeConn> conn) {
  if (conn->Broken()) return;
  std::lock_guard<std::mutex> lock(mu_);
  if (idle_.size() < kMaxIdle) idle_.emplace_back(index, std::move(conn));
}

base::Error Namenode::Call(const std::string& method, const google::protobuf::MessageLite& req,
                           google::protobuf::MessageLite* resp) {
  base::Error last;
  const size_t n = addresses_.size();
  for (size_t attempt = 0; attempt < 2 * n; attempt++) {
    const size_t index = current_.load() % n;
    bool pooled = false;
    auto conn = take(index, &pooled);
    if (conn.ok()) {
      last = (*conn)->Call(method, req, resp);
      giveBack(index, std::move(*conn));
      if (!last) return nullptr;
      if (base::As<RemoteError>(last) && !base::Is(last, ErrStandby)) return last;
      // A connection kept idle may have been closed by the NameNode: try a fresh one first.
      if (pooled && !base::As<RemoteError>(last)) continue;
    } else {
      last = conn.err();
    }
    size_t expected = index;
    current_.compare_exchange_strong(expected, (index + 1) % n);
  }
  return last;
}

}  // namespace sys::hdfs
