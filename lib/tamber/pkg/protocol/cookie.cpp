/*
 * Parses and writes cookies: the Set-Cookie form through Cookie, the request Cookie list through
 * free functions. Both parsers step through the text with one scanner that yields a key and value
 * per ';' section, and both trim through decodeCookieArg. Cookie keeps two scratch buffers, buf_
 * for whole texts and bufKV_ for the current pair or a formatted date, so even its writing methods
 * change the object. Pooled cookies are reset on release and come back empty from AcquireCookie.
 */
#include "lib/tamber/pkg/protocol/cookie.h"

#include <array>

#include "lib/tamber/internal/bytesconv/bytesconv.h"
#include "lib/tamber/internal/bytestr/bytestr.h"
#include "lib/tamber/internal/pool/free_list.h"
#include "lib/tamber/pkg/common/errors/errors.h"
#include "lib/tamber/pkg/common/tlog/tlog.h"
#include "lib/tamber/pkg/common/utils/utils.h"
#include "lib/tamber/pkg/protocol/uri.h"

namespace tamber::pkg::protocol {

namespace bytesconv = internal::bytesconv;
namespace bytestr = internal::bytestr;
namespace errors = common::errors;
using common::utils::CaseInsensitiveCompare;

namespace {

// Accepts printable ASCII from 0x20 to 0x7E except the double quote (0x22), the semicolon (0x3B)
// and the backslash (0x5C). Space and comma therefore pass, while control bytes and bytes from
// 0x7F up do not.
constexpr std::array<bool, 256> MakeValidCookieValueTable() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; c++) {
    t[c] = (c >= 0x20 && c <= 0x21) || (c >= 0x23 && c <= 0x3A) || (c >= 0x3C && c <= 0x5B) ||
           (c >= 0x5D && c <= 0x7E);
  }
  return t;
}
constexpr std::array<bool, 256> kValidCookieValue = MakeValidCookieValueTable();

// Never destroyed, so a cookie released during process exit still finds its pool.
internal::pool::FreeList<Cookie>& CookiePool() {
  static auto* pool = new internal::pool::FreeList<Cookie>();
  return *pool;
}

// A cursor over the bytes of a Cookie or Set-Cookie value.
struct cookieScanner {
  // The part not yet read. It does not own the bytes, so the source text must outlive the scan.
  std::string_view b;

  // Takes the text up to the next ';' and returns false only when nothing is left. "a=b; Secure"
  // gives key "a" with value "b", then an empty key with value "Secure".
  bool next(argsKV& kv) {
    if (b.empty()) return false;
    bool is_key = true;
    size_t k = 0;
    for (size_t i = 0; i < b.size(); i++) {
      char c = b[i];
      if (c == '=') {
        // Only the first '=' splits, so "a=b=c" has the value "b=c".
        if (is_key) {
          is_key = false;
          decodeCookieArg(kv.key, b.substr(0, i), false);
          k = i + 1;
        }
      } else if (c == ';') {
        // The caller reuses kv, so without this a section lacking '=' would keep the previous key.
        if (is_key) kv.key.clear();
        decodeCookieArg(kv.value, b.substr(k, i - k), true);
        b.remove_prefix(i + 1);
        return true;
      }
    }
    if (is_key) kv.key.clear();
    decodeCookieArg(kv.value, b.substr(k), true);
    b = {};
    return true;
  }
};

// Folds ASCII letters to lower case by setting one bit. Other bytes may change too, so it only
// picks a switch case and a full comparison follows.
char Lower(char c) { return static_cast<char>(c | 0x20); }

// Tries the RFC 1123 form first, then the one with dashes in the date. If both fail, the caller
// gets the second error.
base::Result<base::Time> ParseCookieDate(std::string_view v) {
  auto t = base::ParseInLocation(base::RFC1123, v, base::Location::UTC());
  if (t.ok()) return t;
  return base::ParseInLocation("Mon, 02-Jan-2006 15:04:05 MST", v, base::Location::UTC());
}

}  // namespace

const base::Time& CookieExpireDelete() {
  static const base::Time t = base::Date(2009, 11, 10, 23, 0, 0, 0, base::Location::UTC());
  return t;
}

const base::Error& errNoCookies() {
  static const base::Error e(errors::NewPublic("no cookies found"));
  return e;
}

void CookieReleaser::operator()(Cookie* c) const {
  if (c == nullptr) return;
  c->Reset();
  CookiePool().Put(std::unique_ptr<Cookie>(c));
}

CookiePtr AcquireCookie() {
  // The free list hands over a plain unique_ptr; release() moves ownership to a CookiePtr, whose
  // deleter returns the cookie to the pool instead of freeing it.
  if (auto c = CookiePool().Get()) return CookiePtr(c.release());
  return CookiePtr(new Cookie());
}

void ReleaseCookie(CookiePtr c) { c.reset(); }

void Cookie::SetValue(std::string_view value) {
  warnIfInvalid(value);
  value_.assign(value);
}

void Cookie::SetPath(std::string_view path) {
  // The copy keeps the input apart from path_, which is the output, even when the caller passes a
  // view of the current path.
  buf_.assign(path);
  normalizePath(path_, buf_);
}

void Cookie::SetSameSite(CookieSameSite mode) {
  sameSite_ = mode;
  // One-way: choosing another mode later leaves secure_ set.
  if (mode == CookieSameSiteNoneMode) secure_ = true;
}

void Cookie::SetPartitioned(bool partitioned) {
  partitioned_ = partitioned;
  if (partitioned) secure_ = true;
}

// Leaves buf_ and bufKV_ alone. Parse depends on this, because the text it hands to ParseBytes
// lives in buf_ and is read after the reset.
void Cookie::Reset() {
  key_.clear();
  value_.clear();
  expire_ = base::Time();
  maxAge_ = 0;
  domain_.clear();
  path_.clear();
  httpOnly_ = false;
  secure_ = false;
  partitioned_ = false;
  sameSite_ = CookieSameSiteDisabled;
}

void Cookie::AppendBytes(std::string& dst) {
  if (!key_.empty()) {
    dst.append(key_);
    dst.push_back('=');
  }
  dst.append(value_);
  // A positive max-age wins and the expiry is then left out. With zero or a negative value no
  // max-age is written, and the expiry is used if set.
  if (maxAge_ > 0) {
    dst.append("; ");
    dst.append(bytestr::StrCookieMaxAge);
    dst.push_back('=');
    (void)bytesconv::AppendUint(dst, maxAge_);
  } else if (!expire_.IsZero()) {
    // The date is built in bufKV_ because dst may be buf_ itself, as it is when called from Bytes.
    bufKV_.value.clear();
    bytesconv::AppendHTTPDate(bufKV_.value, expire_);
    appendCookiePart(dst, bytestr::StrCookieExpires, bufKV_.value);
  }
  if (!domain_.empty()) appendCookiePart(dst, bytestr::StrCookieDomain, domain_);
  if (!path_.empty()) appendCookiePart(dst, bytestr::StrCookiePath, path_);
  if (httpOnly_) {
    dst.append("; ");
    dst.append(bytestr::StrCookieHTTPOnly);
  }
  if (secure_) {
    dst.append("; ");
    dst.append(bytestr::StrCookieSecure);
  }
  switch (sameSite_) {
    case CookieSameSiteDefaultMode:
      dst.append("; ");
      dst.append(bytestr::StrCookieSameSite);
      break;
    case CookieSameSiteLaxMode:
      appendCookiePart(dst, bytestr::StrCookieSameSite, bytestr::StrCookieSameSiteLax);
      break;
    case CookieSameSiteStrictMode:
      appendCookiePart(dst, bytestr::StrCookieSameSite, bytestr::StrCookieSameSiteStrict);
      break;
    case CookieSameSiteNoneMode:
      appendCookiePart(dst, bytestr::StrCookieSameSite, bytestr::StrCookieSameSiteNone);
      break;
    default:
      break;
  }
  if (partitioned_) {
    dst.append("; ");
    dst.append(bytestr::StrCookiePartitioned);
  }
}

std::string_view Cookie::Bytes() {
  buf_.clear();
  AppendBytes(buf_);
  return buf_;
}

std::string Cookie::String() { return std::string(Bytes()); }

base::Error Cookie::Parse(std::string_view src) {
  // Copied because ParseBytes resets the cookie before reading, which would destroy a src that
  // views one of its own fields. Direct callers of ParseBytes must not pass such a view.
  buf_.assign(src);
  return ParseBytes(buf_);
}

base::Error Cookie::ParseBytes(std::string_view src) {
  Reset();
  cookieScanner s{src};
  argsKV& kv = bufKV_;
  // The first section is always the name and value, even if it reads like an attribute: "Secure"
  // alone becomes a value with an empty key. Empty input fails here, with the cookie already
  // reset.
  if (!s.next(kv)) return errNoCookies();
  key_.assign(kv.key);
  value_.assign(kv.value);
  while (s.next(kv)) {
    if (!kv.key.empty()) {
      // The first letter narrows the choice to one comparison. Unknown attributes are skipped, and
      // a repeated one overwrites the earlier value.
      switch (Lower(kv.key[0])) {
        case 'd':
          if (CaseInsensitiveCompare(bytestr::StrCookieDomain, kv.key)) domain_.assign(kv.value);
          break;
        case 'e':
          if (CaseInsensitiveCompare(bytestr::StrCookieExpires, kv.key)) {
            auto t = ParseCookieDate(kv.value);
            // Stops at once; the name, value and attributes read before this point stay set. A bad
            // max-age below does the same.
            if (!t.ok()) return t.err();
            expire_ = *t;
          }
          break;
        case 'm':
          if (CaseInsensitiveCompare(bytestr::StrCookieMaxAge, kv.key)) {
            auto n = bytesconv::ParseUint(kv.value);
            if (!n.ok()) return n.err();
            maxAge_ = *n;
          }
          break;
        case 'p':
          if (CaseInsensitiveCompare(bytestr::StrCookiePath, kv.key)) path_.assign(kv.value);
          break;
        case 's':
          // An empty or unknown value leaves the mode as it was. The check for empty also guards
          // the read of the first byte.
          if (CaseInsensitiveCompare(bytestr::StrCookieSameSite, kv.key) && !kv.value.empty()) {
            switch (Lower(kv.value[0])) {
              case 'l':
                if (CaseInsensitiveCompare(bytestr::StrCookieSameSiteLax, kv.value)) {
                  sameSite_ = CookieSameSiteLaxMode;
                }
                break;
              case 'n':
                if (CaseInsensitiveCompare(bytestr::StrCookieSameSiteNone, kv.value)) {
                  // Sets the field directly, so secure_ follows the text here, unlike in
                  // SetSameSite.
                  sameSite_ = CookieSameSiteNoneMode;
                }
                break;
              case 's':
                if (CaseInsensitiveCompare(bytestr::StrCookieSameSiteStrict, kv.value)) {
                  sameSite_ = CookieSameSiteStrictMode;
                }
                break;
              default:
                break;
            }
          }
          break;
        default:
          break;
      }
    } else if (!kv.value.empty()) {
      // Sections without '=' arrive with an empty key, so flags are recognised by their value.
      switch (Lower(kv.value[0])) {
        case 'h':
          if (CaseInsensitiveCompare(bytestr::StrCookieHTTPOnly, kv.value)) httpOnly_ = true;
          break;
        case 'p':
          if (CaseInsensitiveCompare(bytestr::StrCookiePartitioned, kv.value)) partitioned_ = true;
          break;
        case 's':
          if (CaseInsensitiveCompare(bytestr::StrCookieSecure, kv.value)) {
            secure_ = true;
          } else if (CaseInsensitiveCompare(bytestr::StrCookieSameSite, kv.value)) {
            sameSite_ = CookieSameSiteDefaultMode;
          }
          break;
        default:
          break;
      }
    }
  }
  return {};
}

void parseRequestCookies(ArgsList& cookies, std::string_view src) {
  cookieScanner s{src};
  // A slot is always taken ahead of the scan, and an empty pair leaves it to be filled again. For
  // "a=1;;b=2" three slots are taken, two are filled, and the spare last one is dropped after the
  // loop.
  argsKV* kv = &allocArg(cookies);
  while (s.next(*kv)) {
    if (!kv->key.empty() || !kv->value.empty()) kv = &allocArg(cookies);
  }
  releaseArg(cookies);
}

void appendRequestCookieBytes(std::string& dst, const ArgsList& cookies) {
  for (size_t i = 0; i < cookies.size(); i++) {
    const argsKV& kv = cookies[i];
    if (!kv.key.empty()) {
      dst.append(kv.key);
      dst.push_back('=');
    }
    dst.append(kv.value);
    // The separator goes only between entries, never after the last.
    if (i + 1 < cookies.size()) dst.append("; ");
  }
}

void appendResponseCookieBytes(std::string& dst, const ArgsList& cookies) {
  for (size_t i = 0; i < cookies.size(); i++) {
    dst.append(cookies[i].value);
    if (i + 1 < cookies.size()) dst.append("; ");
  }
}

namespace {
// Removes spaces only; tabs and other white space stay.
std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}
}  // namespace

void getCookieKey(std::string& dst, std::string_view src) {
  size_t eq = src.find('=');
  if (eq != std::string_view::npos) src = src.substr(0, eq);
  decodeCookieArg(dst, src, false);
}

void decodeCookieArg(std::string& dst, std::string_view src, bool skipQuotes) {
  src = TrimSpaces(src);
  // The length check keeps a lone quote from counting as both ends. Spaces inside the quotes
  // survive, since trimming came first.
  if (skipQuotes && src.size() > 1 && src.front() == '"' && src.back() == '"') {
    src = src.substr(1, src.size() - 2);
  }
  dst.assign(src);
}

bool warnIfInvalid(std::string_view value) {
  for (char c : value) {
    // The cast matters where char is signed: a byte such as 0xE9 would otherwise become a negative
    // index.
    if (!kValidCookieValue[static_cast<uint8_t>(c)]) {
      common::tlog::SystemLogger().Warnf(
          "Invalid byte %q in Cookie.Value, it may cause compatibility problems with user agents",
          static_cast<char32_t>(static_cast<uint8_t>(c)));
      return false;
    }
  }
  return true;
}

void appendCookiePart(std::string& dst, std::string_view key, std::string_view value) {
  dst.append("; ");
  dst.append(key);
  dst.push_back('=');
  dst.append(value);
}

}  // namespace tamber::pkg::protocol
