#include "lib/sys/hdfs/datanode_sasl.h"

#include <sasl/sasl.h>
#include <sasl/saslutil.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "lib/base/io.h"
#include "lib/base/fmt.h"
#include "lib/base/strings.h"
#include "lib/sys/hdfs/wire.h"
#include "lib/sys/krb5/sasl_gssapi.h"

namespace sys::hdfs {

namespace pb = sys_hdfs_proto;
using krb5::Qop;

namespace {

// The names the DataNode's side of DIGEST-MD5 uses: digest-uri "hdfs/0".
constexpr char kService[] = "hdfs";
constexpr char kServerName[] = "0";
constexpr char kMechanism[] = "DIGEST-MD5";
// Wrapped tokens without a byte of data in a row before the DataNode is taken to stall us.
constexpr int kMaxEmptyTokens = 1000;

// The library takes every callback as int (*)(); it calls each with the signature of its kind.
template <class F>
int (*callback(F* f))() {
  return reinterpret_cast<int (*)()>(reinterpret_cast<void (*)()>(f));
}

bool has(uint8_t mask, Qop q) { return (mask & static_cast<uint8_t>(q)) != 0; }

// The library keeps its messages to itself (no syslog lines); errors reach us as values.
int discardLog(void*, int, const char*) { return SASL_OK; }

base::Error startLibrary() {
  static std::once_flag once;
  static int rc = SASL_OK;
  std::call_once(once, [] {
    static sasl_callback_t callbacks[] = {
        {SASL_CB_LOG, callback(&discardLog), nullptr},
        {SASL_CB_LIST_END, nullptr, nullptr},
    };
    rc = sasl_client_init(callbacks);
  });
  if (rc != SASL_OK) return base::New(std::string("hdfs: sasl: the library does not start: ") + sasl_errstring(rc, nullptr, nullptr));
  return nullptr;
}

std::string encode64(const std::string& in) {
  // Base64 takes 4 bytes per 3, plus the terminating NUL the library writes.
  std::string out(in.size() / 3 * 4 + 8, '\0');
  unsigned len = 0;
  sasl_encode64(in.data(), static_cast<unsigned>(in.size()), out.data(), static_cast<unsigned>(out.size()), &len);
  out.resize(len);
  return out;
}

// One DIGEST-MD5 exchange: the library's connection and the credentials its callbacks hand
// out, which live as long as it.
class Session {
 public:
  Session(std::string user, const std::string& password) : user_(std::move(user)) {
    secret_.resize(sizeof(sasl_secret_t) + password.size());
    auto* s = reinterpret_cast<sasl_secret_t*>(secret_.data());
    s->len = password.size();
    std::memcpy(s->data, password.data(), password.size());
    callbacks_[0] = {SASL_CB_AUTHNAME, callback(&Session::simple), this};
    callbacks_[1] = {SASL_CB_USER, callback(&Session::simple), this};
    callbacks_[2] = {SASL_CB_PASS, callback(&Session::pass), this};
    callbacks_[3] = {SASL_CB_GETREALM, callback(&Session::realm), this};
    callbacks_[4] = {SASL_CB_LIST_END, nullptr, nullptr};
  }
  ~Session() {
    if (conn_ != nullptr) sasl_dispose(&conn_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  base::Error Start(uint8_t protection, std::string* first);
  // The answer to a message of the DataNode; *done once the exchange is complete.
  base::Error Step(const std::string& in, std::string* out, bool* done);
  base::Error Agreed(Qop* q, unsigned* maxOut);
  base::Error Encode(const uint8_t* p, size_t n, const char** out, unsigned* outLen);
  base::Error Decode(const uint8_t* p, size_t n, const char** out, unsigned* outLen);

 private:
  static int simple(void* self, int id, const char** result, unsigned* len) {
    auto* s = static_cast<Session*>(self);
    if (id != SASL_CB_AUTHNAME && id != SASL_CB_USER) return SASL_BADPARAM;
    *result = s->user_.c_str();
    if (len != nullptr) *len = static_cast<unsigned>(s->user_.size());
    return SASL_OK;
  }
  static int pass(sasl_conn_t*, void* self, int id, sasl_secret_t** secret) {
    if (id != SASL_CB_PASS) return SASL_BADPARAM;
    *secret = reinterpret_cast<sasl_secret_t*>(static_cast<Session*>(self)->secret_.data());
    return SASL_OK;
  }
  // The realm the DataNode names ("0"); there is only ever one.
  static int realm(void*, int id, const char** available, const char** result) {
    if (id != SASL_CB_GETREALM) return SASL_BADPARAM;
    *result = (available != nullptr && available[0] != nullptr) ? available[0] : "";
    return SASL_OK;
  }
  base::Error failure(const std::string& what, int rc) const {
    const char* detail = conn_ != nullptr ? sasl_errdetail(conn_) : sasl_errstring(rc, nullptr, nullptr);
    return base::New("hdfs: sasl " + what + ": " + (detail != nullptr ? detail : "error " + std::to_string(rc)));
  }

  std::string user_;
  std::vector<uint8_t> secret_;
  sasl_callback_t callbacks_[5];
  sasl_conn_t* conn_ = nullptr;
};

base::Error Session::Start(uint8_t protection, std::string* first) {
  if (base::Error err = startLibrary()) return err;
  int rc = sasl_client_new(kService, kServerName, nullptr, nullptr, callbacks_, 0, &conn_);
  if (rc != SASL_OK) return failure("start", rc);
  // The strength of a layer: 0 authentication, 1 integrity, a cipher's key bits for privacy.
  sasl_security_properties_t props{};
  props.min_ssf = has(protection, Qop::kAuthentication) ? 0 : has(protection, Qop::kIntegrity) ? 1 : 2;
  props.max_ssf = has(protection, Qop::kPrivacy) ? 256 : has(protection, Qop::kIntegrity) ? 1 : 0;
  props.maxbufsize = kMaxSaslToken;
  rc = sasl_setprop(conn_, SASL_SEC_PROPS, &props);
  if (rc != SASL_OK) return failure("settings", rc);
  const char* out = nullptr;
  unsigned outLen = 0;
  const char* mech = nullptr;
  rc = sasl_client_start(conn_, kMechanism, nullptr, &out, &outLen, &mech);
  if (rc == SASL_NOMECH) {
    return base::New("hdfs: sasl: the DIGEST-MD5 mechanism is not available (is libsasl2-modules installed?)");
  }
  if (rc != SASL_OK && rc != SASL_CONTINUE) return failure("start", rc);
  first->assign(out != nullptr ? out : "", outLen);
  return nullptr;
}

base::Error Session::Step(const std::string& in, std::string* out, bool* done) {
  const char* o = nullptr;
  unsigned oLen = 0;
  const int rc = sasl_client_step(conn_, in.data(), static_cast<unsigned>(in.size()), nullptr, &o, &oLen);
  if (rc != SASL_OK && rc != SASL_CONTINUE) return failure("exchange", rc);
  out->assign(o != nullptr ? o : "", oLen);
  *done = rc == SASL_OK;
  return nullptr;
}

base::Error Session::Agreed(Qop* q, unsigned* maxOut) {
  const void* v = nullptr;
  int rc = sasl_getprop(conn_, SASL_SSF, &v);
  if (rc != SASL_OK || v == nullptr) return failure("layer", rc);
  const sasl_ssf_t ssf = *static_cast<const sasl_ssf_t*>(v);
  *q = ssf == 0 ? Qop::kAuthentication : ssf == 1 ? Qop::kIntegrity : Qop::kPrivacy;
  rc = sasl_getprop(conn_, SASL_MAXOUTBUF, &v);
  if (rc != SASL_OK || v == nullptr) return failure("layer", rc);
  *maxOut = *static_cast<const unsigned*>(v);
  return nullptr;
}

base::Error Session::Encode(const uint8_t* p, size_t n, const char** out, unsigned* outLen) {
  const int rc = sasl_encode(conn_, reinterpret_cast<const char*>(p), static_cast<unsigned>(n), out, outLen);
  if (rc != SASL_OK) return failure("wrap", rc);
  return nullptr;
}

base::Error Session::Decode(const uint8_t* p, size_t n, const char** out, unsigned* outLen) {
  const int rc = sasl_decode(conn_, reinterpret_cast<const char*>(p), static_cast<unsigned>(n), out, outLen);
  if (rc != SASL_OK) return failure("unwrap", rc);
  return nullptr;
}

// A DataNode connection under the integrity or privacy layer: each direction is a sequence of
// wrapped tokens, each after its 4-byte big-endian length.
class SaslStream final : public DataStream {
 public:
  SaslStream(std::unique_ptr<TcpConn> conn, std::unique_ptr<Session> session, unsigned maxOut)
      : conn_(std::move(conn)), session_(std::move(session)), maxOut_(std::max(maxOut, 1024u)) {}

  base::Error ReadSome(uint8_t* p, size_t n, size_t* got) override {
    *got = 0;
    for (int empty = 0; plainPos_ == plain_.size(); empty++) {
      if (empty == kMaxEmptyTokens) return base::New("hdfs: datanode " + Address() + " sends only empty wrapped tokens");
      if (base::Error err = nextToken()) return err;
    }
    const size_t k = std::min(n, plain_.size() - plainPos_);
    std::memcpy(p, plain_.data() + plainPos_, k);
    plainPos_ += k;
    *got = k;
    return nullptr;
  }

  base::Error WriteAll(const uint8_t* p, size_t n) override {
    for (size_t done = 0; done < n;) {
      const size_t k = std::min<size_t>(n - done, maxOut_);
      const char* out = nullptr;
      unsigned outLen = 0;
      if (base::Error err = session_->Encode(p + done, k, &out, &outLen)) return err;
      // The library's output already starts with the token's length.
      if (base::Error err = conn_->WriteAll(reinterpret_cast<const uint8_t*>(out), outLen)) return err;
      done += k;
    }
    return nullptr;
  }

  const std::string& Address() const override { return conn_->Address(); }

 private:
  base::Error nextToken() {
    uint8_t head[4];
    if (base::Error err = conn_->ReadFull(head, sizeof(head))) return err;
    const uint32_t len = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
    if (len == 0 || len > kMaxSaslToken) {
      return base::New("hdfs: datanode " + Address() + " sent a wrapped token of " + std::to_string(len) +
                       " bytes (at most " + std::to_string(kMaxSaslToken) + ")");
    }
    token_.resize(sizeof(head) + len);
    std::memcpy(token_.data(), head, sizeof(head));
    if (base::Error err = conn_->ReadFull(token_.data() + sizeof(head), len)) {
      return err == base::ErrEOF ? base::ErrUnexpectedEOF : err;
    }
    const char* out = nullptr;
    unsigned outLen = 0;
    if (base::Error err = session_->Decode(token_.data(), token_.size(), &out, &outLen)) {
      return base::Wrap(err, "hdfs: datanode " + Address());
    }
    plain_.assign(out != nullptr ? out : "", outLen);
    plainPos_ = 0;
    return nullptr;
  }

  std::unique_ptr<TcpConn> conn_;
  std::unique_ptr<Session> session_;
  const unsigned maxOut_;
  std::vector<uint8_t> token_;
  std::string plain_;  // unwrapped bytes; [plainPos_, end) not yet read
  size_t plainPos_ = 0;
};

std::string message(const std::string& payload) {
  pb::DataTransferEncryptorMessageProto m;
  m.set_status(pb::DataTransferEncryptorMessageProto::SUCCESS);
  m.set_payload(payload);
  std::string out;
  AppendDelimited(&out, m);
  return out;
}

base::Error readAnswer(TcpConn& conn, std::string* payload) {
  uint32_t len = 0;
  for (int shift = 0;; shift += 7) {
    if (shift > 28) return base::New("hdfs: overlong length of a sasl answer from datanode " + conn.Address());
    uint8_t b = 0;
    if (base::Error err = conn.ReadFull(&b, 1)) {
      return base::Wrap(err == base::ErrEOF ? base::ErrUnexpectedEOF : err,
                        "hdfs: datanode " + conn.Address() + " ended the sasl handshake");
    }
    len |= uint32_t(b & 0x7F) << shift;
    if ((b & 0x80) == 0) break;
  }
  if (len > kMaxSaslMessage) {
    return base::New("hdfs: datanode " + conn.Address() + " sent a sasl answer of " + std::to_string(len) +
                     " bytes (at most " + std::to_string(kMaxSaslMessage) + ")");
  }
  std::vector<uint8_t> body(len);
  if (base::Error err = conn.ReadFull(body.data(), len)) {
    return base::Wrap(err == base::ErrEOF ? base::ErrUnexpectedEOF : err,
                      "hdfs: datanode " + conn.Address() + " ended the sasl handshake");
  }
  return DecodeSaslAnswer(body.data(), body.size(), conn.Address(), payload);
}

}  // namespace

base::Result<uint8_t> ParseDataTransferProtection(const std::string& value) {
  uint8_t mask = 0;
  for (size_t start = 0; start <= value.size();) {
    size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    const std::string name(base::TrimSpace(std::string_view(value).substr(start, comma - start)));
    start = comma + 1;
    if (name.empty()) continue;
    auto q = krb5::ParseQop(name);
    if (!q.ok()) return base::New(base::Sprintf("hdfs: dfs.data.transfer.protection: unknown level %q", name));
    mask |= static_cast<uint8_t>(*q);
  }
  return mask;
}

base::Error DecodeSaslAnswer(const uint8_t* p, size_t n, const std::string& address, std::string* payload) {
  pb::DataTransferEncryptorMessageProto m;
  if (!m.ParseFromArray(p, static_cast<int>(n))) {
    return base::New("hdfs: malformed sasl answer from datanode " + address);
  }
  const std::string why = m.message().empty() ? "no reason given" : m.message();
  switch (m.status()) {
    case pb::DataTransferEncryptorMessageProto::SUCCESS:
      *payload = m.payload();
      return nullptr;
    case pb::DataTransferEncryptorMessageProto::ERROR_UNKNOWN_KEY:
      return base::New("hdfs: datanode " + address + " does not know the encryption key: " + why);
    default:
      if (m.accesstokenerror()) {
        return base::New("hdfs: datanode " + address + " refused the block access token: " + why);
      }
      return base::New("hdfs: datanode " + address + " refused the sasl handshake: " + why);
  }
}

base::Result<std::unique_ptr<DataStream>> DatanodeSasl(std::unique_ptr<TcpConn> conn, const pb::TokenProto& token,
                                                       uint8_t protection) {
  // The user name and the password are the token's identifier and password in base64.
  auto session = std::make_unique<Session>(encode64(token.identifier()), encode64(token.password()));
  std::string out;
  if (base::Error err = session->Start(protection, &out)) return err;
  std::string first;
  for (int shift = 24; shift >= 0; shift -= 8) first.push_back(static_cast<char>((kSaslTransferMagic >> shift) & 0xFF));
  first += message(out);
  if (base::Error err = conn->WriteAll(first)) return err;
  // DIGEST-MD5 takes two rounds: the DataNode's challenge and our response, then its proof that
  // it knows the password too. A DataNode that asks for more is not speaking it.
  bool done = false;
  for (int round = 0; round < 2 && !done; round++) {
    std::string in;
    if (base::Error err = readAnswer(*conn, &in)) return err;
    if (base::Error err = session->Step(in, &out, &done)) {
      return base::Wrap(err, "hdfs: sasl with datanode " + conn->Address());
    }
    if (!done && round == 0) {
      if (base::Error err = conn->WriteAll(message(out))) return err;
    }
  }
  if (!done) return base::New("hdfs: datanode " + conn->Address() + " did not complete the sasl handshake");
  Qop agreed = Qop::kAuthentication;
  unsigned maxOut = 0;
  if (base::Error err = session->Agreed(&agreed, &maxOut)) return err;
  if (!has(protection, agreed)) {
    return base::New(std::string("hdfs: datanode ") + conn->Address() + " agreed on " + krb5::QopName(agreed) +
                     ", which dfs.data.transfer.protection does not allow");
  }
  if (agreed == Qop::kAuthentication) return std::unique_ptr<DataStream>(std::move(conn));
  return std::unique_ptr<DataStream>(new SaslStream(std::move(conn), std::move(session), maxOut));
}

}  // namespace sys::hdfs
