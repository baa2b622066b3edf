#include "lib/vesk/jose/claims.h"

#include <cmath>
#include <limits>

#include "lib/base/strconv.h"
#include "lib/vesk/jose/json.h"

namespace vesk::jose {

base::Error NumericDate::UnmarshalJSON(std::string_view text) {
  auto f = base::ParseFloat(text, 64);
  if (!f.ok()) {
    // The number parser's error without the text it was given: "strconv.ParseFloat: invalid syntax".
    const auto* num = base::As<base::NumError>(f.err());
    std::string why = num != nullptr && num->Err ? num->Err.Message() : "invalid syntax";
    return base::MakeError<TokenTextSafe>("strconv.ParseFloat: " + why, f.err());
  }
  // A finite number outside the int64 range becomes the smallest int64, as the conversion
  // of the platform this format comes from does on x86-64.
  double v = std::trunc(*f);
  if (v >= -9223372036854775808.0 && v < 9223372036854775808.0) {
    seconds = static_cast<int64_t>(v);
  } else {
    seconds = std::numeric_limits<int64_t>::min();
  }
  return nullptr;
}

base::Result<std::string> NumericDate::MarshalJSON() const { return std::to_string(seconds); }

base::Time TimeOf(const std::optional<NumericDate>& d) { return d ? d->Time() : base::Time(); }

base::Error Audience::UnmarshalJSON(std::string_view text) {
  static const base::Error errUnmarshalAudience = base::MakeError<TokenTextSafe>("fail to unmarshal audience");
  rtype::Any v;
  if (base::Error e = DecodeJSON(text, &v)) return e;
  if (const std::string* s = v.As<std::string>()) {
    assign({*s});
    return nullptr;
  }
  const auto* list = v.As<std::vector<rtype::Any>>();
  if (list == nullptr) return errUnmarshalAudience;
  std::vector<std::string> out;
  out.reserve(list->size());
  for (const rtype::Any& item : *list) {
    const std::string* s = item.As<std::string>();
    if (s == nullptr) return errUnmarshalAudience;
    out.push_back(*s);
  }
  assign(out.begin(), out.end());
  return nullptr;
}

bool Audience::Contains(std::string_view v) const {
  for (const std::string& a : *this) {
    if (a == v) return true;
  }
  return false;
}

const base::Error& ErrInvalidAudience() {
  static const base::Error e = base::New("validation failed, invalid audience claim (aud)");
  return e;
}
const base::Error& ErrNotValidYet() {
  static const base::Error e = base::New("validation failed, token not valid yet (nbf)");
  return e;
}
const base::Error& ErrExpired() {
  static const base::Error e = base::New("validation failed, token is expired (exp)");
  return e;
}
const base::Error& ErrIssuedInTheFuture() {
  static const base::Error e = base::New("validation failed, token issued in the future (iat)");
  return e;
}

base::Error ValidateWithLeeway(const Claims& c, const std::vector<std::string>& audience, base::Time now,
                               base::Duration leeway) {
  for (const std::string& a : audience) {
    if (!c.Audience.Contains(a)) return ErrInvalidAudience();
  }
  if (now.IsZero()) return nullptr;
  if (now.Add(leeway).Before(TimeOf(c.NotBefore))) return ErrNotValidYet();
  if (now.Add(-leeway).After(TimeOf(c.Expiry))) return ErrExpired();
  if (now.Add(leeway).Before(TimeOf(c.IssuedAt))) return ErrIssuedInTheFuture();
  return nullptr;
}

}  // namespace vesk::jose
