/*
 * Answers Stat and Open for full URLs by sending HTTP requests and turning the response headers
 * into entries. newRequest checks and escapes the URL first, so a refused one reaches neither the
 * transport nor the latency monitor. After the round trip the outcome is recorded, and only then
 * is the status judged: Stat may retry a 403 as a one-byte GET, Open lets validateStatus decide
 * and passes the unread body on. Log lines and error texts use the sanitised URL, as user info and
 * query may hold credentials.
 */
#include "backend/http/client.h"

#include "backend/http/sanitize.h"
#include "common/drain.h"
#include "common/http_header.h"
#include "lib/base/fmt.h"
#include "lib/kov/transport.h"
#include "lib/sys/http/transport_error.h"
#include "lib/trace/log/logger.h"

namespace backend::http {
namespace {

using kov_corelib::retrier::Fail;

// Closes the body without reading it. A response may come without a body stream, hence the check.
void CloseBody(::sys::http::Response& resp) {
  if (resp.BodyStream) resp.BodyStream->Close();
}

}  // namespace

// A code outside the table gives the bare number without a trailing blank: 404 becomes "404 Not
// Found", 299 just "299". The result goes into error messages that the tests compare word for
// word.
std::string StatusText(int code) {
  const char* text = "";
  switch (code) {
    case 200: text = "OK"; break;
    case 201: text = "Created"; break;
    case 204: text = "No Content"; break;
    case 206: text = "Partial Content"; break;
    case 301: text = "Moved Permanently"; break;
    case 302: text = "Found"; break;
    case 303: text = "See Other"; break;
    case 304: text = "Not Modified"; break;
    case 307: text = "Temporary Redirect"; break;
    case 308: text = "Permanent Redirect"; break;
    case 400: text = "Bad Request"; break;
    case 401: text = "Unauthorized"; break;
    case 403: text = "Forbidden"; break;
    case 404: text = "Not Found"; break;
    case 405: text = "Method Not Allowed"; break;
    case 408: text = "Request Timeout"; break;
    case 410: text = "Gone"; break;
    case 412: text = "Precondition Failed"; break;
    case 416: text = "Requested Range Not Satisfiable"; break;
    case 429: text = "Too Many Requests"; break;
    case 500: text = "Internal Server Error"; break;
    case 501: text = "Not Implemented"; break;
    case 502: text = "Bad Gateway"; break;
    case 503: text = "Service Unavailable"; break;
    case 504: text = "Gateway Timeout"; break;
    default: break;
  }
  std::string out = std::to_string(code);
  if (*text != '\0') out += std::string(" ") + text;
  return out;
}

::sys::http::ClientOptions TransportOptions() {
  kov::TransportConfig d = kov::DefaultTransportConfig();
  ::sys::http::ClientOptions o;
  o.ConnectTimeout = d.DialTimeout;
  o.KeepAlive = d.KeepAlive;
  o.MaxIdleConns = d.MaxIdleConns;
  o.MaxConnsPerHost = d.MaxConnsPerHost;
  o.IdleConnTimeout = d.IdleConnTimeout;
  o.TLSHandshakeTimeout = d.TLSHandshakeTimeout;
  o.ResponseHeaderTimeout = d.ResponseHeaderTimeout;
  o.ExpectContinueTimeout = d.ExpectContinueTimeout;
  o.ReadTimeout = d.ReadTimeout;
  o.WriteTimeout = d.WriteTimeout;
  return o;
}

std::shared_ptr<Client> NewClient() {
  return std::make_shared<Client>(std::make_shared<::sys::http::Client>(TransportOptions()));
}

// Checks run from the whole text to its parts: control characters, scheme, host, then path
// escapes. Each error quotes only the sanitised form computed at the top.
base::Result<::sys::http::Request> newRequest(const std::string& method, const std::string& url) {
  std::string shown = sanitizeURLForLog(url);
  for (char c : url) {
    // The byte is compared as unsigned. Where char is signed, a UTF-8 byte such as 0xC3 would be
    // negative and pass for a control character.
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) {
      return base::MakeError<::sys::http::RequestError>(
          base::Sprintf("parse %q: net/url: invalid control character in URL", shown));
    }
  }
  size_t p = url.find("://");
  // Text without "://" gets an empty scheme and is refused below, so p + 3 is never computed from
  // npos. "data.bin" ends there.
  std::string scheme = p == std::string::npos ? "" : url.substr(0, p);
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (scheme != "http" && scheme != "https") {
    return base::MakeError<::sys::http::RequestError>(base::Sprintf(
        "%s %q: unsupported protocol scheme %q", ::sys::http::MethodWord(method), shown, scheme));
  }
  std::string rest = url.substr(p + 3);
  std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  if (authority.empty()) {
    return base::MakeError<::sys::http::RequestError>(
        base::Sprintf("%s %q: no Host in request URL", ::sys::http::MethodWord(method), shown));
  }
  // The path goes out escaped as a URL path, the query as given with blanks and non-ASCII bytes
  // escaped; a fragment is never sent.
  size_t authority_end = rest.find_first_of("/?#");
  std::string tail = authority_end == std::string::npos ? "" : rest.substr(authority_end);
  // The fragment is cut before the query is looked for; otherwise the '?' in "/path#frag?x" would
  // start a query that isn't one.
  tail = tail.substr(0, tail.find('#'));
  size_t q = tail.find('?');
  std::optional<std::string> path = escapePath(tail.substr(0, q));
  if (!path) {
    return base::MakeError<::sys::http::RequestError>(
        base::Sprintf("parse %q: invalid URL escape", shown));
  }
  std::string query = q == std::string::npos ? "" : tail.substr(q);
  std::string escaped_query;
  for (char c : query) {
    auto b = static_cast<unsigned char>(c);
    // '%' is left alone, so escapes already in the query aren't doubled: "x=a b" becomes
    // "x=a%20b", and "x=a%20b" stays as it is.
    if (b == ' ' || b >= 0x80) {
      escaped_query += base::Sprintf("%%%02X", static_cast<int>(b));
    } else {
      escaped_query.push_back(c);
    }
  }
  ::sys::http::Request req;
  req.Method = method;
  // With no path, query or fragment authority_end is npos, and substr then takes the whole rest as
  // the authority.
  req.URL = scheme + "://" + rest.substr(0, authority_end) + *path + escaped_query;
  req.DisplayURL = shown;
  return req;
}

base::Result<vfs::ListResult> Client::List(const base::Context&, const std::string&,
                                           const std::string&, const vfs::ListOption*) {
  return base::New("HTTP Source Unsupported List Method");
}

// Records one sample per call, for the HEAD alone. The fallback GET isn't measured.
base::Result<vfs::ObjectInfoPtr> Client::Stat(const base::Context& ctx, const std::string& path) {
  base::Result<::sys::http::Request> req = newRequest("HEAD", path);
  if (!req.ok()) return req.err();
  base::MonoTime start = base::MonoNow();
  base::Result<::sys::http::Response> resp = client_->RoundTrip(ctx, *req);
  if (monitor_) {
    vfs::IOSample s;
    s.Op = vfs::OpStat;
    s.Elapsed = base::MonoSince(start);
    // The sample carries an error only when no response came. A 404 or 403 answer counts as a
    // completed operation.
    s.Err = resp.ok() ? base::Error() : resp.err();
    monitor_->Record(s, base::Now());
  }
  if (!resp.ok()) return resp.err();
  // Only the status and headers are used from here on, so the body is released before a second
  // request goes out.
  CloseBody(*resp);
  // Some servers refuse HEAD but allow GET for the same URL. If the fallback fails too, its error
  // is dropped and the code below reports the 403 of the HEAD.
  if (resp->StatusCode == 403) {
    base::Result<vfs::ObjectInfoPtr> fallback = tryStatFallback(ctx, path);
    if (fallback.ok()) return fallback;
  }
  if (resp->StatusCode == 200) {
    return vfs::ObjectInfoPtr(
        NewHttpEntry(path, *resp, common::GetHttpHeaderCrc64Ecma(resp->Header)));
  }
  std::string status = StatusText(resp->StatusCode);
  trace::log::Warnf("http stat failed, path: %s, status: %s", sanitizeURLForLog(path), status);
  // Only a 404 becomes ErrorNotFound, marked with the Fail action. Other codes, redirects
  // included, give a plain error with the status text.
  if (resp->StatusCode == 404) return vfs::NewWrapError(vfs::ErrorNotFound, Fail);
  return base::New(base::Sprintf("http stat failed, status: %s", status));
}

base::Result<vfs::ObjectInfoPtr> Client::tryStatFallback(const base::Context& ctx,
                                                         const std::string& url) {
  base::Result<::sys::http::Request> req = newRequest("GET", url);
  if (!req.ok()) {
    trace::log::Warnf("http stat fallback failed to create request, path: %s, err: %v",
                      sanitizeURLForLog(url), req.err());
    return req.err();
  }
  // One byte is enough, because a 206 states the full size in Content-Range: "bytes 0-0/5000"
  // tells 5000.
  req->Header["Range"] = {"bytes=0-0"};
  base::Result<::sys::http::Response> resp = client_->RoundTrip(ctx, *req);
  if (!resp.ok()) {
    trace::log::Warnf("http stat fallback failed, path: %s, err: %v", sanitizeURLForLog(url),
                      resp.err());
    return resp.err();
  }
  // The body is closed unread. A server that ignores the range answers 200 with the whole object
  // behind it.
  CloseBody(*resp);
  if (resp->StatusCode == 206) {
    int64_t total = parseContentRangeSize(::sys::http::HeaderGet(resp->Header, "Content-Range"));
    if (total != -1) {
      std::shared_ptr<Entry> e =
          NewHttpEntry(url, *resp, common::GetHttpHeaderCrc64Ecma(resp->Header));
      // NewHttpEntry took the size from Content-Length, which for this answer counts the one byte
      // sent, so it is replaced by the total.
      e->size = total;
      return vfs::ObjectInfoPtr(e);
    }
  } else if (resp->StatusCode == 200) {
    return vfs::ObjectInfoPtr(
        NewHttpEntry(url, *resp, common::GetHttpHeaderCrc64Ecma(resp->Header)));
  }
  return base::New(
      base::Sprintf("http stat fallback failed, status: %s", StatusText(resp->StatusCode)));
}

// An empty error means the status fits. The match is strict both ways: a 200 to a ranged request
// would deliver bytes from the start instead of from the offset, and a 206 to a plain one only a
// part of the object.
base::Error validateStatus(bool ranged, const std::string& url,
                           const ::sys::http::Response* resp) {
  if (resp == nullptr) return base::New("http open object failed, nil response");
  int want = ranged ? 206 : 200;
  if (resp->StatusCode == want) return {};
  std::string status = StatusText(resp->StatusCode);
  if (ranged) {
    trace::log::Warnf("http open object failed (expect 206), path: %s, status: %s",
                      sanitizeURLForLog(url), status);
  } else {
    trace::log::Warnf("http open object failed, path: %s, status: %s", sanitizeURLForLog(url),
                      status);
  }
  if (resp->StatusCode == 404) return vfs::NewWrapError(vfs::ErrorNotFound, Fail);
  if (ranged) {
    return base::New(base::Sprintf("http open object failed, expect 206 but got: %s", status));
  }
  return base::New(base::Sprintf("http open object failed, status: %s", status));
}

base::Result<vfs::OpenResult> Client::Open(const base::Context& ctx, const std::string& path,
                                           const vfs::OpenOption* option) {
  base::Result<::sys::http::Request> req = newRequest("GET", path);
  if (!req.ok()) return req.err();
  // The offset alone decides. A length without an offset is ignored and the whole object is read.
  bool ranged = option != nullptr && option->Offset.has_value();
  if (ranged) {
    // The end of an HTTP byte range is inclusive, hence the - 1: offset 100 with length 50 asks
    // for "bytes=100-149". Without a length the range stays open to the end.
    req->Header["Range"] = {option->Length
                                ? base::Sprintf("bytes=%d-%d", *option->Offset,
                                                *option->Offset + *option->Length - 1)
                                : base::Sprintf("bytes=%d-", *option->Offset)};
  }
  base::MonoTime start = base::MonoNow();
  base::Result<::sys::http::Response> resp = client_->RoundTrip(ctx, *req);
  if (monitor_) {
    vfs::IOSample s;
    s.Op = vfs::OpRead;
    // The caller reads the body after Open has returned, so this is the length the response
    // declares, not a count of bytes received.
    s.Bytes = resp.ok() ? resp->ContentLength : 0;
    s.Elapsed = base::MonoSince(start);
    s.Err = resp.ok() ? base::Error() : resp.err();
    monitor_->Record(s, base::Now());
  }
  if (!resp.ok()) return resp.err();
  if (base::Error e = validateStatus(ranged, path, &*resp)) {
    // On an error the caller gets no body to close, so it is disposed of here.
    common::DrainAndClose(resp->BodyStream.get(), resp->ContentLength);
    return e;
  }
  vfs::OpenResult out;
  // For a ranged read the entry's size is the length of the part: 50 in the example above, even if
  // the object has 5000 bytes.
  out.ObjectInfo = NewHttpEntry(path, *resp, common::GetHttpHeaderCrc64Ecma(resp->Header));
  // From here the caller owns the body and has to close it.
  out.Body = std::move(resp->BodyStream);
  return out;
}

}  // namespace backend::http
