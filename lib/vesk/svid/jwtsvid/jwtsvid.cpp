/*
 * Turns a signed JWT into an SVID through a fixed chain of checks: token form, signature
 * algorithm, claims, subject, then audience and times. The first failed check ends the parse with
 * its own error, and an SVID is built only after the last one passes. ParseInsecure supplies the
 * current time, and ParseInsecureAt does the work.
 */
#include "lib/vesk/svid/jwtsvid/jwtsvid.h"

#include <algorithm>
#include <array>

#include "lib/base/fmt.h"
#include "lib/vesk/errs/errs.h"
#include "lib/vesk/jose/claims.h"
#include "lib/vesk/jose/json.h"
#include "lib/vesk/jose/jws.h"

namespace vesk::svid::jwtsvid {
namespace {

constexpr errs::Class jwtsvidErr("jwtsvid");

constexpr std::array<std::string_view, 9> kAllowedAlgorithms = {"RS256", "RS384", "RS512", "ES256", "ES384",
                                                                "ES512", "PS256", "PS384", "PS512"};

// Returns null when the token has exactly one signature with a listed algorithm. A header without
// "alg" leaves the name empty, which is not on the list and is refused like "HS256".
base::Error validateTokenAlgorithm(const jose::JSONWebSignature& tok) {
  if (tok.Signatures.size() != 1) {
    return base::Errorf("expected a single token header; got %d", static_cast<int64_t>(tok.Signatures.size()));
  }
  const std::string& alg = tok.Signatures[0].Algorithm;
  if (std::find(kAllowedAlgorithms.begin(), kAllowedAlgorithms.end(), alg) == kAllowedAlgorithms.end()) {
    return jwtsvidErr.New(base::Sprintf("unsupported token signature algorithm %q", alg));
  }
  return nullptr;
}

}  // namespace

base::Result<SVID> ParseInsecure(std::string_view token, const std::vector<std::string>& audience) {
  return ParseInsecureAt(token, audience, base::Now());
}

base::Result<SVID> ParseInsecureAt(std::string_view token, const std::vector<std::string>& audience,
                                   base::Time now) {
  auto tok = jose::ParseSigned(token);
  if (!tok.ok()) return jwtsvidErr.New("unable to parse JWT token");
  if (base::Error e = validateTokenAlgorithm(*tok)) return e;

  jose::Claims claims;
  if (base::Error e = jose::DecodeJSON(tok->Payload, &claims)) {
    return jwtsvidErr.New("unable to get claims from token: " + e.Message(), e);
  }
  if (claims.Subject.empty()) return jwtsvidErr.New("token missing subject claim");
  if (!claims.Expiry) return jwtsvidErr.New("token missing exp claim");
  auto id = spiffeid::FromString(claims.Subject);
  if (!id.ok()) return jwtsvidErr.New("token has an invalid subject claim: " + id.err().Message(), id.err());

  // The payload is decoded a second time, into a map, so that claims without a typed field, such
  // as a custom one, also reach the caller.
  std::map<std::string, rtype::Any> all;
  if (base::Error e = jose::DecodeJSON(tok->Payload, &all)) {
    return jwtsvidErr.New("unable to get claims from token: " + e.Message(), e);
  }

  // The minute of leeway applies to the times: a token that expired 30 seconds ago still passes,
  // one that expired 120 seconds ago does not. An audience mismatch is reported ahead of expiry
  // when both apply.
  base::Error e = jose::ValidateWithLeeway(claims, audience, now, base::Minute);
  if (base::Is(e, jose::ErrInvalidAudience())) {
    std::vector<std::string> got(claims.Audience.begin(), claims.Audience.end());
    return jwtsvidErr.New(base::Sprintf("expected audience in %q (audience=%q)", audience, got));
  }
  if (base::Is(e, jose::ErrExpired())) return jwtsvidErr.New("token has expired");
  // Other validation failures, such as a token that is not valid yet, go to the caller with their
  // text unchanged.
  if (e) return e;

  return SVID(std::move(id).value(), std::vector<std::string>(claims.Audience.begin(), claims.Audience.end()),
              claims.Expiry->Time().UTC(), std::move(all), std::string(token));
}

}  // namespace vesk::svid::jwtsvid
