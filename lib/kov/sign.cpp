#include "lib/kov/sign.h"

// The plain SHA-256 state of OpenSSL's digest routines (kept in OpenSSL 3 behind a deprecation
// mark): a value that copies with no allocation, which the signing-key pads below depend on.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "lib/base/fmt.h"
#include "lib/base/utc_now.h"
#include "lib/kov/escape.h"

namespace kov {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

// The two lower-case hex digits of each byte, side by side: a byte is written with one copy.
constexpr std::array<char, 512> MakeHexPairs() {
  std::array<char, 512> t{};
  for (int b = 0; b < 256; ++b) {
    t[2 * b] = kLowerHex[b >> 4];
    t[2 * b + 1] = kLowerHex[b & 15];
  }
  return t;
}
constexpr std::array<char, 512> kHexPairs = MakeHexPairs();

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// White space is at most the blank: most bytes are told apart with one comparison.
bool IsSpace(char c) {
  return static_cast<unsigned char>(c) <= ' ' &&
         (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f');
}

// True when v is not already in the collapsed form: white space at either end, a run of it,
// or a white space byte other than the blank.
bool NeedsCollapse(std::string_view v) {
  if (v.empty()) return false;
  if (IsSpace(v.front()) || IsSpace(v.back())) return true;
  for (size_t i = 0; i < v.size(); ++i) {
    // v.back() is no space, so v[i + 1] exists wherever v[i] is one.
    if (IsSpace(v[i]) && (v[i] != ' ' || IsSpace(v[i + 1]))) return true;
  }
  return false;
}

// The value split on white space and joined with single blanks, into out.
void CollapseSpaceTo(std::string_view v, std::string* out) {
  if (!NeedsCollapse(v)) {
    out->assign(v);
    return;
  }
  out->clear();
  size_t i = 0;
  while (i < v.size()) {
    while (i < v.size() && IsSpace(v[i])) ++i;
    size_t start = i;
    while (i < v.size() && !IsSpace(v[i])) ++i;
    if (i > start) {
      if (!out->empty()) *out += ' ';
      out->append(v.substr(start, i - start));
    }
  }
}

// defaultSigningHeaderV4 of the lower-case form of name, read from name as it is.
bool defaultSignsHeader(std::string_view name, bool isSigningQuery) {
  if (name.empty()) return false;
  const char first = name[0];
  if (first == 'X' || first == 'x') return name.size() >= 5 && EqualFold(name.substr(0, 5), "x-kov");
  if (first == 'C' || first == 'c') return !isSigningQuery && EqualFold(name, "content-type");
  return false;
}

// The entry at *n of kvs, made only when no earlier signature of the thread left one there.
KV& NextKV(KVs& kvs, size_t* n) {
  if (*n == kvs.size()) kvs.emplace_back();
  return kvs[(*n)++];
}

// Sets the entry at *n to key and its one value.
void SetKV(KVs& kvs, size_t* n, std::string_view key, std::string_view value) {
  KV& kv = NextKV(kvs, n);
  kv.Key.assign(key);
  kv.Values.resize(1);
  kv.Values[0].assign(value);
}

// Pointers to the entries of kvs in ascending order of their keys, equal keys in list order:
// the entries themselves stay where they are.
void SortedView(const KVs& kvs, std::vector<const KV*>* out) {
  out->clear();
  for (const KV& kv : kvs) {
    out->push_back(&kv);
    size_t i = out->size() - 1;
    for (; i > 0 && kv.Key < (*out)[i - 1]->Key; --i) (*out)[i] = (*out)[i - 1];
    (*out)[i] = &kv;
  }
}

void SortKVs(KVs& kvs) {
  std::sort(kvs.begin(), kvs.end(), [](const KV& a, const KV& b) { return a.Key < b.Key; });
}

// Replaces every occurrence of secret in text.
std::string Mask(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  size_t pos = 0;
  while ((pos = text.find(secret, pos)) != std::string::npos) {
    text.replace(pos, secret.size(), "***");
    pos += 3;
  }
  return text;
}

}  // namespace

std::shared_ptr<StaticCredentials> NewStaticCredentials(std::string accessKeyID,
                                                        std::string accessKeySecret) {
  return std::make_shared<StaticCredentials>(std::move(accessKeyID), std::move(accessKeySecret));
}

SignV4::SignV4(std::shared_ptr<const Credentials> credentials, std::string region)
    : credentials(std::move(credentials)),
      region(std::move(region)),
      signingHeader(&defaultSigningHeaderV4),
      signingQuery(&defaultSigningQueryV4),
      now(&UTCNow),
      signingKey(&SigningKey) {}

std::shared_ptr<SignV4> NewSignV4(std::shared_ptr<const Credentials> credentials,
                                  std::string region) {
  return std::make_shared<SignV4>(std::move(credentials), std::move(region));
}

bool defaultSigningHeaderV4(std::string_view key, bool isSigningQuery) {
  return (key == "content-type" && !isSigningQuery) || key.rfind("x-kov", 0) == 0;
}

bool defaultSigningQueryV4(std::string_view key) { return key != "x-kov-signature"; }

base::Time UTCNow() { return base::UTCNow(); }

namespace {

// Writes v as n decimal digits at p.
void putDigits(char* p, int64_t v, int n) {
  for (int i = n - 1; i >= 0; --i, v /= 10) p[i] = static_cast<char>('0' + v % 10);
}

// TimeStamp into *out, its buffer reused.
void stampTo(const base::Time& t, std::string* out) {
  // The time's own clock reading: its Unix seconds moved by its zone offset, read as UTC.
  const int64_t secs = t.Unix() + t.ZoneOffset();
  // The civil date of the day number (days since 1970-01-01) in the proleptic Gregorian
  // calendar, counted in 400-year eras that start on 1 March.
  const int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
  const int64_t daySecs = secs - days * 86400;
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  if (year < 0 || year > 9999) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%04lld%02lld%02lldT%02lld%02lld%02lldZ",
                  static_cast<long long>(year), static_cast<long long>(month),
                  static_cast<long long>(day), static_cast<long long>(daySecs / 3600),
                  static_cast<long long>(daySecs / 60 % 60), static_cast<long long>(daySecs % 60));
    out->assign(buf);
    return;
  }
  out->assign(16, 'T');
  char* p = out->data();
  putDigits(p, year, 4);
  putDigits(p + 4, month, 2);
  putDigits(p + 6, day, 2);
  putDigits(p + 9, daySecs / 3600, 2);
  putDigits(p + 11, daySecs / 60 % 60, 2);
  putDigits(p + 13, daySecs % 60, 2);
  p[15] = 'Z';
}

}  // namespace

std::string CredentialScope(const Credential& cred, std::string_view date, std::string_view region) {
  return base::Sprintf("%s/%s/%s/kov/request", cred.AccessKeyID, date, region);
}

std::string TimeStamp(const base::Time& t) {
  std::string out;
  stampTo(t, &out);
  return out;
}

namespace {

constexpr size_t kBlock = 64;  // the SHA-256 block size

// SHA-256 as a plain value on the caller's stack.
class Sha256 {
 public:
  Sha256() { SHA256_Init(&ctx_); }
  void Add(const void* p, size_t n) { SHA256_Update(&ctx_, p, n); }
  void End(unsigned char out[SHA256_DIGEST_LENGTH]) { SHA256_Final(out, &ctx_); }

 private:
  SHA256_CTX ctx_;
};

// The two states of HMAC-SHA256 under one key that do not depend on the message: the key's
// inner pad and its outer pad, each hashed once. A MAC under the key copies them.
class HmacKey {
 public:
  HmacKey() = default;
  explicit HmacKey(std::string_view key) {
    unsigned char k[kBlock] = {};
    if (key.size() > kBlock) {
      Sha256 h;
      h.Add(key.data(), key.size());
      h.End(k);
    } else {
      std::memcpy(k, key.data(), key.size());
    }
    unsigned char pad[kBlock];
    for (size_t i = 0; i < kBlock; ++i) pad[i] = k[i] ^ 0x36;
    inner_.Add(pad, kBlock);
    for (size_t i = 0; i < kBlock; ++i) pad[i] = k[i] ^ 0x5c;
    outer_.Add(pad, kBlock);
  }

  // The MAC of value into out.
  void Mac(std::string_view value, unsigned char out[SHA256_DIGEST_LENGTH]) const {
    Sha256 inner = inner_;
    inner.Add(value.data(), value.size());
    unsigned char digest[SHA256_DIGEST_LENGTH];
    inner.End(digest);
    Sha256 outer = outer_;
    outer.Add(digest, sizeof digest);
    outer.End(out);
  }

 private:
  Sha256 inner_, outer_;
};

// The pads of the signing key the thread signed with last: a key serves many signatures.
const HmacKey& PadsOf(const std::string& key) {
  struct PadCache {
    bool ready = false;
    std::string key;
    HmacKey pads;
  };
  thread_local PadCache cache;
  if (!cache.ready || cache.key != key) {
    cache.key = key;
    cache.pads = HmacKey(key);
    cache.ready = true;
  }
  return cache.pads;
}

// HMAC-SHA256 of value under key into out.
void hmacSHA256To(std::string_view key, std::string_view value,
                  unsigned char out[SHA256_DIGEST_LENGTH]) {
  HmacKey(key).Mac(value, out);
}

// Appends the bytes as lower-case hex.
void appendHex(std::string& out, const unsigned char* bytes, size_t n) {
  const size_t at = out.size();
  out.resize(at + n * 2);
  char* p = out.data() + at;
  for (size_t i = 0; i < n; ++i) std::memcpy(p + 2 * i, &kHexPairs[2 * size_t{bytes[i]}], 2);
}

// Appends the lower-case hex SHA-256 of data.
void appendSha256Hex(std::string& out, std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  Sha256 h;
  h.Add(data.data(), data.size());
  h.End(digest);
  appendHex(out, digest, sizeof digest);
}

// The unreserved bytes and "/", which a path keeps.
constexpr std::array<bool, 256> MakeUnreservedOrSlash() {
  std::array<bool, 256> t = kUnreservedBytes;
  t['/'] = true;
  return t;
}
constexpr std::array<bool, 256> kUnreservedOrSlash = MakeUnreservedOrSlash();

// Appends in URI-encoded: bytes outside letters, digits and "-_.~" (and "/" unless encodeSlash)
// as %XX.
void appendURIEncoded(std::string& out, std::string_view in, bool encodeSlash) {
  appendEscaped(out, in, encodeSlash ? kUnreservedBytes : kUnreservedOrSlash);
}

}  // namespace

std::string hmacSHA256(std::string_view key, std::string_view value) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  hmacSHA256To(key, value, out);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

std::string hexEncode(std::string_view bytes) {
  std::string out;
  appendHex(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return out;
}

std::string sha256Hex(std::string_view data) {
  std::string out;
  appendSha256Hex(out, data);
  return out;
}

std::string SigningKey(const SigningKeyInfo& info) {
  std::string k = hmacSHA256(info.Credential->AccessKeySecret, info.Date);
  k = hmacSHA256(k, info.Region);
  k = hmacSHA256(k, "kov");
  return hmacSHA256(k, "request");
}

std::string URIEncode(std::string_view in, bool encodeSlash) {
  std::string out;
  appendURIEncoded(out, in, encodeSlash);
  return out;
}

std::string encodePath(std::string_view path) {
  if (path.empty()) return "/";
  return URIEncode(path, false);
}

std::string encodeQuery(KVs& query) {
  if (query.empty()) return {};
  SortKVs(query);
  std::string out;
  out.reserve(512);
  for (const KV& kv : query) {
    std::string key = URIEncode(kv.Key, true);
    for (const std::string& v : kv.Values) {
      if (!out.empty()) out += '&';
      out += key;
      out += '=';
      out += URIEncode(v, true);
    }
  }
  return out;
}

std::string joinKeys(const KVs& kvs) {
  std::vector<std::string> keys;
  keys.reserve(kvs.size());
  for (const KV& kv : kvs) keys.push_back(kv.Key);
  std::sort(keys.begin(), keys.end());
  std::string out;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i) out += ';';
    out += keys[i];
  }
  return out;
}

size_t SignV4::signedHeader(const kov::Header& header, bool isSignQuery, KVs* out) const {
  KVs& kvs = *out;
  size_t n = 0;
  // The default choice is made on the name as it is, before a lower-case copy is made.
  using ChoiceFn = bool (*)(std::string_view, bool);
  const ChoiceFn* fn = signingHeader.target<ChoiceFn>();
  const bool byDefault = fn != nullptr && *fn == &defaultSigningHeaderV4;
  for (const auto& [name, values] : header) {
    if (byDefault && !defaultSignsHeader(name, isSignQuery)) continue;
    KV& kv = NextKV(kvs, &n);
    kv.Key.assign(name);
    for (char& c : kv.Key) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!signingHeader(kv.Key, isSignQuery)) {
      --n;  // the entry is reused by the next header
      continue;
    }
    kv.Values.resize(values.size());
    for (size_t i = 0; i < values.size(); ++i) CollapseSpaceTo(values[i], &kv.Values[i]);
  }
  return n;
}

KVs SignV4::signedQuery(const Values& query, const Values* extra) const {
  KVs out;
  out.reserve(query.size() + (extra ? extra->size() : 0));
  auto walk = [&](const Values& v) {
    for (const auto& [key, values] : v) {
      if (!signingQuery(Lower(key))) continue;
      out.push_back(KV{key, values});
    }
  };
  walk(query);
  if (extra) walk(*extra);
  return out;
}

namespace {

// doSign with the time stamp of signTime already made, into r (its texts are replaced).
// The header entries are given in their signing order.
void doSignStamped(const SignV4& s, std::string_view method, std::string_view path,
                   std::string_view contentSha256, const std::vector<const KV*>& header,
                   KVs& query, const std::string& stamp, const Credential& cred,
                   std::string_view region, SignResult& r) {
  std::string& c = r.canonical;
  c.clear();
  c.reserve(512);
  c.append(method);
  c += '\n';
  if (path.empty()) {
    c += '/';
  } else {
    appendURIEncoded(c, path, false);
  }
  c += '\n';
  if (!query.empty()) c += encodeQuery(query);
  c += '\n';
  for (const KV* kv : header) {
    c += kv->Key;
    c += ':';
    for (size_t i = 0; i < kv->Values.size(); ++i) {
      if (i) c += ',';
      c += kv->Values[i];
    }
    c += '\n';
  }
  c += '\n';
  for (size_t i = 0; i < header.size(); ++i) {
    if (i) c += ';';
    c += header[i]->Key;
  }
  c += '\n';
  c.append(contentSha256.empty() ? kEmptySHA256 : contentSha256);

  std::string date = stamp.substr(0, 8);
  std::string& sts = r.stringToSign;
  sts.clear();
  sts.reserve(144);
  sts.append(kAlgorithm);
  sts += '\n';
  sts += stamp;
  sts += '\n';
  sts += date;
  sts += '/';
  sts.append(region);
  sts += "/kov/request\n";
  appendSha256Hex(sts, c);

  SigningKeyInfo info{date, std::string(region), &cred};
  std::string replaced;
  unsigned char mac[SHA256_DIGEST_LENGTH];
  PadsOf(s.cachedSigningKey(info, &replaced)).Mac(sts, mac);
  r.signature.clear();
  appendHex(r.signature, mac, sizeof mac);
}

}  // namespace

SignResult doSign(const SignV4& s, std::string_view method, std::string_view path,
                  std::string_view contentSha256, const KVs& header, KVs& query,
                  const base::Time& signTime, const Credential& cred, std::string_view region) {
  SignResult r;
  std::vector<const KV*> inOrder;
  inOrder.reserve(header.size());
  for (const KV& kv : header) inOrder.push_back(&kv);
  doSignStamped(s, method, path, contentSha256, inOrder, query, TimeStamp(signTime), cred, region,
                r);
  return r;
}

uint64_t SignV4::nextSignerId() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

const std::string& SignV4::cachedSigningKey(const SigningKeyInfo& info,
                                            std::string* replaced) const {
  // Only the default derivation is cached: a replaced one may depend on more than these.
  using KeyFn = std::string (*)(const SigningKeyInfo&);
  const KeyFn* fn = signingKey.target<KeyFn>();
  if (fn == nullptr || *fn != &SigningKey) {
    *replaced = signingKey(info);
    return *replaced;
  }
  // One key per thread, for the signer that used the thread last: signatures made at once on
  // many threads share nothing.
  // The cache knows the secret by its SHA-256 only: a worker thread lives as long as the
  // process, and the secret must not stay in its memory.
  struct KeyCache {
    uint64_t signer = 0;
    std::string date, region;
    std::array<unsigned char, SHA256_DIGEST_LENGTH> secretHash{};
    std::string key;
  };
  thread_local KeyCache cache;
  std::array<unsigned char, SHA256_DIGEST_LENGTH> secretHash;
  const std::string& secret = info.Credential->AccessKeySecret;
  Sha256 h;
  h.Add(secret.data(), secret.size());
  h.End(secretHash.data());
  if (cache.signer == id_ && cache.date == info.Date && cache.region == info.Region &&
      cache.secretHash == secretHash) {
    return cache.key;
  }
  cache.signer = id_;
  cache.date = info.Date;
  cache.region = info.Region;
  cache.secretHash = secretHash;
  cache.key = SigningKey(info);
  return cache.key;
}

void SignV4::logSigning(const std::string& canonical, const std::string& toSign,
                        const std::string& token) const {
  if (!logger) return;
  // The security token is a secret: it never reaches a log line.
  logger->Debug("[kov] CanonicalString:\n" + Mask(canonical, token) + "\n");
  logger->Debug("[kov] StringToSign:\n" + toSign + "\n");
}

void Signer::SignHeaderTo(const Request& req, kov::Header* into) const {
  for (auto& [key, values] : SignHeader(req)) (*into)[key] = std::move(values);
}

struct SignV4::headerSignature {
  std::string stamp;          // the time stamp, for "X-Kov-Date" and "Date"
  std::string authorization;  // the "Authorization" value
  ::kov::Credential cred;     // the credential signed with
};

const SignV4::headerSignature& SignV4::signHeaders(const Request& req) const {
  // The working lists and texts of the thread, reused from one signature to the next.
  thread_local headerSignature out;
  thread_local KVs headers;
  thread_local SignResult r;
  base::Time signTime = now();
  if (!req.RequestDate.IsZero()) signTime = req.RequestDate;
  stampTo(signTime, &out.stamp);
  const std::string& stamp = out.stamp;
  static const std::string kContentSha256 = "X-Kov-Content-Sha256";  // canonical already
  std::string_view contentSha256;
  if (auto it = req.Header.find(kContentSha256); it != req.Header.end() && !it->second.empty()) {
    contentSha256 = it->second.front();
  }
  const std::string& host = req.RequestHost.empty() ? req.Host : req.RequestHost;

  size_t n = signedHeader(req.Header, false, &headers);
  SetKV(headers, &n, "x-kov-date", stamp);
  SetKV(headers, &n, "date", stamp);
  SetKV(headers, &n, "host", host);
  ::kov::Credential& cred = out.cred;
  credentials->CredentialTo(&cred);
  if (!cred.SecurityToken.empty()) SetKV(headers, &n, "x-kov-security-token", cred.SecurityToken);
  headers.resize(n);
  thread_local std::vector<const KV*> sorted;
  SortedView(headers, &sorted);
  KVs query = signedQuery(req.Query, nullptr);
  doSignStamped(*this, req.Method, req.Path, contentSha256, sorted, query, stamp, cred, region,
                r);
  // The credential record is the thread's and outlives the call: its secret is wiped at once.
  OPENSSL_cleanse(cred.AccessKeySecret.data(), cred.AccessKeySecret.size());
  cred.AccessKeySecret.clear();
  // "<algorithm> Credential=<scope>,SignedHeaders=<keys>,Signature=<hex>"; the keys are those
  // of the sorted list, joined with ";".
  std::string& auth = out.authorization;
  auth.clear();
  auth.reserve(160 + 24 * sorted.size());
  auth.append(kAlgorithm);
  auth += " Credential=";
  auth += cred.AccessKeyID;
  auth += '/';
  auth.append(stamp, 0, 8);
  auth += '/';
  auth += region;
  auth += "/kov/request,SignedHeaders=";
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (i) auth += ';';
    auth += sorted[i]->Key;
  }
  auth += ",Signature=";
  auth += r.signature;
  logSigning(r.canonical, r.stringToSign, cred.SecurityToken);
  return out;
}

namespace {

// Sets header key (canonical already) to its one value, reusing the buffers of a value there.
void setOne(kov::Header& h, const std::string& key, std::string_view value) {
  std::vector<std::string>& values = h[key];
  values.resize(1);
  values[0].assign(value);
}

}  // namespace

void SignV4::SignHeaderTo(const Request& req, kov::Header* into) const {
  static const std::string kAuthorization = "Authorization", kKovDate = "X-Kov-Date",
                           kDate = "Date", kToken = "X-Kov-Security-Token";
  const headerSignature& sig = signHeaders(req);
  // Everything is read from req by now: into may be its own header.
  if (!sig.cred.SecurityToken.empty()) setOne(*into, kToken, sig.cred.SecurityToken);
  setOne(*into, kAuthorization, sig.authorization);
  setOne(*into, kKovDate, sig.stamp);
  setOne(*into, kDate, sig.stamp);
}

kov::Header SignV4::SignHeader(const Request& req) const {
  kov::Header result;
  SignHeaderTo(req, &result);
  return result;
}

Values SignV4::SignQuery(const Request& req, base::Duration ttl) const {
  // A request date, when set, is the signing time of every part of the signature.
  base::Time signTime = req.RequestDate.IsZero() ? now() : req.RequestDate;
  std::string stamp = TimeStamp(signTime);
  std::string date = stamp.substr(0, 8);
  const std::string& host = req.RequestHost.empty() ? req.Host : req.RequestHost;
  std::string contentSha256 = HeaderGet(req.Header, "X-Kov-Content-Sha256");
  ::kov::Credential cred = credentials->Credential();

  Values params;
  params["X-Kov-Algorithm"] = {std::string(kAlgorithm)};
  params["X-Kov-Credential"] = {CredentialScope(cred, date, region)};
  params["X-Kov-Date"] = {stamp};
  params["X-Kov-Expires"] = {std::to_string(ttl.Milliseconds() / 1000)};
  if (!cred.SecurityToken.empty()) params["X-Kov-Security-Token"] = {cred.SecurityToken};

  KVs headers;
  size_t n = signedHeader(req.Header, true, &headers);
  SetKV(headers, &n, "host", host);
  headers.resize(n);
  SortKVs(headers);
  params["X-Kov-SignedHeaders"] = {joinKeys(headers)};

  KVs query = signedQuery(req.Query, &params);
  std::string payload = contentSha256.empty() ? "UNSIGNED-PAYLOAD" : contentSha256;
  SignResult r = doSign(*this, req.Method, req.Path, payload, headers, query, signTime, cred,
                        region);
  params["X-Kov-Signature"] = {r.signature};
  logSigning(r.canonical, r.stringToSign, cred.SecurityToken);
  return params;
}

}  // namespace kov
