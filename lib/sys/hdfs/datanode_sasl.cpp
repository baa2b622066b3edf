/*
 * Runs the client's half of a DIGEST-MD5 handshake on a DataNode connection and, when integrity or
 * privacy was agreed, returns a stream that wraps what is written and unwraps what is read. The
 * handshake sends an opening, answers the server's challenge and checks its proof before it gives
 * out a stream. The connection and the digest object then move together into that stream, because
 * the digest holds the keys and sequence numbers the later tokens need. Lengths and answers are
 * decoded by functions that take plain bytes and an address, so they need no connection.
 */
#include "lib/sys/hdfs/datanode_sasl.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/base/io.h"
#include "lib/base/fmt.h"
#include "lib/base/strings.h"
#include "lib/sys/hdfs/digest_md5.h"
#include "lib/sys/hdfs/errors.h"
#include "lib/sys/hdfs/wire.h"
#include "lib/sys/krb5/sasl_gssapi.h"

namespace sys::hdfs {

namespace pb = sys_hdfs_proto;
using krb5::Qop;

namespace {

// The names the DataNode's side of DIGEST-MD5 uses: digest-uri "hdfs/0".
constexpr char kService[] = "hdfs";
constexpr char kServerName[] = "0";
// Wrapped tokens without a byte of data in a row before the DataNode is taken to stall us.
constexpr int kMaxEmptyTokens = 1000;

std::string encode64(const std::string& in) {
  // Base64 takes 4 bytes per 3, plus the terminating NUL.
  std::string out(in.size() / 3 * 4 + 8, '\0');
  const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  // EVP_EncodeBlock returns the length without the NUL, so this cuts the NUL and the spare room:
  // 16 bytes of input take a 28-byte buffer and leave 24 characters.
  out.resize(static_cast<size_t>(std::max(len, 0)));
  return out;
}

// A DataNode connection under the integrity or privacy layer: each direction is a sequence of
// wrapped tokens, each after its 4-byte big-endian length.
class SaslStream final : public DataStream {
 public:
  SaslStream(std::unique_ptr<TcpConn> conn, std::unique_ptr<DigestMd5Client> digest)
      : conn_(std::move(conn)), digest_(std::move(digest)) {}

  base::Error ReadSome(uint8_t* p, size_t n, size_t* got) override {
    *got = 0;
    // A token may unwrap to no data, so reading goes on until there is a byte to give. The count
    // starts anew with each call.
    for (int empty = 0; plainPos_ == plain_.size(); empty++) {
      if (empty == kMaxEmptyTokens) {
        return base::New("hdfs: datanode " + Address() + " sends only empty wrapped tokens");
      }
      if (base::Error err = nextToken()) return err;
    }
    // What does not fit stays in plain_ for the next call: a 100-byte message read with n = 60
    // gives 60 bytes, then 40.
    const size_t k = std::min(n, plain_.size() - plainPos_);
    std::memcpy(p, plain_.data() + plainPos_, k);
    plainPos_ += k;
    *got = k;
    return nullptr;
  }

  base::Error WriteAll(const uint8_t* p, size_t n) override {
    for (size_t done = 0; done < n;) {
      const size_t k = std::min(n - done, digest_->MaxMessage());
      // Each piece becomes a token of its own. Wrap advances the sequence number, so the pieces
      // must go out in the order they were wrapped.
      if (base::Error err = conn_->WriteAll(digest_->Wrap(p + done, k))) return err;
      done += k;
    }
    return nullptr;
  }

  const std::string& Address() const override { return conn_->Address(); }

 private:
  // Replaces the whole of plain_, so it may run only when every byte of the last token has been
  // read.
  base::Error nextToken() {
    uint8_t head[4];
    // An ErrEOF here falls between two tokens and is passed on as the regular end of the stream.
    if (base::Error err = conn_->ReadFull(head, sizeof(head))) return err;
    uint32_t len = 0;
    if (base::Error err = DecodeWrappedTokenLength(head, Address(), &len)) return err;
    if (base::Error err = conn_->ReadGrowing(len, &token_)) {
      // The length has already come, so an end before the token's first byte still cuts a token
      // short.
      return err == base::ErrEOF ? base::ErrUnexpectedEOF : err;
    }
    if (base::Error err = digest_->Unwrap(token_.data(), token_.size(), &plain_)) {
      return base::Wrap(err, "hdfs: datanode " + Address());
    }
    plainPos_ = 0;
    return nullptr;
  }

  std::unique_ptr<TcpConn> conn_;
  std::unique_ptr<DigestMd5Client> digest_;
  std::vector<uint8_t> token_;
  std::string plain_;  // unwrapped bytes; [plainPos_, end) not yet read
  size_t plainPos_ = 0;
};

std::string message(const std::string& payload) {
  pb::DataTransferEncryptorMessageProto m;
  // An answer without a status does not parse, so the client fills the field in its own messages
  // too.
  m.set_status(pb::DataTransferEncryptorMessageProto::SUCCESS);
  m.set_payload(payload);
  std::string out;
  AppendDelimited(&out, m);
  return out;
}

base::Error readAnswer(TcpConn& conn, std::string* payload) {
  uint32_t len = 0;
  for (int shift = 0;; shift += 7) {
    // The length is a varint, read byte by byte so that nothing of the body is consumed: AC 02
    // gives 44 + (2 << 7) = 300. Shifts 0 to 28 allow five bytes; a sixth is refused.
    if (shift > 28) return base::New("hdfs: overlong length of a sasl answer from datanode " + conn.Address());
    uint8_t b = 0;
    if (base::Error err = conn.ReadFull(&b, 1)) {
      return base::Wrap(err == base::ErrEOF ? base::ErrUnexpectedEOF : err,
                        "hdfs: sasl handshake with datanode " + conn.Address());
    }
    len |= uint32_t(b & 0x7F) << shift;
    if ((b & 0x80) == 0) break;
  }
  if (len > kMaxSaslMessage) {
    return base::New("hdfs: datanode " + conn.Address() + " sent a sasl answer of " + std::to_string(len) +
                     " bytes (at most " + std::to_string(kMaxSaslMessage) + ")");
  }
  std::vector<uint8_t> body;
  if (base::Error err = conn.ReadGrowing(len, &body)) {
    return base::Wrap(err == base::ErrEOF ? base::ErrUnexpectedEOF : err,
                      "hdfs: sasl handshake with datanode " + conn.Address());
  }
  return DecodeSaslAnswer(body.data(), body.size(), conn.Address(), payload);
}

}  // namespace

base::Result<uint8_t> ParseDataTransferProtection(const std::string& value) {
  uint8_t mask = 0;
  // The bound includes value.size(), so an empty value or a trailing comma yields one last empty
  // name, which is skipped.
  for (size_t start = 0; start <= value.size();) {
    size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    const std::string name(base::TrimSpace(std::string_view(value).substr(start, comma - start)));
    start = comma + 1;
    if (name.empty()) continue;
    auto q = krb5::ParseQop(name);
    if (!q.ok()) return base::New(base::Sprintf("hdfs: dfs.data.transfer.protection: unknown level %q", name));
    // Levels add up as bits: "integrity,privacy" gives 2 | 4 = 6.
    mask |= static_cast<uint8_t>(*q);
  }
  return mask;
}

base::Error DecodeWrappedTokenLength(const uint8_t head[4], const std::string& address, uint32_t* len) {
  *len = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
  // *len is already set here, so it holds the announced length even when that is refused.
  if (*len == 0 || *len > kMaxWrappedToken) {
    return base::New("hdfs: datanode " + address + " sent a wrapped token of " + std::to_string(*len) +
                     " bytes (at most " + std::to_string(kMaxWrappedToken) + ")");
  }
  return nullptr;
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
      // The flag tells a refused block token from other refusals; wrapping ErrBlockToken lets a
      // caller tell them apart as well.
      if (m.accesstokenerror()) {
        return base::WrapWithMessage(ErrBlockToken,
                                     "hdfs: datanode " + address + " refused the block access token: " + why);
      }
      return base::New("hdfs: datanode " + address + " refused the sasl handshake: " + why);
  }
}

base::Result<std::unique_ptr<DataStream>> DatanodeSasl(std::unique_ptr<TcpConn> conn, const pb::TokenProto& token,
                                                       uint8_t protection) {
  // The user name and the password are the token's identifier and password in base64.
  auto digest = std::make_unique<DigestMd5Client>(encode64(token.identifier()), encode64(token.password()), kService,
                                                  kServerName, protection, kMaxSaslToken);
  // DIGEST-MD5 starts with the server: an empty first message asks for its challenge.
  std::string first;
  // The highest byte goes first: DE AD BE EF.
  for (int shift = 24; shift >= 0; shift -= 8) first.push_back(static_cast<char>((kSaslTransferMagic >> shift) & 0xFF));
  first += message("");
  if (base::Error err = conn->WriteAll(first)) return err;
  std::string challenge;
  if (base::Error err = readAnswer(*conn, &challenge)) return err;
  auto response = digest->Respond(challenge);
  if (!response.ok()) return base::Wrap(response.err(), "hdfs: sasl with datanode " + conn->Address());
  if (base::Error err = conn->WriteAll(message(*response))) return err;
  std::string proof;
  if (base::Error err = readAnswer(*conn, &proof)) return err;
  // This must come before the stream is built: besides checking the server's proof, Verify derives
  // the keys that Wrap and Unwrap use.
  if (base::Error err = digest->Verify(proof)) return base::Wrap(err, "hdfs: sasl with datanode " + conn->Address());
  // With authentication alone later bytes travel unwrapped, so the digest is dropped and the
  // connection is returned as it is.
  if (digest->Chosen() == Qop::kAuthentication) return std::unique_ptr<DataStream>(std::move(conn));
  return std::unique_ptr<DataStream>(new SaslStream(std::move(conn), std::move(digest)));
}

}  // namespace sys::hdfs
