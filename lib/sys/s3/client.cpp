/*
 * Each operation turns its input into a Call, and Send runs that Call through Attempt until an
 * answer is good, an error is final or the retry budget ends. Attempt builds the URL, signs the
 * request and turns every answer outside 200 to 299 into a typed error through ResponseFailure.
 * Listings are read whole and parsed before they return, while GetObject hands the open body
 * stream to its caller. Client::New must succeed first, since it settles the scheme, the host and
 * the IP flag that RequestURL works from. Errors leave the operations wrapped in an OperationError
 * that carries the operation's name.
 */
#include "lib/sys/s3/client.h"

#include <algorithm>
#include <cctype>

#include "lib/base/fmt.h"
#include "lib/sys/s3/errors.h"
#include "lib/sys/s3/escape.h"
#include "lib/sys/s3/xml.h"

namespace sys::s3 {
namespace {

// Error documents are small; listings of 1000 keys take about a megabyte.
constexpr size_t kMaxErrorBody = 1 << 20;
// ReadBody fails once a listing grows past this, so an endless answer cannot fill memory.
constexpr size_t kMaxListBody = 64 << 20;

using Query = std::vector<std::pair<std::string, std::string>>;

// The text serves twice in ResponseFailure: as the message, and with its spaces removed as the
// error code, when the answer has no usable error document. 404 gives "Not Found" and from it the
// code "NotFound". Changing a text here therefore changes the codes callers see.
std::string StatusText(int status) {
  switch (status) {
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 412: return "Precondition Failed";
    case 416: return "Requested Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return base::Sprintf("Status %d", status);
  }
}

std::string WithoutSpaces(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

bool IsIPHost(std::string_view host) {
  if (!host.empty() && host.front() == '[') return true;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

// Decides whether the bucket can stand in front of the endpoint host. Lower-case letters, digits
// and inner hyphens are accepted, so "Upper_Case" is refused and RequestURL falls back to path
// style.
bool VirtualHostable(std::string_view bucket, bool allowDots) {
  if (bucket.size() < 3 || bucket.size() > 63) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!alnum(bucket.front()) || !alnum(bucket.back())) return false;
  for (size_t i = 0; i < bucket.size(); ++i) {
    char c = bucket[i];
    if (c == '.') {
      // The neighbours i - 1 and i + 1 exist here because the first and last characters were
      // already found to be letters or digits. "a..b", "a-.b" and "a.-b" are all refused.
      if (!allowDots || bucket[i - 1] == '.' || bucket[i - 1] == '-' || bucket[i + 1] == '-') {
        return false;
      }
    } else if (!alnum(c) && c != '-') {
      return false;
    }
  }
  return !IsIPHost(bucket);
}

// The layout ends in the literal text GMT, so the time has to be converted to UTC first or the
// header would name the wrong hour.
std::string HttpDate(const base::Time& t) {
  return t.UTC().Format("Mon, 02 Jan 2006 15:04:05 GMT");
}

// A missing date and one that does not parse both come back as no value, so a bad Last-Modified or
// Expires does not fail the whole call.
std::optional<base::Time> ParseHttpDate(const std::string& v) {
  if (v.empty()) return std::nullopt;
  base::Result<base::Time> t = base::Parse(base::RFC1123, v);
  if (!t.ok()) return std::nullopt;
  return *t;
}

// Keeps an absent header apart from one that is present with an empty value: the first gives no
// value, the second an empty string. Of repeated headers the first value counts.
std::optional<std::string> HeaderOpt(const sys::http::Header& h, const char* name) {
  auto it = h.find(name);
  if (it == h.end() || it->second.empty()) return std::nullopt;
  return it->second.front();
}

// Appends the rest of the body to `out` and leaves closing to the caller. After an error `out`
// still holds what arrived before it, which ResponseFailure makes use of.
base::Error ReadBody(base::ReadCloser* body, size_t cap, std::string* out) {
  if (body == nullptr) return {};
  uint8_t buf[16 * 1024];
  while (true) {
    base::IoResult r = body->Read(buf, sizeof buf);
    // The bytes are taken before the error is looked at, so data delivered together with the end
    // of the stream is kept.
    out->append(reinterpret_cast<const char*>(buf), r.n);
    // The check follows the append, so `out` can end up to one buffer (16 KiB) over the cap before
    // the read fails.
    if (out->size() > cap) {
      return base::New(base::Sprintf("s3: response body larger than %d bytes",
                                     static_cast<int64_t>(cap)));
    }
    if (r.err == base::ErrEOF) return {};
    if (r.err) return r.err;
  }
}

void FillHead(sys::http::Response& resp, ObjectHead* out) {
  const sys::http::Header& h = resp.Header;
  // A negative length means that the size is not known; the field then stays unset instead of
  // carrying a false number.
  if (resp.ContentLength >= 0) out->ContentLength = resp.ContentLength;
  out->LastModified = ParseHttpDate(sys::http::HeaderGet(h, "Last-Modified"));
  out->Expires = ParseHttpDate(sys::http::HeaderGet(h, "Expires"));
  out->ContentType = HeaderOpt(h, "Content-Type");
  out->CacheControl = HeaderOpt(h, "Cache-Control");
  out->ContentEncoding = HeaderOpt(h, "Content-Encoding");
  out->ContentDisposition = HeaderOpt(h, "Content-Disposition");
  out->ContentLanguage = HeaderOpt(h, "Content-Language");
  out->ContentRange = HeaderOpt(h, "Content-Range");
  out->ETag = HeaderOpt(h, "Etag");
  out->StorageClass = sys::http::HeaderGet(h, "X-Amz-Storage-Class");
  static constexpr std::string_view kMeta = "x-amz-meta-";
  for (const auto& [name, values] : h) {
    // A header that is exactly the prefix has no metadata name after it and is skipped.
    if (name.size() <= kMeta.size() || values.empty()) continue;
    std::string lower = name;
    // Names are lowered before the prefix is compared and cut, so "X-Amz-Meta-Color" is stored
    // under "color" however the server spelled it.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.compare(0, kMeta.size(), kMeta) != 0) continue;
    out->Metadata[lower.substr(kMeta.size())] = values.front();
  }
  out->Raw.StatusCode = resp.StatusCode;
  out->Raw.Header = resp.Header;
}

// A value that is set but empty is still sent, as in "prefix="; only an unset one is left out.
void AddOpt(Query* q, const char* key, const std::optional<std::string>& v) {
  if (v) q->emplace_back(key, *v);
}

// These headers go into the Call before Attempt signs it, so the range and the conditions can be
// covered by the signature.
void ObjectHeaders(const ObjectRequest& in, sys::http::Header* h) {
  if (in.Range) (*h)["Range"] = {*in.Range};
  if (in.IfMatch) (*h)["If-Match"] = {*in.IfMatch};
  if (in.IfNoneMatch) (*h)["If-None-Match"] = {*in.IfNoneMatch};
  if (in.IfModifiedSince) (*h)["If-Modified-Since"] = {HttpDate(*in.IfModifiedSince)};
  if (in.IfUnmodifiedSince) (*h)["If-Unmodified-Since"] = {HttpDate(*in.IfUnmodifiedSince)};
}

}  // namespace

// One operation's request before signing. Send passes it as const to each attempt, and Attempt
// copies the headers, so a retry starts without the signature of the attempt before.
struct Client::Call {
  std::string operation;
  std::string method;
  std::string bucket;
  std::string key;
  Query query;
  sys::http::Header header;
};

sys::http::ClientOptions DefaultHTTPOptions() {
  sys::http::ClientOptions o;
  o.ConnectTimeout = 30 * base::Second;
  o.TLSHandshakeTimeout = 10 * base::Second;
  o.KeepAlive = 30 * base::Second;
  o.IdleConnTimeout = 90 * base::Second;
  o.MaxIdleConns = 100;
  o.MaxConnsPerHost = 0;
  o.ExpectContinueTimeout = 1 * base::Second;
  o.ReadTimeout = 60 * base::Second;
  o.WriteTimeout = 60 * base::Second;
  return o;
}

// Validates before building, so a failed check leaves no half-made client. The mode names are
// case-sensitive, and an empty one means standard.
base::Result<std::unique_ptr<Client>> Client::New(Config cfg) {
  RetryOptions retry;
  if (cfg.RetryMode == "standard" || cfg.RetryMode.empty()) {
    retry.Mode = RetryMode::kStandard;
  } else if (cfg.RetryMode == "adaptive") {
    retry.Mode = RetryMode::kAdaptive;
  } else {
    return base::New(base::Sprintf("s3: unknown retry mode %q", cfg.RetryMode));
  }
  // Zero or a negative count becomes 1, which makes sure that Send tries at least once.
  retry.MaxAttempts = std::max(1, cfg.RetryMaxAttempts);
  retry.Random = cfg.Random;
  std::string endpoint = cfg.BaseEndpoint;
  if (endpoint.empty()) {
    if (cfg.Region.empty()) return base::New("s3: neither an endpoint nor a region is set");
    endpoint = "https://s3." + cfg.Region + ".amazonaws.com";
  }
  size_t p = endpoint.find("://");
  std::string scheme = p == std::string::npos ? "" : endpoint.substr(0, p);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // An endpoint without "://" has an empty scheme and ends here, which is what makes `p + 3` below
  // valid.
  if (scheme != "http" && scheme != "https") {
    return base::New(base::Sprintf("s3: endpoint %q is no http or https URL", endpoint));
  }
  std::string authority = endpoint.substr(p + 3);
  // Only host and port are kept; a path, query or fragment in the endpoint is dropped.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string::npos) {
    return base::New(base::Sprintf("s3: endpoint %q has no plain host", endpoint));
  }
  // `cfg` is moved away here, so the lines below work from the local copies and not from `cfg`.
  std::unique_ptr<Client> c(new Client(std::move(cfg), std::move(retry)));
  c->scheme_ = scheme;
  c->host_ = authority;
  std::string bare = authority;
  if (bare.front() != '[') bare = bare.substr(0, bare.rfind(':'));
  c->host_is_ip_ = IsIPHost(bare);
  return c;
}

Client::Client(Config cfg, RetryOptions retry) : cfg_(std::move(cfg)), retryer_(std::move(retry)) {
  http_ = cfg_.HTTPClient ? cfg_.HTTPClient
                          : std::make_shared<sys::http::Client>(DefaultHTTPOptions());
}

void Client::Log(std::string_view classification, const std::string& message) const {
  if (cfg_.Log) cfg_.Log->Logf(classification, message);
}

std::string Client::RequestURL(const std::string& bucket, const std::string& key,
                               const Query& query) const {
  bool path_style = cfg_.UsePathStyle || host_is_ip_ ||
                    !VirtualHostable(bucket, scheme_ == "http");
  std::string url = scheme_ + "://";
  if (path_style) {
    url += host_ + "/" + UriEncode(bucket, false);
    // The slashes inside a key stay as path separators, and without a key no slash follows the
    // bucket.
    if (!key.empty()) url += "/" + UriEncode(key, true);
  } else {
    url += bucket + "." + host_ + "/" + UriEncode(key, true);
  }
  for (size_t i = 0; i < query.size(); ++i) {
    url += i == 0 ? "?" : "&";
    url += UriEncode(query[i].first, false) + "=" + UriEncode(query[i].second, false);
  }
  return url;
}

// Builds the typed error for a failed answer and closes its body. Fields of the error document
// win; status text and headers fill the gaps.
base::Error Client::ResponseFailure(sys::http::Response* resp, bool head) {
  std::string body;
  // An answer to HEAD has no body, so its code comes from the status text. A failed read is
  // ignored on purpose of the result: whatever arrived is parsed, and the status alone still makes
  // a usable error.
  if (!head) (void)ReadBody(resp->BodyStream.get(), kMaxErrorBody, &body);
  if (resp->BodyStream) resp->BodyStream->Close();
  ErrorBody eb = ParseErrorBody(body);
  std::string text = StatusText(resp->StatusCode);
  std::string code = eb.Code.empty() ? WithoutSpaces(text) : eb.Code;
  std::string msg = eb.Message.empty() ? text : eb.Message;
  std::string request_id = eb.RequestID.empty()
                               ? sys::http::HeaderGet(resp->Header, "X-Amz-Request-Id")
                               : eb.RequestID;
  std::string host_id = eb.HostID.empty() ? sys::http::HeaderGet(resp->Header, "X-Amz-Id-2")
                                          : eb.HostID;
  return base::MakeError<ResponseError>(resp->StatusCode, request_id, host_id, resp->Header,
                                        MakeAPIError(code, msg));
}

base::Result<sys::http::Response> Client::Attempt(const base::Context& ctx, const Call& call) {
  sys::http::Request req;
  req.Method = call.method;
  req.URL = RequestURL(call.bucket, call.key, call.query);
  req.Header = call.header;
  req.Header["User-Agent"] = {cfg_.UserAgent};
  // The time is taken anew for each attempt, so a retry after a long wait does not carry an old
  // signing date.
  base::Time now = cfg_.Clock ? cfg_.Clock() : base::Now();
  // Signing comes last because it works on the final method, URL and headers; changing a signed
  // part afterwards would make the server refuse the request.
  if (base::Error e = SignV4(cfg_.Creds, cfg_.Region, "s3", now, req.Method, req.URL,
                             kEmptyPayloadHash, &req.Header)) {
    return e;
  }
  base::Result<sys::http::Response> r = http_->RoundTrip(ctx, req);
  if (!r.ok()) return r.err();
  // A 304 to a conditional request is outside this range too, so callers meet it as an error with
  // that status.
  if (r->StatusCode >= 200 && r->StatusCode < 300) return r;
  return ResponseFailure(&*r, call.method == "HEAD");
}

// Loops until success, a final error, the last attempt, an empty retry quota or the end of the
// context. Only the request up to the answer's head is covered: a body that breaks off later is
// not fetched again.
base::Result<sys::http::Response> Client::Send(const base::Context& ctx, const Call& call) {
  int max = retryer_.MaxAttempts();
  int cost = 0;
  for (int attempt = 1;; ++attempt) {
    base::Result<sys::http::Response> r = Attempt(ctx, call);
    if (r.ok()) {
      retryer_.OnSuccess(cost);
      return r;
    }
    base::Error err = r.err();
    // A context that has ended stops the loop even for errors that could be retried.
    if (ctx.IsDone() || !Retryer::IsRetryable(err)) {
      return base::MakeError<OperationError>(call.operation, err);
    }
    // Checked before a token is taken, so the last failure does not use up quota. With a single
    // attempt allowed, the error is not wrapped as a MaxAttemptsError.
    if (attempt >= max) {
      if (max > 1) err = base::MakeError<MaxAttemptsError>(max, err);
      return base::MakeError<OperationError>(call.operation, err);
    }
    if (!retryer_.TakeRetryToken(err, &cost)) {
      return base::MakeError<OperationError>(
          call.operation, base::WrapWithMessage(err, "retry quota exceeded, " + err.Message()));
    }
    base::Duration wait = retryer_.Backoff(attempt);
    Log("DEBUG", base::Sprintf("retrying %s after %v (attempt %d of %d): %v", call.operation,
                               wait, attempt + 1, max, err));
    // A true result means the context ended during the wait; its error is then returned in place
    // of the server's.
    if (ctx.WaitFor(wait.chrono())) {
      return base::MakeError<OperationError>(call.operation, ctx.Err());
    }
  }
}

base::Result<ListObjectsOutput> Client::ListObjects(const base::Context& ctx,
                                                    const ListObjectsInput& in) {
  Call call{"ListObjects", "GET", in.Bucket, "", {}, {}};
  AddOpt(&call.query, "delimiter", in.Delimiter);
  AddOpt(&call.query, "encoding-type", in.EncodingType);
  AddOpt(&call.query, "marker", in.Marker);
  if (in.MaxKeys) call.query.emplace_back("max-keys", std::to_string(*in.MaxKeys));
  AddOpt(&call.query, "prefix", in.Prefix);
  base::Result<sys::http::Response> r = Send(ctx, call);
  if (!r.ok()) return r.err();
  std::string body;
  base::Error err = ReadBody(r->BodyStream.get(), kMaxListBody, &body);
  // The stream is closed before the error is checked, so both outcomes release it.
  r->BodyStream->Close();
  ListObjectsOutput out;
  if (!err) err = ParseListObjects(body, &out);
  // Send wraps only its own failures, so read and parse errors get the operation name here.
  if (err) return base::MakeError<OperationError>(call.operation, err);
  out.Raw.StatusCode = r->StatusCode;
  out.Raw.Header = r->Header;
  return out;
}

base::Result<ListObjectsV2Output> Client::ListObjectsV2(const base::Context& ctx,
                                                        const ListObjectsV2Input& in) {
  // The list-type pair is what selects version 2 of the listing; without it the same URL asks for
  // version 1.
  Call call{"ListObjectsV2", "GET", in.Bucket, "", {{"list-type", "2"}}, {}};
  AddOpt(&call.query, "continuation-token", in.ContinuationToken);
  AddOpt(&call.query, "delimiter", in.Delimiter);
  AddOpt(&call.query, "encoding-type", in.EncodingType);
  if (in.FetchOwner) call.query.emplace_back("fetch-owner", *in.FetchOwner ? "true" : "false");
  if (in.MaxKeys) call.query.emplace_back("max-keys", std::to_string(*in.MaxKeys));
  AddOpt(&call.query, "prefix", in.Prefix);
  AddOpt(&call.query, "start-after", in.StartAfter);
  base::Result<sys::http::Response> r = Send(ctx, call);
  if (!r.ok()) return r.err();
  std::string body;
  base::Error err = ReadBody(r->BodyStream.get(), kMaxListBody, &body);
  r->BodyStream->Close();
  ListObjectsV2Output out;
  if (!err) err = ParseListObjectsV2(body, &out);
  if (err) return base::MakeError<OperationError>(call.operation, err);
  out.Raw.StatusCode = r->StatusCode;
  out.Raw.Header = r->Header;
  return out;
}

base::Result<HeadObjectOutput> Client::HeadObject(const base::Context& ctx,
                                                  const HeadObjectInput& in) {
  Call call{"HeadObject", "HEAD", in.Bucket, in.Key, {}, {}};
  ObjectHeaders(in, &call.header);
  base::Result<sys::http::Response> r = Send(ctx, call);
  if (!r.ok()) return r.err();
  HeadObjectOutput out;
  // The length reported is the object's size, although no bytes follow the head.
  FillHead(*r, &out);
  r->BodyStream->Close();
  return out;
}

base::Result<GetObjectOutput> Client::GetObject(const base::Context& ctx,
                                                const GetObjectInput& in) {
  Call call{"GetObject", "GET", in.Bucket, in.Key, {}, {}};
  ObjectHeaders(in, &call.header);
  base::Result<sys::http::Response> r = Send(ctx, call);
  if (!r.ok()) return r.err();
  GetObjectOutput out;
  FillHead(*r, &out);
  // The stream passes to the caller, who reads and closes it. It is still open on return, so read
  // errors show up there and not in this result.
  out.Body = std::move(r->BodyStream);
  return out;
}

}  // namespace sys::s3
