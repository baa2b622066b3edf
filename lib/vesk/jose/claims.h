// The registered claims of a JWT (iss, sub, aud, exp, nbf, iat, jti) with their JSON forms,
// and their check against an expected audience and a time with a leeway. Plain values, safe
// from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/base/time.h"
#include "lib/rtype/record.h"

namespace vesk::jose {

// A JWT time: whole seconds since the Unix epoch.
struct NumericDate {
  int64_t seconds = 0;

  // Any JSON number, truncated toward zero; other text fails with the number parser's error.
  base::Error UnmarshalJSON(std::string_view text);
  base::Result<std::string> MarshalJSON() const;
  base::Time Time() const { return base::Time::Unix(seconds, 0); }
};

// The zero time for an absent date, else its instant.
base::Time TimeOf(const std::optional<NumericDate>& d);

// The "aud" claim: a string or an array of strings.
struct Audience : std::vector<std::string> {
  using std::vector<std::string>::vector;
  // "fail to unmarshal audience" for anything but a string or an array of strings.
  base::Error UnmarshalJSON(std::string_view text);
  bool Contains(std::string_view v) const;
};

struct Claims {
  std::string Issuer;
  std::string Subject;
  ::vesk::jose::Audience Audience;
  std::optional<NumericDate> Expiry;
  std::optional<NumericDate> NotBefore;
  std::optional<NumericDate> IssuedAt;
  std::string ID;
};

RTYPE_RECORD(NumericDate, RTYPE_FIELD(seconds, ""));
RTYPE_NAMED(Audience, std::vector<std::string>);
RTYPE_RECORD(Claims, RTYPE_FIELD(Issuer, R"(json:"iss,omitempty")"),
             RTYPE_FIELD(Subject, R"(json:"sub,omitempty")"),
             RTYPE_FIELD(Audience, R"(json:"aud,omitempty")"),
             RTYPE_FIELD(Expiry, R"(json:"exp,omitempty")"),
             RTYPE_FIELD(NotBefore, R"(json:"nbf,omitempty")"),
             RTYPE_FIELD(IssuedAt, R"(json:"iat,omitempty")"), RTYPE_FIELD(ID, R"(json:"jti,omitempty")"));

// The failures of ValidateWithLeeway.
const base::Error& ErrInvalidAudience();
const base::Error& ErrNotValidYet();
const base::Error& ErrExpired();
const base::Error& ErrIssuedInTheFuture();

// Checks, in this order: every expected audience occurs in "aud"; "nbf" is not later than
// now + leeway; "exp" is not earlier than now - leeway; "iat" is not later than now + leeway.
base::Error ValidateWithLeeway(const Claims& c, const std::vector<std::string>& audience, base::Time now,
                               base::Duration leeway);

}  // namespace vesk::jose
