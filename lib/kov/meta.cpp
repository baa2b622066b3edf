// Object descriptions from response headers and user metadata from listings.
#include "lib/kov/meta.h"

#include <cctype>

#include "lib/base/strconv.h"
#include "lib/base/url_escape.h"

namespace kov {

namespace {

std::string lower(std::string s) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes above 127 give where char is signed.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Text that is all blanks gives "": the first loop stops at e, and the second then has nothing to
// do.
std::string trimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) b++;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) e--;
  return std::string(s.substr(b, e - b));
}

// Missing, malformed or overflowing text reads as 0, so a caller can't tell a bad number from a
// real 0.
uint64_t parseUint(const std::string& s) {
  auto r = base::ParseUint(s, 10, 64);
  return r.ok() ? *r : 0;
}

// Returns nothing for unreadable text, which lets each caller pick its own fallback or keep the
// value it already has.
std::optional<int64_t> parseInt(const std::string& s) {
  auto r = base::ParseInt(s, 10, 64);
  if (!r.ok()) return std::nullopt;
  return *r;
}

}  // namespace

// Returns nothing when an escape is malformed. Callers in this file then fall back to the raw
// text, so "a%zz" stays "a%zz" and does not fail the whole answer.
std::optional<std::string> queryUnescape(std::string_view s) {
  base::Result<std::string> r = base::QueryUnescape(s);
  if (!r.ok()) return std::nullopt;
  return std::move(*r);
}

// An empty or unreadable date gives a default Time and no error.
base::Time parseHttpDate(std::string_view s) {
  if (s.empty()) return {};
  auto t = base::Parse(base::RFC1123, s);
  return t.ok() ? *t : base::Time();
}

std::vector<std::string> CustomMeta::AllKeys() const {
  std::vector<std::string> keys;
  keys.reserve(m.size());
  for (const auto& [k, v] : m) keys.push_back(k);
  return keys;
}

// Lower-cases the name before the lookup, which works because userMetadata and parseUserMetaData
// both store their names in lower case. The bool tells a missing name from one with an empty
// value.
std::pair<std::string, bool> CustomMeta::Get(std::string_view key) const {
  auto it = m.find(lower(std::string(key)));
  if (it == m.end()) return {"", false};
  return {it->second, true};
}

// Stops at the first pair for which f returns false. The map sets the order, so callers must not
// rely on it.
void CustomMeta::Range(
    const std::function<bool(const std::string&, const std::string&)>& f) const {
  for (const auto& [k, v] : m) {
    if (!f(k, v)) return;
  }
}

// Picks the user metadata out of the headers: "X-Kov-Meta-Total-Count: 7" becomes total-count ->
// "7". The prefix is compared with its case, and just the first value of a repeated header is
// used.
std::unordered_map<std::string, std::string> userMetadata(const Header& header,
                                                          bool disableEncodingMeta) {
  static constexpr std::string_view kPrefix = "X-Kov-Meta-";
  std::unordered_map<std::string, std::string> out;
  for (const auto& [name, values] : header) {
    if (name.size() < kPrefix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0) continue;
    std::string rest = name.substr(kPrefix.size());
    std::string value = values.empty() ? "" : values.front();
    if (disableEncodingMeta) {
      out[lower(rest)] = value;
      continue;
    }
    // Decoding comes before lower-casing: "%41" has to become "A" first to end as "a". In the
    // other order a capital would stay in the map, where Get can't find it.
    std::string key = queryUnescape(rest).value_or(rest);
    out[lower(key)] = queryUnescape(value).value_or(value);
  }
  return out;
}

// Builds the same kind of map from a listing's pairs. No pairs give null, which is how an entry
// without metadata is told apart. If two names become equal once decoded and lower-cased, the
// later one wins.
std::shared_ptr<const Metadata> parseUserMetaData(const std::vector<userMeta>& meta) {
  if (meta.empty()) return nullptr;
  std::unordered_map<std::string, std::string> m;
  m.reserve(meta.size());  // its buckets at once, as the listing's page cost counts them
  for (const auto& e : meta) {
    std::string key = queryUnescape(e.Key).value_or(e.Key);
    m[lower(key)] = queryUnescape(e.Value).value_or(e.Value);
  }
  return std::make_shared<CustomMeta>(std::move(m));
}

// Cuts at the first comma only, since an expiry date that follows has a comma of its own after the
// weekday and must stay whole.
std::map<std::string, std::string> parseRestoreParams(std::string_view s) {
  std::map<std::string, std::string> out;
  std::vector<std::string_view> pieces;
  size_t comma = s.find(',');
  if (comma == std::string_view::npos) {
    pieces.push_back(s);
  } else {
    pieces.push_back(s.substr(0, comma + 1));
    pieces.push_back(s.substr(comma + 1));
  }
  for (std::string_view piece : pieces) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
      size_t eq = piece.find('=', start);
      parts.push_back(piece.substr(start, eq == std::string_view::npos ? eq : eq - start));
      if (eq == std::string_view::npos) break;
      start = eq + 1;
    }
    // Keeps only pieces with exactly one '=': "a" gives one part and "a=b=c" three, and both are
    // dropped.
    if (parts.size() != 2) continue;
    std::string_view v = parts[1];
    while (!v.empty() && v.front() == '"') v.remove_prefix(1);
    while (!v.empty() && v.back() == '"') v.remove_suffix(1);
    // Trimming the name removes the blank that usually follows the comma, so " expiry-date" is
    // found as "expiry-date".
    out[trimSpace(parts[0])] = std::string(v);
  }
  return out;
}

// The X-Kov-Restore header decides: without it the result is null, even if the other restore
// headers are there. RestoreParam in turn stays null unless at least one of its three headers has
// a value.
std::shared_ptr<RestoreInfo> parseRestoreInfo(const Response& res) {
  std::string restore = HeaderGet(res.Header, "X-Kov-Restore");
  if (restore.empty()) return nullptr;
  auto info = std::make_shared<RestoreInfo>();
  auto params = parseRestoreParams(restore);
  auto it = params.find("ongoing-request");
  if (it != params.end() && it->second == "true") info->RestoreStatus.OngoingRequest = true;
  it = params.find("expiry-date");
  if (it != params.end() && !it->second.empty()) {
    info->RestoreStatus.ExpiryDate = parseHttpDate(it->second);
  }
  std::string date = HeaderGet(res.Header, "X-Kov-Restore-Request-Date");
  std::string tier = HeaderGet(res.Header, "X-Kov-Restore-Tier");
  std::string days = HeaderGet(res.Header, "X-Kov-Restore-Expiry-Days");
  if (!date.empty() || !tier.empty() || !days.empty()) {
    auto p = std::make_shared<RestoreParam>();
    if (!date.empty()) p->RequestDate = parseHttpDate(date);
    if (!days.empty()) {
      // Unreadable days leave ExpiryDays at its default, and the date and tier are still filled
      // in.
      if (auto d = parseInt(days)) p->ExpiryDays = static_cast<int>(*d);
    }
    if (!tier.empty()) p->Tier = tier;
    info->RestoreParam = std::move(p);
  }
  return info;
}

// Fills the object from the response headers and can't fail: absent or unreadable ones give empty,
// false, zero or default values. disableEncodingMeta affects just the user metadata and
// Content-Disposition, which are then kept as sent.
void ObjectMetaV2::fromResponseV2(const Response& res, bool disableEncodingMeta) {
  const Header& h = res.Header;
  ETag = HeaderGet(h, "ETag");
  LastModified = parseHttpDate(HeaderGet(h, "Last-Modified"));
  auto dm = base::ParseBool(HeaderGet(h, "X-Kov-Delete-Marker"));
  DeleteMarker = dm.ok() && *dm;
  SSECAlgorithm = HeaderGet(h, "X-Kov-Server-Side-Encryption-Customer-Algorithm");
  SSECKeyMD5 = HeaderGet(h, "X-Kov-Server-Side-Encryption-Customer-Key-MD5");
  VersionID = HeaderGet(h, "X-Kov-Version-Id");
  WebsiteRedirectLocation = HeaderGet(h, "X-Kov-Website-Redirect-Location");
  ObjectType = HeaderGet(h, "X-Kov-Object-Type");
  HashCrc64ecma = parseUint(HeaderGet(h, "X-Kov-Hash-Crc64ecma"));
  StorageClass = HeaderGet(h, "X-Kov-Storage-Class");
  Meta = std::make_shared<CustomMeta>(userMetadata(h, disableEncodingMeta));
  ContentLength = parseInt(HeaderGet(h, "Content-Length")).value_or(0);
  ContentType = HeaderGet(h, "Content-Type");
  CacheControl = HeaderGet(h, "Cache-Control");
  std::string cd = HeaderGet(h, "Content-Disposition");
  ContentDisposition = disableEncodingMeta ? cd : queryUnescape(cd).value_or(cd);
  ContentEncoding = HeaderGet(h, "Content-Encoding");
  static constexpr std::string_view kRawTrailer = "kov-raw-trailer,";
  // Takes the marker off the front, so "kov-raw-trailer,gzip" leaves "gzip". The comma is part of
  // the match, and compare copes with a value shorter than the marker.
  if (ContentEncoding.compare(0, kRawTrailer.size(), kRawTrailer) == 0) {
    ContentEncoding.erase(0, kRawTrailer.size());
  }
  ContentLanguage = HeaderGet(h, "Content-Language");
  Expires = parseHttpDate(HeaderGet(h, "Expires"));
  ServerSideEncryption = HeaderGet(h, "X-Kov-Server-Side-Encryption");
  ServerSideEncryptionKeyID = HeaderGet(h, "X-Kov-Server-Side-Encryption-Kms-Key-Id");
  ReplicationStatus = HeaderGet(h, "X-Kov-Replication-Status");
  RestoreInfo = parseRestoreInfo(res);
  IsDirectory = HeaderGet(h, "X-Kov-Directory") == "true";
  Expiration = HeaderGet(h, "X-Kov-Expiration");
  std::string tc = HeaderGet(h, "X-Kov-Tagging-Count");
  if (!tc.empty()) TaggingCount = parseInt(tc).value_or(0);
  std::string raw = HeaderGet(h, "X-Kov-Raw-Content-Length");
  // Has to run after ContentLength is set from Content-Length, because a readable raw length
  // replaces that value; an unreadable one leaves it in place.
  if (!raw.empty()) {
    if (auto n = parseInt(raw)) ContentLength = *n;
  }
}

}  // namespace kov
