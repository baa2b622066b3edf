// KOV4-HMAC-SHA256 signing: the credential source (Credentials, StaticCredentials), the signer
// (SignV4) that turns a Request into signature headers or presigned query parameters, and the
// canonical-form helpers. A SignV4 is configured while the client is built and is then only
// read, so any number of threads may sign with it at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/duration.h"
#include "lib/base/time.h"
#include "lib/kov/request.h"

namespace kov {

struct Credential {
  std::string AccessKeyID;
  std::string AccessKeySecret;
  std::string SecurityToken;
};

// Read at every signing, from many threads at once.
class Credentials {
 public:
  virtual ~Credentials() = default;
  virtual ::kov::Credential Credential() const = 0;
  // The credential into *out, whose strings keep their buffers where the source allows (a
  // signature per request reads it); the default copies Credential().
  virtual void CredentialTo(::kov::Credential* out) const { *out = Credential(); }
};

class StaticCredentials final : public Credentials {
 public:
  StaticCredentials(std::string accessKey, std::string secretKey)
      : accessKey(std::move(accessKey)), secretKey(std::move(secretKey)) {}
  // Sets the token in place; call before the credentials are shared.
  void WithSecurityToken(std::string securityToken) { this->securityToken = std::move(securityToken); }
  ::kov::Credential Credential() const override { return {accessKey, secretKey, securityToken}; }
  void CredentialTo(::kov::Credential* out) const override {
    out->AccessKeyID.assign(accessKey);
    out->AccessKeySecret.assign(secretKey);
    out->SecurityToken.assign(securityToken);
  }

 private:
  std::string accessKey;
  std::string secretKey;
  std::string securityToken;
};

std::shared_ptr<StaticCredentials> NewStaticCredentials(std::string accessKeyID,
                                                        std::string accessKeySecret);

class Signer {
 public:
  virtual ~Signer() = default;
  // The headers to add to the request (three or four, under canonical names).
  virtual kov::Header SignHeader(const Request& req) const = 0;
  // Sets the headers of SignHeader in *into (which may be req's own), replacing the values of
  // those already there.
  virtual void SignHeaderTo(const Request& req, kov::Header* into) const;
  // The parameters to add to the request's query.
  virtual Values SignQuery(const Request& req, base::Duration ttl) const = 0;
};

struct SigningKeyInfo {
  std::string Date;  // the eight-digit scope date
  std::string Region;
  const ::kov::Credential* Credential = nullptr;
};

struct KV {
  std::string Key;
  std::vector<std::string> Values;
};
using KVs = std::vector<KV>;

class SignV4 final : public Signer {
 public:
  SignV4(std::shared_ptr<const Credentials> credentials, std::string region);

  kov::Header SignHeader(const Request& req) const override;
  void SignHeaderTo(const Request& req, kov::Header* into) const override;
  Values SignQuery(const Request& req, base::Duration ttl) const override;

  void WithSignLogger(std::shared_ptr<Logger> logger) { this->logger = std::move(logger); }
  void WithSigningKey(std::function<std::string(const SigningKeyInfo&)> fn) {
    signingKey = std::move(fn);
  }
  SignV4(const SignV4& other)
      : credentials(other.credentials), region(other.region), signingHeader(other.signingHeader),
        signingQuery(other.signingQuery), now(other.now), signingKey(other.signingKey),
        logger(other.logger), id_(nextSignerId()) {}

  // The signing key of info, the default derivation kept for the last (secret, date, region)
  // of the thread; a replaced derivation's key is made into *replaced. Valid until the
  // thread's next signature.
  const std::string& cachedSigningKey(const SigningKeyInfo& info, std::string* replaced) const;

  // Configuration; written only before the signer is shared.
  std::shared_ptr<const Credentials> credentials;
  std::string region;
  std::function<bool(std::string_view key, bool isSigningQuery)> signingHeader;
  std::function<bool(std::string_view key)> signingQuery;
  std::function<base::Time()> now;
  std::function<std::string(const SigningKeyInfo&)> signingKey;
  std::shared_ptr<Logger> logger;

 private:
  // A number no other signer of the process has: the owner of a thread's cached key.
  static uint64_t nextSignerId();
  const uint64_t id_ = nextSignerId();

  // Writes the signed headers (lower-case names, collapsed values) from the start of *out,
  // reusing its entries, and returns how many; entries past that are left as they were.
  size_t signedHeader(const kov::Header& header, bool isSignQuery, KVs* out) const;
  KVs signedQuery(const Values& query, const Values* extra) const;
  struct headerSignature;
  // The signature headers' values for req, in buffers of the thread (valid until its next
  // signature).
  const headerSignature& signHeaders(const Request& req) const;
  void logSigning(const std::string& canonical, const std::string& toSign,
                  const std::string& token) const;
};

std::shared_ptr<SignV4> NewSignV4(std::shared_ptr<const Credentials> credentials,
                                  std::string region);

// The four-step key derivation from the secret (32 bytes).
std::string SigningKey(const SigningKeyInfo& info);
std::string hmacSHA256(std::string_view key, std::string_view value);
std::string sha256Hex(std::string_view data);
std::string hexEncode(std::string_view bytes);

// Sorts the list by key (in place) and writes key=value pairs with both parts URI-encoded.
std::string encodeQuery(KVs& query);
std::string encodePath(std::string_view path);
std::string URIEncode(std::string_view in, bool encodeSlash);
// The keys, sorted, joined with ";".
std::string joinKeys(const KVs& kvs);

bool defaultSigningHeaderV4(std::string_view key, bool isSigningQuery);
bool defaultSigningQueryV4(std::string_view key);
base::Time UTCNow();

// A signature's credential scope: "<access key>/<date>/<region>/kov/request".
std::string CredentialScope(const Credential& cred, std::string_view date, std::string_view region);

// "20060102T150405Z" and "20060102" from the time's own clock fields.
std::string TimeStamp(const base::Time& t);

// The canonical request, the string to sign and the signature.
struct SignResult {
  std::string canonical;
  std::string stringToSign;
  std::string signature;
};
SignResult doSign(const SignV4& s, std::string_view method, std::string_view path,
                  std::string_view contentSha256, const KVs& header, KVs& query,
                  const base::Time& signTime, const ::kov::Credential& cred,
                  std::string_view region);

inline constexpr std::string_view kAlgorithm = "KOV4-HMAC-SHA256";
inline constexpr std::string_view kEmptySHA256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

}  // namespace kov
