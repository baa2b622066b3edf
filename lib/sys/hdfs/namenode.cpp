#include "lib/sys/hdfs/namenode.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "lib/sys/hdfs/errors.h"
#include "lib/sys/hdfs/proto/hadoop_subset.pb.h"
#include "lib/sys/hdfs/wire.h"

namespace sys::hdfs {

namespace pb = sys_hdfs_proto;

namespace {

constexpr int32_t kConnectionContextCallId = -3;
constexpr int32_t kSaslCallId = -33;
// Rounds of the SASL exchange before the NameNode is taken to loop.
constexpr int kMaxSaslRounds = 16;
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
                                                                   const NamenodeAuth& auth,
                                                                   const std::string& clientId, const Timeouts& t,
                                                                   const base::Context& ctx) {
  auto tcp = TcpConn::Dial(address, t.Dial, t.IO, ctx);
  if (!tcp.ok()) return tcp.err();
  // "hrpc", version 9, service class 0, authentication protocol 0 (none) or 0xDF (SASL).
  const uint8_t header[7] = {'h', 'r', 'p', 'c', 9, 0, static_cast<uint8_t>(auth.Kerberos ? 0xDF : 0)};
  if (base::Error err = (*tcp)->WriteAll(header, sizeof(header))) return err;
  std::unique_ptr<NamenodeConn> conn(new NamenodeConn(std::move(*tcp), clientId));
  std::string user = auth.User;
  if (auth.Kerberos) {
    if (base::Error err = conn->saslHandshake(auth)) return err;
    user = auth.Kerberos->Principal();
  }
  std::string payload;
  AppendDelimited(&payload, requestHeader(kConnectionContextCallId, clientId));
  pb::IpcConnectionContextProto context;
  context.mutable_userinfo()->set_effectiveuser(user);
  context.set_protocol(kClientProtocol);
  AppendDelimited(&payload, context);
  if (base::Error err = conn->writeFrame(payload)) return err;
  return conn;
}

namespace {

base::Error saslFailure(const std::string& address, const std::string& why) {
  return base::New("hdfs: sasl with " + address + ": " + why);
}

}  // namespace

// The SASL exchange of Hadoop IPC under the SASL call id: NEGOTIATE (the NameNode lists its
// mechanisms), INITIATE with the first GSSAPI token, CHALLENGE / RESPONSE rounds, SUCCESS.
base::Error NamenodeConn::saslHandshake(const NamenodeAuth& auth) {
  const std::string& address = conn_->Address();
  auto sasl = krb5::GssapiSasl::New(auth.Kerberos, auth.ServicePrincipal,
                                    static_cast<uint8_t>(krb5::Qop::kPrivacy) |
                                        static_cast<uint8_t>(krb5::Qop::kIntegrity) |
                                        static_cast<uint8_t>(krb5::Qop::kAuthentication));
  if (!sasl.ok()) return sasl.err();
  pb::RpcSaslProto out;
  out.set_state(pb::RpcSaslProto::NEGOTIATE);
  for (int round = 0; round < kMaxSaslRounds; round++) {
    std::string payload;
    AppendDelimited(&payload, requestHeader(kSaslCallId, ""));
    AppendDelimited(&payload, out);
    if (base::Error err = writeFrame(payload)) return err;
    std::string frame;
    if (base::Error err = readFrame(&frame)) return err;
    DelimitedReader r(reinterpret_cast<const uint8_t*>(frame.data()), frame.size());
    pb::RpcResponseHeaderProto header;
    if (base::Error err = r.Next(&header)) return err;
    if (header.status() != pb::RpcResponseHeaderProto::SUCCESS) {
      return saslFailure(address, header.exceptionclassname() + ": " + header.errormsg());
    }
    if (header.callid() != static_cast<uint32_t>(kSaslCallId)) {
      return saslFailure(address, "answer for call " + std::to_string(header.callid()));
    }
    pb::RpcSaslProto in;
    if (base::Error err = r.Next(&in)) return err;
    out.Clear();
    base::Result<std::string> token = std::string();
    switch (in.state()) {
      case pb::RpcSaslProto::NEGOTIATE: {
        const pb::RpcSaslProto::SaslAuth* chosen = nullptr;
        for (const auto& a : in.auths()) {
          if (a.mechanism() == "GSSAPI") chosen = &a;
        }
        if (chosen == nullptr) return saslFailure(address, "the namenode offers no GSSAPI (Kerberos) authentication");
        token = (*sasl)->Start();
        if (!token.ok()) return token.err();
        out.set_state(pb::RpcSaslProto::INITIATE);
        *out.add_auths() = *chosen;
        out.mutable_auths(0)->clear_challenge();
        break;
      }
      case pb::RpcSaslProto::CHALLENGE:
        token = (*sasl)->Step(in.token());
        if (!token.ok()) return token.err();
        out.set_state(pb::RpcSaslProto::RESPONSE);
        break;
      case pb::RpcSaslProto::SUCCESS:
        if (in.has_token() && !(*sasl)->Complete()) {
          auto last = (*sasl)->Step(in.token());
          if (!last.ok()) return last.err();
        }
        if (!(*sasl)->Complete()) return saslFailure(address, "success before the security layer was agreed");
        if ((*sasl)->Chosen() != krb5::Qop::kAuthentication) layer_ = std::move(*sasl);
        return nullptr;
      default:
        return saslFailure(address, "unexpected state " + std::to_string(in.state()));
    }
    out.set_token(*token);
  }
  return saslFailure(address, "no end of the exchange after " + std::to_string(kMaxSaslRounds) + " rounds");
}

base::Error NamenodeConn::writeFrame(const std::string& payload) {
  if (!layer_) return conn_->WriteAll(framed(payload));
  auto token = layer_->Wrap(framed(payload));
  if (!token.ok()) return token.err();
  pb::RpcSaslProto wrap;
  wrap.set_state(pb::RpcSaslProto::WRAP);
  wrap.set_token(*token);
  std::string outer;
  AppendDelimited(&outer, requestHeader(kSaslCallId, ""));
  AppendDelimited(&outer, wrap);
  return conn_->WriteAll(framed(outer));
}

base::Error NamenodeConn::readFrame(std::string* frame, bool outer) {
  uint8_t len[4];
  if (base::Error err = readRaw(len, 4, outer)) return err;
  const uint32_t n = (uint32_t(len[0]) << 24) | (uint32_t(len[1]) << 16) | (uint32_t(len[2]) << 8) | len[3];
  if (n > kMaxFrameLength) {
    return base::New("hdfs: response frame of " + std::to_string(n) + " bytes from " + conn_->Address() +
                     " exceeds the limit");
  }
  frame->assign(n, '\0');
  return readRaw(reinterpret_cast<uint8_t*>(frame->data()), n, outer);
}

// Reads n bytes of the response stream: straight from the socket (without a security layer, or
// for the outer frames that carry the WRAP messages), else from the unwrapped tokens.
base::Error NamenodeConn::readRaw(uint8_t* p, size_t n, bool outer) {
  if (!layer_ || outer) return conn_->ReadFull(p, n);
  while (n > 0) {
    if (unwrappedPos_ == unwrapped_.size()) {
      std::string frame;
      if (base::Error err = readFrame(&frame, true)) return err;
      DelimitedReader r(reinterpret_cast<const uint8_t*>(frame.data()), frame.size());
      pb::RpcResponseHeaderProto header;
      pb::RpcSaslProto wrap;
      if (base::Error e = r.Next(&header)) return e;
      if (header.status() != pb::RpcResponseHeaderProto::SUCCESS) {
        return base::MakeError<RemoteError>(header.exceptionclassname(), header.errormsg());
      }
      if (base::Error e = r.Next(&wrap)) return e;
      if (header.callid() != static_cast<uint32_t>(kSaslCallId) || wrap.state() != pb::RpcSaslProto::WRAP) {
        return base::New("hdfs: unwrapped message from " + conn_->Address() + " on a protected connection");
      }
      auto plain = layer_->Unwrap(wrap.token());
      if (!plain.ok()) return plain.err();
      unwrapped_ = std::move(*plain);
      unwrappedPos_ = 0;
      continue;
    }
    const size_t take = std::min(n, unwrapped_.size() - unwrappedPos_);
    std::memcpy(p, unwrapped_.data() + unwrappedPos_, take);
    unwrappedPos_ += take;
    p += take;
    n -= take;
  }
  return nullptr;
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
  const uint64_t before = conn_->BytesRead();
  unanswered_ = false;
  base::Error err = writeFrame(payload);
  if (!err) err = readResponse(callId, resp);
  if (err && !base::As<RemoteError>(err)) {
    broken_ = true;
    unanswered_ = conn_->BytesRead() == before;
  }
  return err;
}

base::Error NamenodeConn::readResponse(int32_t callId, google::protobuf::MessageLite* resp) {
  std::string frame;
  if (base::Error err = readFrame(&frame)) return err;
  pb::RpcResponseHeaderProto header;
  if (base::Error err = DecodeResponse(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), &header, resp)) {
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

Namenode::Namenode(std::vector<std::string> addresses, NamenodeAuth auth, Timeouts t)
    : addresses_(std::move(addresses)), auth_(std::move(auth)), timeouts_(t), clientId_(newClientId()) {}

base::Result<std::shared_ptr<Namenode>> Namenode::Connect(std::vector<std::string> addresses, NamenodeAuth auth,
                                                          Timeouts t) {
  if (addresses.empty()) return base::New("hdfs: missing namenode addresses");
  std::shared_ptr<Namenode> nn(new Namenode(std::move(addresses), std::move(auth), t));
  base::Error last;
  for (size_t i = 0; i < nn->addresses_.size(); i++) {
    auto conn = NamenodeConn::Connect(nn->addresses_[i], nn->auth_, nn->clientId_, t);
    if (conn.ok()) {
      nn->current_ = i;
      nn->giveBack(i, std::move(*conn));
      return nn;
    }
    last = conn.err();
  }
  return last;
}

base::Result<std::unique_ptr<NamenodeConn>> Namenode::take(size_t index, bool* pooled, const base::Context& ctx) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
      if (it->first != index) continue;
      std::unique_ptr<NamenodeConn> conn = std::move(it->second);
      idle_.erase(it);
      *pooled = true;
      conn->SetContext(ctx);
      return conn;
    }
  }
  *pooled = false;
  return NamenodeConn::Connect(addresses_[index], auth_, clientId_, timeouts_, ctx);
}

void Namenode::giveBack(size_t index, std::unique_ptr<NamenodeConn> conn) {
  if (conn->Broken()) return;
  conn->SetContext(base::Background());  // the caller's context ends with its call
  std::lock_guard<std::mutex> lock(mu_);
  if (idle_.size() < kMaxIdle) idle_.emplace_back(index, std::move(conn));
}

bool Namenode::readOnly(const std::string& method) {
  return method == "getFileInfo" || method == "getListing" || method == "getBlockLocations" ||
         method == "getServerDefaults";
}

base::Error Namenode::Call(const std::string& method, const google::protobuf::MessageLite& req,
                           google::protobuf::MessageLite* resp) {
  return Call(base::Background(), method, req, resp);
}

base::Error Namenode::Call(const base::Context& ctx, const std::string& method,
                           const google::protobuf::MessageLite& req, google::protobuf::MessageLite* resp) {
  const auto giveUp = std::chrono::steady_clock::now() + timeouts_.Failover.chrono();
  FailoverBackoff backoff;
  for (;;) {
    bool again = false;
    base::Error last = callRound(ctx, method, req, resp, &again);
    if (last && ctx.IsDone()) return last;
    if (!last || !again) return last;
    // Every NameNode answered as a standby or could not be reached: a failover takes seconds,
    // so the round goes again after a pause, until the failover time is spent.
    const auto pause = backoff.Next();
    if (std::chrono::steady_clock::now() + pause > giveUp) return last;
    if (ctx.WaitFor(pause)) {
      return base::Wrap(last, "hdfs: " + method + " given up during a failover (" + ctx.Err().Message() + ")");
    }
  }
}

base::Error Namenode::callRound(const base::Context& ctx, const std::string& method,
                                const google::protobuf::MessageLite& req, google::protobuf::MessageLite* resp,
                                bool* again) {
  base::Error last;
  const size_t n = addresses_.size();
  size_t staleLeft = readOnly(method) ? kMaxIdle + 1 : 0;
  size_t attempt = 0;
  // Whether every failure of the round leaves the call undone or harmless to repeat.
  bool retryable = true;
  while (attempt < 2 * n) {
    if (ctx.IsDone()) return last ? last : base::Wrap(ctx.Err(), "hdfs: " + method);
    const size_t index = current_.load() % n;
    bool pooled = false;
    auto conn = take(index, &pooled, ctx);
    if (conn.ok()) {
      last = (*conn)->Call(method, req, resp);
      const bool stale = pooled && (*conn)->Broken() && (*conn)->Unanswered();
      // Bytes of an answer came before the failure: a NameNode that answers (a malformed or
      // oversized frame) is no failover, so no later round waits for one.
      const bool answered = (*conn)->Broken() && !(*conn)->Unanswered();
      giveBack(index, std::move(*conn));
      if (!last) return nullptr;
      if (base::As<RemoteError>(last) && !base::Is(last, ErrStandby)) return last;
      if (!base::As<RemoteError>(last) && (answered || !readOnly(method))) retryable = false;
      // A connection kept idle may have been closed by the NameNode: that says nothing of the
      // NameNode itself, so the same one is asked again.
      if (stale && staleLeft > 0) {
        staleLeft--;
        continue;
      }
      if (pooled && !base::As<RemoteError>(last)) {
        attempt++;
        continue;
      }
    } else {
      last = conn.err();
    }
    size_t expected = index;
    current_.compare_exchange_strong(expected, (index + 1) % n);
    attempt++;
  }
  *again = retryable;
  return last;
}

std::chrono::nanoseconds FailoverBackoff::Next() {
  thread_local std::minstd_rand rng{std::random_device{}()};
  const auto cap = std::min(kMaxPause, kFirstPause * (int64_t{1} << std::min(rounds_, 10)));
  rounds_++;
  // Between half the pause and all of it, so that many callers do not ask in step.
  std::uniform_int_distribution<int64_t> jitter(cap.count() / 2, cap.count());
  return std::chrono::nanoseconds(jitter(rng));
}

}  // namespace sys::hdfs
