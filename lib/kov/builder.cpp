#include "lib/kov/builder.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <utility>

#include "lib/base/fmt.h"
#include "lib/kov/escape.h"
#include "lib/kov/json_budget.h"
#include "lib/kov/json_error.h"
#include "lib/kov/os_file.h"

namespace kov {
namespace {

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' ||
                        s.front() == '\r' || s.front() == '\v' || s.front() == '\f')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' ||
                        s.back() == '\r' || s.back() == '\v' || s.back() == '\f')) {
    s.remove_suffix(1);
  }
  return s;
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A decimal integer of the whole text (signed 64-bit), as Go's strconv.ParseInt reads it.
bool ParseInt64(const std::string& s, int64_t* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0' || s.front() == ' ' || s.front() == '\t') {
    return false;
  }
  *out = v;
  return true;
}

base::Error ServerFailure(Response* res, std::string message) {
  auto e = std::make_shared<KovServerError>();
  ::kov::RequestInfo info;
  info.RequestID = HeaderGet(res->Header, "X-Kov-Request-Id");
  e->KovError = newKovErr(std::move(message), res->RequestUrl, HeaderGet(res->Header, "X-Kov-Ec"),
                          info.RequestID);
  e->RequestInfo = std::move(info);
  return base::Error(e);
}

// Go's encoder escapes these characters inside strings; they occur nowhere else in JSON text.
std::string EscapeLikePlatform(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// A request to host and path with the builder's scheme, query, headers, request host and date.
std::unique_ptr<Request> newRequest(const requestBuilder& b, const std::string& method,
                                    std::string host, std::string path, base::Reader* content,
                                    kov::Header header) {
  auto req = std::make_unique<Request>();
  req->Scheme = b.Scheme;
  req->Method = method;
  req->Host = std::move(host);
  req->Path = std::move(path);
  req->Content = content;
  req->Query = b.Query;
  req->Header = std::move(header);
  req->RequestHost = b.RequestHost;
  req->RequestDate = b.RequestDate;
  return req;
}

}  // namespace

const std::vector<std::string> IgnoreHeader = {"Content-Length",    "Host",          "Connection",
                                               "X-Kov-Date",        "Range",         "Transfer-Encoding",
                                               "Authorization",     "Date"};

std::string Range::String() const { return base::Sprintf("bytes=%d-%d", Start, End); }

// ---- The tag walk ----

void ParamWalker::Send(const ParamTag& tag, std::string text) {
  if (tag.location == "query") {
    if (!text.empty()) b_->WithQuery(std::string(tag.locationName), std::move(text));
  } else if (tag.location == "header") {
    if (tag.encodeChinese && !b_->DisableEncodingMeta) {
      text = tag.locationName == "Content-Disposition" ? encodeContentDisposition(text)
                                                       : headerEncode(text);
    }
    b_->WithHeader(tag.locationName, std::move(text));
  }
}

// An empty text sets nothing (Send skips it), so the empty forms return before making one.

void ParamWalker::Field(const ParamTag& tag, int64_t v) {
  if (v == 0 && tag.defaultValue.empty()) return;
  Send(tag, v == 0 ? std::string(tag.defaultValue) : std::to_string(v));
}

void ParamWalker::Field(const ParamTag& tag, bool v) { Send(tag, v ? "true" : "false"); }

void ParamWalker::Field(const ParamTag& tag, const base::Time& v) {
  if (v.IsZero()) return;
  Send(tag, httpDate(v));
}

void ParamWalker::Field(const ParamTag& tag, const std::string& v) {
  if (v.empty()) return;
  Send(tag, v);
}

void ParamWalker::Field(const ParamTag& tag, const std::map<std::string, std::string>& v) {
  if (tag.location != "headers") return;
  // The header name is put together in a buffer of the thread: HeaderSet copies it.
  thread_local std::string name;
  for (const auto& [key, value] : v) {
    name.assign("X-Kov-Meta-");
    if (b_->DisableEncodingMeta) {
      name += key;
    } else {
      appendEscaped(name, key, kUnreservedBytes);
    }
    HeaderSet(b_->Header, name, b_->DisableEncodingMeta ? value : headerEncode(value));
  }
}

std::string httpDate(const base::Time& t) { return t.Format("Mon, 02 Jan 2006 15:04:05 GMT"); }

std::string encodeContentDisposition(std::string_view input) {
  std::string out;
  size_t start = 0;
  bool first = true;
  while (true) {
    size_t semi = input.find(';', start);
    std::string_view piece =
        input.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
    if (!first) out += ';';
    first = false;
    size_t eq = piece.find('=');
    if (eq != std::string_view::npos && LowerAscii(TrimSpace(piece.substr(0, eq))) == "filename") {
      out.append(piece.substr(0, eq));
      out += '=';
      out += escapeHeader(piece.substr(eq + 1), &skipContentDispositionEscape);
    } else {
      out.append(piece);
    }
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  return out;
}

// ---- Settings ----

requestBuilder& requestBuilder::WithQuery(const std::string& key, std::string value) {
  Query[key] = {std::move(value)};
  return *this;
}

requestBuilder& requestBuilder::WithHeader(std::string_view key, std::string value) {
  if (!value.empty()) HeaderSet(Header, key, std::move(value));
  return *this;
}

requestBuilder& requestBuilder::SetGeneric(const GenericInput& input) {
  if (!input.RequestDate.IsZero()) RequestDate = input.RequestDate;
  if (!input.RequestHost.empty()) RequestHost = input.RequestHost;
  for (const auto& [k, v] : input.RequestHeader) {
    if (!ContainsIgnoreCase(IgnoreHeader, k)) HeaderSet(Header, k, v);
  }
  for (const auto& [k, v] : input.RequestQuery) Query[k] = {v};
  return *this;
}

requestBuilder& requestBuilder::WithContentLength(int64_t length) {
  ContentLength = length;
  return *this;
}

requestBuilder& requestBuilder::WithEnableTrailer(bool enable) {
  enableTrailerHeader = enable;
  return *this;
}

requestBuilder& requestBuilder::WithRetry(retryHook onRetry,
                                          std::shared_ptr<const classifier> cls) {
  OnRetry = onRetry ? std::move(onRetry) : retryHook([](::kov::Request*) { return base::Error(); });
  Classifier = cls ? std::move(cls) : SharedNoRetryClassifier();
  return *this;
}

requestBuilder& requestBuilder::WithCopySource(std::string srcBucket, std::string srcObjectKey) {
  CopySource = kov::CopySource{std::move(srcBucket), std::move(srcObjectKey)};
  return *this;
}

// ---- Building ----

std::pair<std::string, std::string> requestBuilder::hostPath() const {
  if (IsCustomDomain) return {Host, Object.empty() ? "/" : "/" + Object};
  if (URLMode == urlModePath) {
    return {Host, Object.empty() ? "/" + Bucket : "/" + Bucket + "/" + Object};
  }
  if (Bucket.empty()) return {Host, "/"};
  return {Bucket + "." + Host, "/" + Object};
}

std::unique_ptr<::kov::Request> requestBuilder::build(const std::string& method,
                                                      base::Reader* content) {
  auto [host, path] = hostPath();
  kov::Header header = std::exchange(takeHeader_, false) ? std::move(Header) : Header;
  auto req = newRequest(*this, method, std::move(host), std::move(path), content, std::move(header));
  req->rawContent = content;
  if (content != nullptr) {
    if (ContentLength) {
      req->ContentLength = *ContentLength;
    } else {
      int64_t l = tryResolveLength(content);
      if (l >= 0) req->ContentLength = l;
    }
  }
  req->rawContentLen = req->ContentLength;
  return req;
}

void requestBuilder::buildSign(::kov::Request* req) const {
  if (Signer) Signer->SignHeaderTo(*req, &req->Header);
}

std::unique_ptr<::kov::Request> requestBuilder::Build(const std::string& method,
                                                      base::Reader* content) {
  auto req = build(method, content);
  if (CopySource) {
    std::string version;
    auto it = req->Query.find("versionId");
    if (it != req->Query.end()) {
      if (!it->second.empty()) version = it->second.front();
      req->Query.erase(it);
    }
    HeaderAdd(req->Header, "X-Kov-Copy-Source",
              copySource(CopySource->srcBucket, CopySource->srcObjectKey, version));
  }
  buildSign(req.get());
  return req;
}

std::unique_ptr<::kov::Request> requestBuilder::BuildControl(const std::string& method,
                                                             base::Reader* content) {
  enableTrailerHeader = false;
  return Build(method, content);
}

std::string requestBuilder::PreSignedURL(const std::string& method, base::Duration ttl) {
  auto req = build(method, nullptr);
  if (Signer) {
    for (auto& [k, v] : Signer->SignQuery(*req, ttl)) req->Query[k] = v;
  }
  return req->URL();
}

// ---- Sending ----

// One attempt of a request in the retry loop: re-signs before every attempt after the first and
// keeps the last answer. The loop holds a pointer to it, so its function object allocates
// nothing.
struct requestBuilder::retryAttempt {
  requestBuilder& b;
  const base::Context& ctx;
  ::kov::Request* req;
  const roundTripper& rt;
  bool control;
  int steps;
  ResponsePtr response;
  int64_t retryAfter = -1;

  std::pair<int64_t, base::Error> operator()(int n) {
    if (n > 0) {
      if (base::Error e = prepareAgain(n)) return {-1, e};
    }
    base::Result<ResponsePtr> r = rt(ctx, req);
    if (!r.ok()) {
      response.reset();
      return {retryAfter, r.err()};
    }
    response = std::move(*r);
    int64_t secs = 0;
    static const HeaderKey kRetryAfter("Retry-After");
    if (response && ParseInt64(HeaderGet(response->Header, kRetryAfter), &secs)) {
      retryAfter = secs;
    }
    return {retryAfter, {}};
  }

  // Rewinds the body, drops the headers of the last signature and signs again for attempt n.
  base::Error prepareAgain(int n) {
    HeaderSet(req->Header, "x-sdk-retry-count", base::Sprintf("attempt=%d; max=%d", n, steps));
    if (!control) {
      req->Content = req->rawContent;
      req->ContentLength = req->rawContentLen;
    }
    HeaderDel(req->Header, "X-Kov-Date");
    if (!control) HeaderDel(req->Header, "X-Kov-Security-Token");
    if (b.OnRetry) {
      if (base::Error e = b.OnRetry(req)) return e;
    }
    if (!control && b.enableTrailerHeader) {
      if (base::Error e = b.buildTrailers(req)) return e;
    }
    b.buildSign(req);
    return {};
  }
};

base::Result<ResponsePtr> requestBuilder::sendWithRetry(const base::Context& ctx,
                                                        ::kov::Request* req,
                                                        const roundTripper& rt, bool control) {
  if (!Retry) return rt(ctx, req);
  retryAttempt attempt{*this, ctx, req, rt, control, static_cast<int>(Retry->steps()), nullptr};
  static const NoRetryClassifier kNoRetry;
  const classifier& cls = Classifier ? *Classifier : static_cast<const classifier&>(kNoRetry);
  if (base::Error err = Retry->Run(ctx, [&attempt](int n) { return attempt(n); }, cls)) {
    return err;
  }
  return std::move(attempt.response);
}

base::Error requestBuilder::buildTrailers(::kov::Request* req) {
  if (req->Content == nullptr) return {};
  auto* crc = dynamic_cast<const trailerValue*>(req->Content);
  if (crc == nullptr) return newKovClientError("kov: trailer checksums need a CRC-64 body");
  if (!trailerBaseEncoding_) trailerBaseEncoding_ = HeaderGet(req->Header, "Content-Encoding");
  int64_t declared = req->ContentLength.value_or(-1);
  trailerEncoder_ = newKovChunkEncodingReader(
      declared, {{std::string(kCrcTrailerName), crc}}, req->Content);
  req->Content = trailerEncoder_.get();
  if (declared != -1) req->ContentLength = trailerEncoder_->getLength();
  HeaderDel(req->Header, "X-Kov-Trailer");
  for (const auto& [name, value] : trailerEncoder_->getHttpHeader()) {
    if (name == "content-encoding") {
      std::string v = value;
      if (!trailerBaseEncoding_->empty()) v += "," + *trailerBaseEncoding_;
      HeaderSet(req->Header, name, v);
    } else if (name == "x-kov-trailer") {
      HeaderAdd(req->Header, name, value);
    } else {
      HeaderSet(req->Header, name, value);
    }
  }
  return {};
}

base::Result<ResponsePtr> requestBuilder::Request(const base::Context& ctx,
                                                  const std::string& method,
                                                  base::Reader* content, const roundTripper& rt) {
  auto req = Build(method, content);
  if (enableTrailerHeader) {
    if (base::Error e = buildTrailers(req.get())) return e;
    buildSign(req.get());
  }
  return sendWithRetry(ctx, req.get(), rt, false);
}

base::Result<ResponsePtr> requestBuilder::RequestLast(const base::Context& ctx,
                                                      const std::string& method,
                                                      base::Reader* content, const roundTripper& rt) {
  takeHeader_ = true;
  return Request(ctx, method, content, rt);
}

base::Result<ResponsePtr> requestBuilder::RequestControl(const base::Context& ctx,
                                                         const std::string& method,
                                                         base::Reader* content,
                                                         const std::string& path,
                                                         const roundTripper& rt) {
  auto req = newRequest(*this, method, Host, path, content, Header);
  if (AccountID.empty()) return newKovClientError("Control endpoint account id is empty.");
  if (Host.empty()) return newKovClientError("Control endpoint host is empty.");
  HeaderSet(req->Header, "x-kov-account-id", AccountID);
  buildSign(req.get());
  return sendWithRetry(ctx, req.get(), rt, true);
}

base::Error OnRetryFromStart(Request* req) {
  if (auto* s = dynamic_cast<base::Seeker*>(req->Content)) {
    base::Result<int64_t> r = s->Seek(0, base::SeekStart);
    return r.ok() ? base::Error() : r.err();
  }
  return {};
}

namespace {

// Before each retry the body is sought back to the offset it has now; a body that cannot tell
// it is sent once.
BodyRetry retryFromOffsetOf(base::Seeker* s) {
  base::Result<int64_t> offset = s->Seek(0, base::SeekCurrent);
  if (!offset.ok()) return {nullptr, SharedNoRetryClassifier()};
  int64_t start = *offset;
  retryHook hook = [start](::kov::Request* req) -> base::Error {
    auto* seeker = dynamic_cast<base::Seeker*>(req->Content);
    if (seeker == nullptr) return newKovClientError("Io Reader not support retry");
    base::Result<int64_t> r = seeker->Seek(start, base::SeekStart);
    return r.ok() ? base::Error() : r.err();
  };
  return {std::move(hook), SharedStatusCodeClassifier()};
}

}  // namespace

BodyRetry retryForBody(base::Reader* body) {
  if (auto* s = dynamic_cast<base::Seeker*>(body)) return retryFromOffsetOf(s);
  return {nullptr, SharedNoRetryClassifier()};
}

BodyRetry retryForBody(wrappedBody* body) { return retryFromOffsetOf(body); }

int64_t tryResolveLength(base::Reader* reader) {
  if (reader == nullptr) return -1;
  if (auto* r = dynamic_cast<base::StringReader*>(reader)) return static_cast<int64_t>(r->Len());
  if (auto* r = dynamic_cast<base::BytesReader*>(reader)) return static_cast<int64_t>(r->Len());
  if (auto* r = dynamic_cast<base::Buffer*>(reader)) return static_cast<int64_t>(r->Len());
  if (auto* r = dynamic_cast<base::LimitedReader*>(reader)) return r->N;
  if (auto* f = dynamic_cast<OsFile*>(reader)) {
    base::Result<int64_t> n = fileUnreadLength(*f);
    return n.ok() ? *n : -1;
  }
  return -1;
}

// ---- JSON bodies ----

base::Result<MarshalledInput> marshalInputJson(const nlohmann::ordered_json& doc) {
  std::string text;
  try {
    text = doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return InvalidMarshal;
  }
  MarshalledInput out;
  out.body = EscapeLikePlatform(text);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdlen = 0;
  EVP_Digest(out.body.data(), out.body.size(), md, &mdlen, EVP_md5(), nullptr);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, md, static_cast<int>(mdlen));
  out.contentMD5.assign(reinterpret_cast<char*>(b64), static_cast<size_t>(n));
  return out;
}

base::Result<std::string> readWholeBody(Response& res, int64_t limit) {
  std::string data;
  if (res.Body == nullptr) return data;
  base::LimitedReader lr(*res.Body, limit + 1);
  if (base::Error e = base::ReadAllTo(lr, &data)) return e;
  if (static_cast<int64_t>(data.size()) > limit) {
    return base::New(base::Sprintf("body larger than %d bytes", limit));
  }
  return data;
}

base::Error marshalOutputText(Response* res,
                              const std::function<base::Error(std::string_view)>& decode,
                              int64_t limit) {
  auto data = readWholeBody(*res, limit);
  if (!data.ok()) {
    return ServerFailure(res, base::Sprintf("kov: read body err:%s", data.err().Message()));
  }
  std::string_view text = TrimSpace(*data);
  if (text.empty()) return ServerFailure(res, "server returns empty result");
  if (base::Error e = decode(text)) return ServerFailure(res, e.Message());
  return {};
}

base::Error marshalBoundedJson(Response* res, const documentBound& bound,
                               const std::function<base::Error(const nlohmann::json&)>& decode) {
  return marshalOutputText(
      res,
      [&](std::string_view text) -> base::Error {
        if (base::Error e = checkDocumentBudget(text, bound)) return e;
        // Within the budgets and well formed.
        nlohmann::json doc;
        try {
          doc = nlohmann::json::parse(text);
        } catch (const nlohmann::json::exception& e) {
          return base::New(jsonErrorText(e));
        }
        return decode(doc);
      },
      bound.bodyLimit);
}

base::Error marshalOutputJson(Response* res,
                              const std::function<base::Error(const nlohmann::json&)>& decode) {
  return marshalBoundedJson(res, kRecordBound, decode);
}

base::Error marshalSettingJson(Response* res,
                               const std::function<base::Error(const nlohmann::json&)>& decode) {
  return marshalBoundedJson(res, kSettingBound, decode);
}

const nlohmann::json* FindMember(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto exact = object.find(std::string(key));
  if (exact != object.end()) return &*exact;
  std::string want = LowerAscii(key);
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (LowerAscii(it.key()) == want) return &*it;
  }
  return nullptr;
}

}  // namespace kov
