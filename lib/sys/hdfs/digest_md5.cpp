/*
 * Computes the client's side of a DIGEST-MD5 exchange and then signs, and under privacy encrypts,
 * messages with the keys it yields. Respond reads the challenge, picks a layer and derives the
 * session secret ha1_; Verify checks the server's proof against it and derives the keys that Wrap
 * and Unwrap need, so the calls must come in that order. Each direction has its own keys, sequence
 * number and RC4 state. These move on as tokens pass, so tokens must be sent and unwrapped in the
 * order they were wrapped.
 */
#include "lib/sys/hdfs/digest_md5.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace sys::hdfs {

using krb5::Qop;

namespace {

// The server's buffer when its challenge names none.
constexpr uint32_t kDefaultMaxbuf = 65536;
// A token's bytes besides the message: the MAC (10), the message type (2), the sequence
// number (4).
constexpr size_t kTokenOverhead = 16;
constexpr size_t kMacLength = 10;

// Gives the 16 raw bytes. Callers add hex() where the protocol wants text, and mixing up the two
// forms changes every later hash.
std::string md5(const std::string& in) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(in.data(), in.size(), out, &len, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string hex(const std::string& in) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Taken as unsigned, so that a byte from 0x80 up cannot give a negative index.
  for (unsigned char c : in) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// A quoted directive value: backslash before a quote or a backslash.
std::string quoted(const std::string& v) {
  std::string out = "\"";
  for (char c : v) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// The items of a comma list ("auth,auth-int"), blanks trimmed.
std::vector<std::string> items(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string item = list.substr(start, comma - start);
    item.erase(0, item.find_first_not_of(" \t"));
    // For an item of blanks alone the erase above has removed everything, and npos + 1 wraps to 0
    // here, which leaves it empty.
    item.erase(item.find_last_not_of(" \t") + 1);
    if (!item.empty()) out.push_back(item);
    start = comma + 1;
  }
  return out;
}

bool has(uint8_t mask, Qop q) { return (mask & static_cast<uint8_t>(q)) != 0; }

// Writes the highest byte first: 258 becomes 00 00 01 02. It serves for token lengths as well as
// sequence numbers.
void putSeq(uint8_t* out, uint32_t seq) {
  for (int i = 0; i < 4; i++) out[i] = static_cast<uint8_t>(seq >> (24 - 8 * i));
}

}  // namespace

// Names are lowered in case before they are stored, so lookups use lower case. Text that is empty
// or holds only blanks and commas gives an empty map.
base::Result<std::map<std::string, std::string>> ParseDigestDirectives(const std::string& text) {
  std::map<std::string, std::string> out;
  size_t i = 0;
  const size_t n = text.size();
  for (;;) {
    while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == ',')) i++;
    if (i >= n) return out;
    const size_t eq = text.find('=', i);
    if (eq == std::string::npos) return base::New("digest-md5: a directive without a value");
    std::string name = text.substr(i, eq - i);
    name.erase(name.find_last_not_of(" \t") + 1);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    i = eq + 1;
    std::string value;
    if (i < n && text[i] == '"') {
      // Commas inside the quotes belong to the value, so qop="auth,auth-int" stays one directive.
      // A backslash makes the next byte literal, so an escaped quote does not end the value.
      for (i++; i < n && text[i] != '"'; i++) {
        if (text[i] == '\\' && i + 1 < n) i++;
        value.push_back(text[i]);
      }
      if (i >= n) return base::New("digest-md5: an unterminated quoted value");
      i++;
    } else {
      size_t end = text.find(',', i);
      if (end == std::string::npos) end = n;
      value = text.substr(i, end - i);
      value.erase(0, value.find_first_not_of(" \t"));
      value.erase(value.find_last_not_of(" \t") + 1);
      i = end;
    }
    // Only realm may come more than once (the offered realms); the first one counts.
    if (out.count(name) != 0) {
      if (name == "realm") continue;
      return base::New("digest-md5: directive " + name + " given twice");
    }
    out[name] = value;
  }
}

// Starts the cipher afresh. The key is repeated over the 256 steps by k % n, so n must not be 0.
void DigestMd5Client::Rc4::Key(const uint8_t* key, size_t n) {
  for (int k = 0; k < 256; k++) s[k] = static_cast<uint8_t>(k);
  uint8_t jj = 0;
  for (int k = 0; k < 256; k++) {
    jj = static_cast<uint8_t>(jj + s[k] + key[k % n]);
    std::swap(s[k], s[jj]);
  }
  i = j = 0;
}

// XORs the key stream over p in place, so the same call encrypts and decrypts. The state carries
// over from call to call: skipping or repeating bytes on one side garbles all that follows.
void DigestMd5Client::Rc4::Apply(uint8_t* p, size_t n) {
  for (size_t k = 0; k < n; k++) {
    i = static_cast<uint8_t>(i + 1);
    j = static_cast<uint8_t>(j + s[i]);
    std::swap(s[i], s[j]);
    p[k] ^= s[static_cast<uint8_t>(s[i] + s[j])];
  }
}

DigestMd5Client::DigestMd5Client(std::string user, std::string password, std::string service, std::string host,
                                 uint8_t protection, uint32_t maxbuf)
    : user_(std::move(user)),
      password_(std::move(password)),
      digestUri_(service + "/" + host),
      protection_(protection),
      maxbuf_(maxbuf) {}

base::Result<std::string> DigestMd5Client::Respond(const std::string& challenge) {
  auto d = ParseDigestDirectives(challenge);
  if (!d.ok()) return d.err();
  auto get = [&](const char* k) {
    auto it = d->find(k);
    return it == d->end() ? std::string() : it->second;
  };
  nonce_ = get("nonce");
  if (nonce_.empty()) return base::New("digest-md5: a challenge without a nonce");
  if (get("algorithm") != "md5-sess") return base::New("digest-md5: a challenge without algorithm=md5-sess");
  realm_ = get("realm");
  // A challenge without qop offers plain authentication.
  const std::vector<std::string> qops = items(d->count("qop") ? get("qop") : "auth");
  const std::vector<std::string> ciphers = items(get("cipher"));
  auto offered = [](const std::vector<std::string>& list, const std::string& v) {
    return std::find(list.begin(), list.end(), v) != list.end();
  };
  uint32_t serverMaxbuf = kDefaultMaxbuf;
  if (d->count("maxbuf")) {
    const std::string v = get("maxbuf");
    char* end = nullptr;
    const unsigned long m = std::strtoul(v.c_str(), &end, 10);
    // A maxbuf has to exceed the 16 bytes of overhead, or maxMessage_ would be zero or wrap
    // around; 17 is the least accepted and leaves 1 byte a message.
    if (v.empty() || *end != '\0' || m <= kTokenOverhead || m > 0xFFFFFF) {
      return base::New("digest-md5: a challenge with maxbuf " + v);
    }
    serverMaxbuf = static_cast<uint32_t>(m);
  }
  // The strongest layer both sides allow.
  if (has(protection_, Qop::kPrivacy) && offered(qops, "auth-conf") && offered(ciphers, "rc4")) {
    chosen_ = Qop::kPrivacy;
    qop_ = "auth-conf";
  } else if (has(protection_, Qop::kIntegrity) && offered(qops, "auth-int")) {
    chosen_ = Qop::kIntegrity;
    qop_ = "auth-int";
  } else if (has(protection_, Qop::kAuthentication) && offered(qops, "auth")) {
    chosen_ = Qop::kAuthentication;
    qop_ = "auth";
  } else {
    return base::New("digest-md5: the server offers qop \"" + get("qop") + "\" and cipher \"" + get("cipher") +
                     "\", none of them a layer dfs.data.transfer.protection allows (of the ciphers only rc4 is "
                     "spoken)");
  }
  // What is left for data in one token: 65536 - 16 = 65520 by default.
  maxMessage_ = serverMaxbuf - kTokenOverhead;
  // A cnonce set beforehand is kept; otherwise 16 random bytes become 32 hex digits.
  if (cnonce_.empty()) {
    unsigned char random[16];
    if (RAND_bytes(random, sizeof(random)) != 1) return base::New("digest-md5: no random bytes for the cnonce");
    cnonce_ = hex(std::string(reinterpret_cast<char*>(random), sizeof(random)));
  }
  // The inner hash goes in as raw bytes, not as hex. The result is raw too, as Verify derives the
  // keys from that form.
  ha1_ = md5(md5(user_ + ":" + realm_ + ":" + password_) + ":" + nonce_ + ":" + cnonce_);
  std::string out = "username=" + quoted(user_) + ",realm=" + quoted(realm_) + ",nonce=" + quoted(nonce_) +
                    ",cnonce=" + quoted(cnonce_) + ",nc=00000001,qop=" + qop_;
  if (chosen_ == Qop::kPrivacy) out += ",cipher=rc4";
  out += ",maxbuf=" + std::to_string(maxbuf_) + ",digest-uri=" + quoted(digestUri_) +
         ",response=" + expected("AUTHENTICATE:");
  if (d->count("charset")) out += ",charset=utf-8";
  return out;
}

// The response value (a2Prefix "AUTHENTICATE:") or the server's rspauth (a2Prefix ":").
std::string DigestMd5Client::expected(const std::string& a2Prefix) const {
  std::string a2 = a2Prefix + digestUri_;
  // The integrity and privacy layers hash 32 zeros more than plain authentication, so both sides
  // must have settled on the same qop.
  if (qop_ != "auth") a2 += ":00000000000000000000000000000000";
  return hex(md5(hex(ha1_) + ":" + nonce_ + ":00000001:" + cnonce_ + ":" + qop_ + ":" + hex(md5(a2))));
}

base::Error DigestMd5Client::Verify(const std::string& rspauth) {
  // An empty ha1_ means that no response has been made. A second proof is refused too, since
  // setting the keys again would restart RC4 in the middle of the stream.
  if (ha1_.empty() || complete_) return base::New("digest-md5: a server proof out of turn");
  auto d = ParseDigestDirectives(rspauth);
  if (!d.ok()) return d.err();
  auto it = d->find("rspauth");
  // The proof lacks the "AUTHENTICATE" that the client's response has, so the response sent back
  // would not pass.
  if (it == d->end() || it->second != expected(":")) {
    return base::New("digest-md5: the server does not prove it knows the password (a wrong rspauth)");
  }
  const std::string ci = md5(ha1_ + "Digest session key to client-to-server signing key magic constant");
  const std::string si = md5(ha1_ + "Digest session key to server-to-client signing key magic constant");
  // kic_ signs what the client sends and kis_ checks what it receives.
  std::memcpy(kic_, ci.data(), 16);
  std::memcpy(kis_, si.data(), 16);
  if (chosen_ == Qop::kPrivacy) {
    const std::string cc = md5(ha1_ + "Digest H(A1) to client-to-server sealing key magic constant");
    const std::string cs = md5(ha1_ + "Digest H(A1) to server-to-client sealing key magic constant");
    sealOut_.Key(reinterpret_cast<const uint8_t*>(cc.data()), cc.size());
    sealIn_.Key(reinterpret_cast<const uint8_t*>(cs.data()), cs.size());
  }
  complete_ = true;
  return nullptr;
}

// The sequence number goes in front of the message, so a token moved to another place in the
// stream has the wrong MAC. Of the 16 bytes HMAC-MD5 gives, the first 10 are kept.
std::string DigestMd5Client::mac(const uint8_t key[16], uint32_t seq, const uint8_t* p, size_t n) const {
  std::string in(4 + n, '\0');
  putSeq(reinterpret_cast<uint8_t*>(in.data()), seq);
  if (n > 0) std::memcpy(in.data() + 4, p, n);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  HMAC(EVP_md5(), key, 16, reinterpret_cast<const unsigned char*>(in.data()), in.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), kMacLength);
}

std::string DigestMd5Client::Wrap(const uint8_t* p, size_t n) {
  const uint32_t seq = sendSeq_++;
  std::string token(4 + n + kTokenOverhead, '\0');
  auto* t = reinterpret_cast<uint8_t*>(token.data());
  // The length leaves out its own 4 bytes: 100 bytes of data give a length of 116 in a token of
  // 120.
  const uint32_t len = static_cast<uint32_t>(n + kTokenOverhead);
  putSeq(t, len);
  if (n > 0) std::memcpy(t + 4, p, n);
  const std::string m = mac(kic_, seq, p, n);
  std::memcpy(t + 4 + n, m.data(), kMacLength);
  // The MAC is made over the plain message and then encrypted along with it. The type and the
  // sequence number stay in clear, as the reader checks them before it decrypts.
  if (chosen_ == Qop::kPrivacy) sealOut_.Apply(t + 4, n + kMacLength);
  t[4 + n + kMacLength] = 0;
  t[4 + n + kMacLength + 1] = 1;
  putSeq(t + 4 + n + kMacLength + 2, seq);
  return token;
}

base::Error DigestMd5Client::Unwrap(const uint8_t* token, size_t n, std::string* out) {
  // Keeps the sizes below from wrapping: the shortest token, 16 bytes, has a 10-byte body and so
  // an empty message.
  if (n < kTokenOverhead) return base::New("digest-md5: a wrapped token of " + std::to_string(n) + " bytes");
  const uint8_t* tail = token + n - 6;
  const uint32_t seq = uint32_t(tail[2]) << 24 | uint32_t(tail[3]) << 16 | uint32_t(tail[4]) << 8 | tail[5];
  if (tail[0] != 0 || tail[1] != 1) return base::New("digest-md5: a wrapped token of an unknown type");
  // Checked before the decryption, so a token refused here has not moved the RC4 state.
  if (seq != recvSeq_) {
    return base::New("digest-md5: wrapped token " + std::to_string(seq) + ", " + std::to_string(recvSeq_) +
                     " expected");
  }
  std::string body(reinterpret_cast<const char*>(token), n - 6);
  if (chosen_ == Qop::kPrivacy) sealIn_.Apply(reinterpret_cast<uint8_t*>(body.data()), body.size());
  const size_t msgLen = body.size() - kMacLength;
  const std::string m = mac(kis_, seq, reinterpret_cast<const uint8_t*>(body.data()), msgLen);
  // CRYPTO_memcmp takes the same time wherever the bytes differ, so the timing does not tell how
  // much of a MAC was right.
  if (CRYPTO_memcmp(m.data(), body.data() + msgLen, kMacLength) != 0) {
    return base::New("digest-md5: a wrapped token whose MAC does not match");
  }
  // Counted only once the MAC matches; *out too is written only on success.
  recvSeq_++;
  body.resize(msgLen);
  *out = std::move(body);
  return nullptr;
}

}  // namespace sys::hdfs
