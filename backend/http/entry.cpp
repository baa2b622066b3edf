/*
 * Builds an Entry from the headers of one HTTP response and parses the dates and range totals
 * found in them. NewHttpEntry keeps text headers as plain strings, empty when missing, and
 * FileOption turns the empty ones into absent options. A date that can't be read counts as not
 * given and raises no error.
 */
#include "backend/http/entry.h"

#include <cerrno>
#include <cstdlib>

#include "common/helpers.h"

namespace backend::http {
namespace {

std::optional<std::string> Optional(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

vfs::FileOption Entry::FileOption() const {
  vfs::FileOption o;
  o.ContentType = Optional(contentType);
  o.ContentDisposition = Optional(contentDisposition);
  o.ContentEncoding = Optional(contentEncoding);
  o.ContentLanguage = Optional(contentLanguage);
  o.CacheControl = Optional(cacheControl);
  o.Expires = expires;
  o.Crc64 = crc64;
  return o;
}

std::shared_ptr<Entry> NewHttpEntry(const std::string& key, const ::sys::http::Response& resp,
                                    const std::optional<std::string>& crc64) {
  auto e = std::make_shared<Entry>();
  const ::sys::http::Header& h = resp.Header;
  e->key = key;
  // This is the length of this one answer, so a partial answer gives the size of the part.
  e->size = resp.ContentLength;
  e->modTime = parseHTTPTime(::sys::http::HeaderGet(h, "Last-Modified"));
  e->contentType = ::sys::http::HeaderGet(h, "Content-Type");
  e->contentDisposition = ::sys::http::HeaderGet(h, "Content-Disposition");
  e->contentEncoding = ::sys::http::HeaderGet(h, "Content-Encoding");
  e->contentLanguage = ::sys::http::HeaderGet(h, "Content-Language");
  e->cacheControl = ::sys::http::HeaderGet(h, "Cache-Control");
  e->expires = parseHTTPTime(::sys::http::HeaderGet(h, "Expires"));
  e->crc64 = crc64;
  e->etag = ::sys::http::HeaderGet(h, "ETag");
  e->date = parseHTTPTime(::sys::http::HeaderGet(h, "Date"));
  return e;
}

std::optional<base::Time> parseHTTPTime(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (std::string_view layout : {base::RFC3339, base::RFC1123, base::RFC1123Z}) {
    base::Result<base::Time> t = base::Parse(layout, text);
    if (t.ok()) return *t;
  }
  return std::nullopt;
}

int64_t parseContentRangeSize(std::string_view text) {
  size_t slash = text.find('/');
  // Exactly one slash is accepted: "bytes 0-0" and "a/b/c" both give -1.
  if (slash == std::string_view::npos || text.find('/', slash + 1) != std::string_view::npos) {
    return -1;
  }
  std::string total(text.substr(slash + 1));
  if (total.empty()) return -1;
  // strtoll sets errno on overflow but doesn't clear it on success, so an older value would look
  // like a failure.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(total.c_str(), &end, 10);
  // The number must fill the text: "*" and "12a" stop early and give -1. strtoll would skip
  // leading blanks, so they are refused separately. A minus sign is accepted, and "x/-3" gives -3.
  if (errno != 0 || end == nullptr || *end != '\0' || total.front() == ' ' ||
      total.front() == '\t' || total.front() == '\n') {
    return -1;
  }
  return v;
}

}  // namespace backend::http
