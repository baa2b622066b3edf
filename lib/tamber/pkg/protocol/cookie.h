// Cookie: one cookie with its attributes, its pool, the Set-Cookie parser and
// writer, and the cookie-list operations the request and response headers
// use. A Cookie is used by one task at a time; the pool is thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/time.h"
#include "lib/tamber/internal/nocopy/nocopy.h"
#include "lib/tamber/pkg/protocol/args.h"

namespace tamber::pkg::protocol {

enum class CookieSameSite : int64_t {
  CookieSameSiteDisabled = 0,     // no attribute
  CookieSameSiteDefaultMode = 1,  // "SameSite" alone
  CookieSameSiteLaxMode = 2,
  CookieSameSiteStrictMode = 3,
  CookieSameSiteNoneMode = 4,
};
inline constexpr CookieSameSite CookieSameSiteDisabled = CookieSameSite::CookieSameSiteDisabled;
inline constexpr CookieSameSite CookieSameSiteDefaultMode =
    CookieSameSite::CookieSameSiteDefaultMode;
inline constexpr CookieSameSite CookieSameSiteLaxMode = CookieSameSite::CookieSameSiteLaxMode;
inline constexpr CookieSameSite CookieSameSiteStrictMode = CookieSameSite::CookieSameSiteStrictMode;
inline constexpr CookieSameSite CookieSameSiteNoneMode = CookieSameSite::CookieSameSiteNoneMode;

// 10 November 2009, 23:00:00 UTC: an expiry that makes a client drop the cookie.
const base::Time& CookieExpireDelete();
// The zero time: no expiry.
inline const base::Time CookieExpireUnlimited{};

// The public error "no cookies found".
const base::Error& errNoCookies();

class Cookie {
 public:
  Cookie() = default;

  void SetKey(std::string_view key) { key_.assign(key); }
  void SetKeyBytes(std::string_view key) { key_.assign(key); }
  // Stores the value unchanged; a byte that user agents may refuse is
  // reported as a warning first.
  void SetValue(std::string_view value);
  void SetValueBytes(std::string_view value) { SetValue(value); }
  void SetDomain(std::string_view domain) { domain_.assign(domain); }
  // Stores the path normalised like a URI path.
  void SetPath(std::string_view path);
  void SetPathBytes(std::string_view path) { SetPath(path); }
  void SetExpire(const base::Time& expire) { expire_ = expire; }
  void SetMaxAge(int64_t seconds) { maxAge_ = seconds; }
  void SetSecure(bool secure) { secure_ = secure; }
  void SetHTTPOnly(bool httpOnly) { httpOnly_ = httpOnly; }
  // CookieSameSiteNoneMode also sets secure.
  void SetSameSite(CookieSameSite mode);
  // true also sets secure.
  void SetPartitioned(bool partitioned);

  std::string_view Key() const { return key_; }
  std::string_view Value() const { return value_; }
  std::string_view Domain() const { return domain_; }
  std::string_view Path() const { return path_; }
  int64_t MaxAge() const { return maxAge_; }
  bool Secure() const { return secure_; }
  bool HTTPOnly() const { return httpOnly_; }
  CookieSameSite SameSite() const { return sameSite_; }
  bool Partitioned() const { return partitioned_; }
  // The expiry, or CookieExpireUnlimited when none is set.
  base::Time Expire() const { return expire_; }

  // Empties every attribute (buffers kept).
  void Reset();

  // Appends the Set-Cookie value.
  void AppendBytes(std::string& dst);
  // The Set-Cookie value in the scratch buffer, valid until the next Bytes,
  // String, Parse or SetPath.
  std::string_view Bytes();
  std::string String();
  // Fills the cookie from a Set-Cookie value (Parse copies the text first).
  base::Error Parse(std::string_view src);
  base::Error ParseBytes(std::string_view src);

 private:
  [[maybe_unused]] internal::nocopy::NoCopy noCopy_;
  std::string key_;
  std::string value_;
  base::Time expire_;
  int64_t maxAge_ = 0;
  std::string domain_;
  std::string path_;
  bool httpOnly_ = false;
  bool secure_ = false;
  bool partitioned_ = false;
  CookieSameSite sameSite_ = CookieSameSiteDisabled;
  argsKV bufKV_;
  std::string buf_;
};

// A pooled cookie goes back to the pool (reset) when released or destroyed.
struct CookieReleaser {
  void operator()(Cookie* c) const;
};
using CookiePtr = std::unique_ptr<Cookie, CookieReleaser>;

CookiePtr AcquireCookie();
void ReleaseCookie(CookiePtr c);

// Appends the pairs of a request Cookie header value to the list.
void parseRequestCookies(ArgsList& cookies, std::string_view src);
// "name=value" (or the value alone for an empty name) joined by "; ".
void appendRequestCookieBytes(std::string& dst, const ArgsList& cookies);
// The entries' values (whole Set-Cookie texts) joined by "; ".
void appendResponseCookieBytes(std::string& dst, const ArgsList& cookies);
// The bytes before the first '=' (all when none), spaces trimmed, into dst.
void getCookieKey(std::string& dst, std::string_view src);
// src with spaces trimmed and, with skipQuotes, one pair of enclosing quotes
// removed, into dst.
void decodeCookieArg(std::string& dst, std::string_view src, bool skipQuotes);
// True when every byte is a valid cookie-value byte; else warns about the
// first invalid byte.
bool warnIfInvalid(std::string_view value);
// Appends "; key=value".
void appendCookiePart(std::string& dst, std::string_view key, std::string_view value);

}  // namespace tamber::pkg::protocol
