// JWT-SVIDs: a signed JWT whose subject is a SPIFFE ID, turned into an SVID record after
// checking its form, algorithm, claims, audience and times, but not its signature. Plain
// values and pure functions, safe from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "lib/base/time.h"
#include "lib/rtype/any.h"
#include "lib/vesk/spiffeid/spiffeid.h"

namespace vesk::svid::jwtsvid {

class SVID {
 public:
  SVID() = default;
  SVID(spiffeid::ID id, std::vector<std::string> audience, base::Time expiry,
       std::map<std::string, rtype::Any> claims, std::string token)
      : ID(std::move(id)), Audience(std::move(audience)), Expiry(expiry), Claims(std::move(claims)),
        token_(std::move(token)) {}

  spiffeid::ID ID;
  std::vector<std::string> Audience;      // the "aud" claim as given in the token
  base::Time Expiry;                      // the "exp" claim, UTC
  std::map<std::string, rtype::Any> Claims;  // every claim of the payload

  // The token exactly as parsed.
  const std::string& Marshal() const { return token_; }

 private:
  std::string token_;
};

// What to ask the Workload API for.
struct Params {
  std::string Audience;
  std::vector<std::string> ExtraAudiences;
  spiffeid::ID Subject;  // zero for none
};

// Parses and checks the token against the expected audience list at the current time, with a
// leeway of one minute. The signature is not checked.
base::Result<SVID> ParseInsecure(std::string_view token, const std::vector<std::string>& audience);
// As ParseInsecure, at the given time.
base::Result<SVID> ParseInsecureAt(std::string_view token, const std::vector<std::string>& audience,
                                   base::Time now);

}  // namespace vesk::svid::jwtsvid
