// The client side of SASL DIGEST-MD5 (RFC 2831) as DataNodes speak it for protected traffic:
// the response to the server's challenge, the check of its proof (rspauth), and the integrity
// (HMAC-MD5) and privacy (RC4 with HMAC-MD5) layers of the messages after it. One exchange per
// object, driven by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/sys/krb5/sasl_gssapi.h"

namespace sys::hdfs {

// The directives of a DIGEST-MD5 message: name=value or name="quoted value", comma separated
// (names lower-cased). A name given twice, or text that is no such list, is an error.
base::Result<std::map<std::string, std::string>> ParseDigestDirectives(const std::string& text);

class DigestMd5Client {
 public:
  // An exchange for user and password with the service "service/host", accepting the layers of
  // the protection mask (krb5::Qop bits); maxbuf is the longest token the client takes in.
  DigestMd5Client(std::string user, std::string password, std::string service, std::string host,
                  uint8_t protection, uint32_t maxbuf);

  // The client nonce of the response; a fresh random one when none is set (known-answer tests
  // set theirs).
  void UseCnonce(std::string cnonce) { cnonce_ = std::move(cnonce); }
  // The response to the server's challenge; it picks the strongest layer both sides allow.
  base::Result<std::string> Respond(const std::string& challenge);
  // Checks the server's last message, which proves it knows the password too.
  base::Error Verify(const std::string& rspauth);
  bool Complete() const { return complete_; }
  krb5::Qop Chosen() const { return chosen_; }

  // The most bytes of one message Wrap takes (the server's buffer less the token's overhead).
  size_t MaxMessage() const { return maxMessage_; }
  // One message for the wire under the chosen layer: the token's 4-byte length and the token.
  std::string Wrap(const uint8_t* p, size_t n);
  // The message of one token of the server (the bytes after its length).
  base::Error Unwrap(const uint8_t* token, size_t n, std::string* out);

 private:
  struct Rc4 {
    uint8_t s[256];
    uint8_t i = 0, j = 0;
    void Key(const uint8_t* key, size_t n);
    void Apply(uint8_t* p, size_t n);
  };
  std::string expected(const std::string& a2Prefix) const;
  std::string mac(const uint8_t key[16], uint32_t seq, const uint8_t* p, size_t n) const;

  std::string user_, password_, digestUri_;
  uint8_t protection_;
  uint32_t maxbuf_;
  std::string realm_, nonce_, cnonce_, qop_;
  std::string ha1_;  // H(A1), 16 bytes
  bool complete_ = false;
  krb5::Qop chosen_ = krb5::Qop::kAuthentication;
  size_t maxMessage_ = 0;
  uint8_t kic_[16], kis_[16];
  Rc4 sealOut_, sealIn_;
  uint32_t sendSeq_ = 0, recvSeq_ = 0;
};

}  // namespace sys::hdfs
