// The identity a workload token carries and the record the helper publishes about it: a "vesk"
// token (header with a key id, subject a SPIFFE ID whose path holds key:value segments) or a
// "gdpr" token (claims that are the legacy identity). Tokens are decoded without any check of
// their signature. Plain values and pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "lib/base/time.h"
#include "lib/rtype/record.h"
#include "lib/vesk/jose/claims.h"
#include "lib/vesk/spiffeid/spiffeid.h"

namespace vesk::helper {

using NumericDate = jose::NumericDate;
using Audience = jose::Audience;
using Claims = jose::Claims;

struct LegacyIdentity {
  int64_t Version = 0;
  std::string Authority;
  std::vector<std::string> AuthorityChain;
  std::string PrimaryAuthType;  // "user" or "brast"
  std::string BRAST;
  std::string User;
  int64_t ExpireTime = 0;  // seconds since the epoch
  std::map<std::string, std::string> Extension;
};

struct ZeroTrustIdentity {
  spiffeid::ID SpiffeID;
  base::Time Expiry;  // zero when the token has none
  std::string Namespace;
  std::string Region;
  std::string VDC;
  std::string ID;  // the service or user name

  // Checks the ID and the expiry and fills the fields from the path's key:value segments.
  base::Error ValidateVESK();
  bool IsValidated() const;
  base::Result<LegacyIdentity> GetLegacyIdentityFromVESK();
};

// The moment a record was built, written as RFC 3339 local time with nanoseconds.
struct SyncTime {
  base::Time t;
  base::Result<std::string> MarshalJSON() const;
};

struct SyncInformation {
  std::string TokenType;    // "vesk" or "gdpr"
  std::string TokenSource;  // where the token came from
  SyncTime LastSyncTime;
  std::string KeyID;
  std::string TrustDomain;  // "spiffe://" and the trust domain; "" for "gdpr" tokens
  ::vesk::helper::LegacyIdentity LegacyIdentity;
};

RTYPE_RECORD(LegacyIdentity, RTYPE_FIELD(Version, R"(json:"version")"),
             RTYPE_FIELD(Authority, R"(json:"authority")"),
             RTYPE_FIELD(AuthorityChain, R"(json:"authorityChain,omitempty")"),
             RTYPE_FIELD(PrimaryAuthType, R"(json:"primaryAuthType")"), RTYPE_FIELD(BRAST, R"(json:"brast")"),
             RTYPE_FIELD(User, R"(json:"user")"), RTYPE_FIELD(ExpireTime, R"(json:"expireTime")"),
             RTYPE_FIELD(Extension, R"(json:"extension,omitempty")"));
RTYPE_RECORD(SyncTime);
RTYPE_RECORD(SyncInformation, RTYPE_FIELD(TokenType, R"(json:"tokenType")"),
             RTYPE_FIELD(TokenSource, R"(json:"tokenSource")"),
             RTYPE_FIELD(LastSyncTime, R"(json:"lastSyncTime")"), RTYPE_FIELD(KeyID, R"(json:"keyID")"),
             RTYPE_FIELD(TrustDomain, R"(json:"trustDomain")"),
             RTYPE_FIELD(LegacyIdentity, R"(json:"legacyIdentity")"));

// Decodes a vesk token: its claims, its subject as a SPIFFE ID and its expiry, validated.
base::Result<ZeroTrustIdentity> decodeIdentityFromTokenString(std::string_view token);

// The record describing the token, built at `now`.
base::Result<SyncInformation> syncInformation(std::string_view token, std::string_view tokenSource,
                                              base::Time now);

// The record's JSON text: compact, keys in declaration order, HTML characters escaped.
base::Result<std::string> EncodeSyncInformation(const SyncInformation& info);

}  // namespace vesk::helper
