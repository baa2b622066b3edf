/*
 * Carries the helpers that requests, responses and logging share. Header functions bring a name
 * into canonical form before they touch the map, so names that differ in letter case meet in one
 * entry; a HeaderKey has that step behind it. Request::URL joins scheme, host, escaped path and
 * encoded query, with one set of kept bytes for paths and a stricter one for queries. Response
 * hands its headers on as a RequestInfo, by copy or by move. The log methods share one mutex for
 * standard output.
 */
#include "lib/kov/request.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "lib/kov/escape.h"

namespace kov {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_' || c == '~';
}

// The high four bits pick the first digit and the low four the second: the slash, 0x2F, becomes
// %2F. c is unsigned, as a negative value would index outside kHex.
void Escape(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

char LowerByte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A local static is built at first use, so logging also works while other static objects are being
// constructed.
std::mutex& StdoutMutex() {
  static std::mutex mu;
  return mu;
}

// Message and newline are written under one lock, so lines from several threads do not mix, and
// the flush brings the line out at once.
void PrintLine(const std::string& msg) {
  std::lock_guard<std::mutex> g(StdoutMutex());
  std::fwrite(msg.data(), 1, msg.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

namespace {

// The canonical form of key in a buffer of the thread: look-ups allocate nothing.
const std::string& CanonicalKey(std::string_view key) {
  // The next call on the same thread overwrites the buffer, so the returned reference has to be
  // used at once and never kept.
  thread_local std::string buf;
  sys::http::CanonicalHeaderKeyTo(key, &buf);
  return buf;
}

// The values of key, made empty when the header is new.
std::vector<std::string>& Slot(Header& h, std::string_view key) {
  return h.try_emplace(CanonicalKey(key)).first->second;
}

}  // namespace

void HeaderSet(Header& h, std::string_view key, std::string value) {
  std::vector<std::string>& values = Slot(h, key);
  values.clear();
  values.push_back(std::move(value));
}

void HeaderAdd(Header& h, std::string_view key, std::string value) {
  Slot(h, key).push_back(std::move(value));
}

std::string HeaderGet(const Header& h, std::string_view key) {
  auto it = h.find(CanonicalKey(key));
  if (it == h.end() || it->second.empty()) return {};
  return it->second.front();
}

void HeaderDel(Header& h, std::string_view key) { h.erase(CanonicalKey(key)); }

std::string HeaderGet(const Header& h, const HeaderKey& key) {
  return std::string(HeaderValue(h, key));
}

std::string_view HeaderValue(const Header& h, const HeaderKey& key) {
  auto it = h.find(key.canonical());
  // A name can be present with an empty list of values, and front() on that would be undefined.
  if (it == h.end() || it->second.empty()) return {};
  return it->second.front();
}

namespace {

// Appends path with the bytes a URL path may not hold as they are percent-escaped.
// The bytes a URL path keeps: the unreserved ones and "$&+,/:;=@".
constexpr std::array<bool, 256> MakePathKept() {
  std::array<bool, 256> t = kUnreservedBytes;
  // The cast keeps the index within 0 to 255 even where char is signed.
  for (char c : std::string_view("$&+,/:;=@")) t[static_cast<unsigned char>(c)] = true;
  return t;
}
constexpr std::array<bool, 256> kPathKept = MakePathKept();

void AppendEscapedPath(std::string& out, std::string_view path) {
  appendEscaped(out, path, kPathKept);
}

}  // namespace

std::string EscapePath(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 8);
  AppendEscapedPath(out, path);
  return out;
}

std::string QueryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (unsigned char c : s) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      Escape(out, c);
    }
  }
  return out;
}

// A key with two values gives two pairs, a key with an empty list gives none, and an empty value
// still gives "uploads=". Any pair adds at least the '=', so out is empty just before the first
// one.
std::string EncodeValues(const Values& v) {
  std::string out;
  for (const auto& [key, values] : v) {  // std::map: ascending byte order
    std::string k = QueryEscape(key);
    for (const std::string& value : values) {
      if (!out.empty()) out += '&';
      out += k;
      out += '=';
      out += QueryEscape(value);
    }
  }
  return out;
}

std::string Request::URL() const {
  std::string q = EncodeValues(Query);
  std::string url;
  // 3 is for "://", 1 for the question mark, and 16 leaves room for some escapes in the path.
  url.reserve(Scheme.size() + 3 + Host.size() + Path.size() + 16 + (q.empty() ? 0 : q.size() + 1));
  url += Scheme;
  url += "://";
  url += Host;
  AppendEscapedPath(url, Path);
  if (!q.empty()) {
    url += '?';
    url += q;
  }
  return url;
}

// Walks the query one parameter at a time and masks the value of a matching one:
// ?x-kov-security-token=t becomes ?x-kov-security-token=***. The URL is taken by value and edited
// in place.
std::string RedactURL(std::string url) {
  static constexpr std::string_view name = "x-kov-security-token=";
  size_t q = url.find('?');
  if (q == std::string::npos) return url;
  size_t pos = q + 1;
  while (pos < url.size()) {
    size_t end = url.find('&', pos);
    if (end == std::string::npos) end = url.size();
    std::string_view part(url.data() + pos, end - pos);
    bool match = part.size() >= name.size();
    // Only the URL's side is folded, so the literal in name has to stay in lower case.
    for (size_t i = 0; match && i < name.size(); ++i) match = LowerByte(part[i]) == name[i];
    if (match && part.size() > name.size()) {
      url.replace(pos + name.size(), part.size() - name.size(), "***");
      // The replacement changed the length of url, so the old end no longer points at the next &.
      end = pos + name.size() + 3;
    }
    pos = end + 1;
  }
  return url;
}

namespace {

::kov::RequestInfo requestInfoOf(const Header& h, int status) {
  ::kov::RequestInfo info;
  // Static, so the three names are made canonical once and not for every response.
  static const HeaderKey kRequestID("X-Kov-Request-Id");
  static const HeaderKey kID2("X-Kov-Id-2");
  static const HeaderKey kEc("X-Kov-Ec");
  info.RequestID = HeaderGet(h, kRequestID);
  info.ID2 = HeaderGet(h, kID2);
  info.EcCode = HeaderGet(h, kEc);
  info.StatusCode = status;
  return info;
}

}  // namespace

::kov::RequestInfo Response::RequestInfo() const {
  ::kov::RequestInfo info = requestInfoOf(Header, StatusCode);
  info.Header = Header;
  return info;
}

::kov::RequestInfo Response::TakeRequestInfo() {
  ::kov::RequestInfo info = requestInfoOf(Header, StatusCode);
  // The move comes after requestInfoOf has read the ids; in the other order they would be empty.
  info.Header = std::move(Header);
  return info;
}

base::Error Response::Close() {
  // Without a body there is nothing to fail, and the empty error means success.
  if (!Body) return {};
  return Body->Close();
}

void stdLogger::Debug(const std::string& msg) { PrintLine(msg); }
void stdLogger::Error(const std::string& msg) { PrintLine(msg); }
void stdLogger::Fatal(const std::string& msg) { PrintLine(msg); }
void stdLogger::Info(const std::string& msg) { PrintLine(msg); }
void stdLogger::Warn(const std::string& msg) { PrintLine(msg); }

int64_t GetUnixTimeMs() {
  // The clock itself: base::Now() would also look up the local zone, which a count does not need.
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

int64_t ToMillis(const base::Time& t) { return t.UnixNano() / 1000000; }

std::shared_ptr<std::string> StringPtr(std::string_view input) {
  return std::make_shared<std::string>(input);
}

// Folds A to Z alone; bytes of other scripts have to match exactly.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerByte(a[i]) != LowerByte(b[i])) return false;
  }
  return true;
}

bool ContainsIgnoreCase(const std::vector<std::string>& arr, std::string_view target) {
  for (const std::string& s : arr) {
    if (EqualFold(s, target)) return true;
  }
  return false;
}

}  // namespace kov
