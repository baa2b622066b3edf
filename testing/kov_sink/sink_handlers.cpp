/*
 * Answers the sink's HTTP requests: object and bucket calls against a SinkStore, and JSON control
 * routes under /__admin/. Handle stamps the request ids, finds the bucket and key in the host or
 * path, checks the bucket and applies a fault rule before it passes the request to the method for
 * that operation. Uploads run through DigestBody, and the store receives only the size, checksums
 * and headers, not the bytes. Refusals go through SendError, which repeats the request id from the
 * response headers, so StampIds has to run first.
 */
#include "testing/kov_sink/sink_handlers.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>

#include <nlohmann/json.hpp>

#include "lib/base/io.h"
#include "testing/kov_sink/body_digest.h"

namespace testing_util::kov_sink {
namespace {

using tamber::pkg::app::RequestContext;

// Must stay in lower case, since StartsWithNoCase lowers only the other side. Its length is also
// what the listings cut off a metadata name.
constexpr std::string_view kMetaPrefix = "x-kov-meta-";
// 8 MiB, for bodies that are held in memory whole: the part list of a completion and admin
// documents. Object data is not bound by it.
constexpr size_t kControlBodyLimit = 8 << 20;
constexpr const char* kHostId = "kov-sink";

// The store's error codes, by error name.
std::string ErrorCode(const std::string& code) {
  static const std::map<std::string, std::string> codes = {
      {"NoSuchBucket", "0006-00000001"},   {"NoSuchKey", "0017-00000003"},
      {"MethodNotAllowed", "0001-00000405"}, {"NotImplemented", "0001-00000501"},
      {"BadDigest", "0017-00000011"},
  };
  auto it = codes.find(code);
  // A name without an entry, such as "InjectedFault", gets the general code.
  return it == codes.end() ? "0001-00000001" : it->second;
}

// Whether s starts with prefix, ignoring case (prefix is given in lower case).
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    // The cast matters: std::tolower is undefined for a negative char, which bytes above 127 can
    // be.
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

// As with the prefix test, b has to be given in lower case.
bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && StartsWithNoCase(a, b);
}

// The value of one hex digit in either case, or -1 for any other character.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of a request path ('+' stays itself in a path).
std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape needs two hex digits after the percent sign: "%2F" gives 2 * 16 + 15 = 47, a
    // slash. A cut-off "%4" or a malformed "%zz" is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = Hex(s[i + 1]);
      int lo = Hex(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Turns a key into a continuation token that needs no escaping in a URL, whatever bytes the key
// holds: "a/" becomes "612f".
std::string HexText(std::string_view s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char ch : s) {
    out.push_back(digits[ch >> 4]);
    out.push_back(digits[ch & 15]);
  }
  return out;
}

// Reverses HexText. A pair that is not hex makes the whole result empty, so ListObjects then
// starts from the beginning.
std::string FromHexText(std::string_view s) {
  std::string out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    int hi = Hex(s[i]), lo = Hex(s[i + 1]);
    if (hi < 0 || lo < 0) return {};
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

std::string FormatTime(int64_t when, const char* layout) {
  std::time_t t = static_cast<std::time_t>(when);
  std::tm tm{};
  // gmtime_r fills the caller's own tm, where gmtime would share one buffer between the connection
  // threads.
  gmtime_r(&t, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof(buf), layout, &tm);
  return std::string(buf, n);
}
std::string HttpDate(int64_t when) { return FormatTime(when, "%a, %d %b %Y %H:%M:%S GMT"); }
// Times are whole seconds, so the milliseconds are a fixed part of the layout.
std::string Rfc3339(int64_t when) { return FormatTime(when, "%Y-%m-%dT%H:%M:%S.000Z"); }

// "<crc hex><size hex>": ETags of the sink are not MD5 digests (it keeps no MD5 of bodies).
std::string SinkEtag(uint64_t crc, int64_t size) {
  // Two quotes, 32 hex digits and the final NUL take 35 bytes. The quotes belong to the ETag, so
  // later comparisons include them.
  char buf[40];
  std::snprintf(buf, sizeof(buf), "\"%016llx%016llx\"", static_cast<unsigned long long>(crc),
                static_cast<unsigned long long>(size));
  return buf;
}

// The content headers and user metadata an upload keeps with its object.
ObjectRecord RecordFromHeaders(RequestContext& c) {
  static constexpr std::string_view kept[] = {"cache-control",    "content-disposition",
                                              "content-encoding", "content-language",
                                              "expires",          "x-kov-storage-class"};
  ObjectRecord rec;
  std::string_view ct = c.ContentType();
  rec.content_type = ct.empty() ? "binary/octet-stream" : std::string(ct);
  c.Request.Header.VisitAll([&](std::string_view k, std::string_view v) {
    if (StartsWithNoCase(k, kMetaPrefix)) {
      // The name keeps its prefix, so ObjectHeaders can send it back unchanged. The strings are
      // copies because the record outlives the request.
      rec.meta.emplace_back(std::string(k), std::string(v));
      return;
    }
    // Request headers outside this list and the metadata prefix are dropped.
    for (std::string_view name : kept) {
      if (EqualNoCase(k, name)) {
        rec.headers.emplace_back(std::string(k), std::string(v));
        return;
      }
    }
  });
  return rec;
}

// The host of a Host header without its port ("[::1]:80" stays whole: no bucket in it).
std::string HostName(std::string_view host) {
  std::string out(host);
  size_t colon = out.rfind(':');
  // "bkt.localhost:8080" becomes "bkt.localhost".
  if (colon != std::string::npos && out.find(']') == std::string::npos) out.resize(colon);
  return out;
}

bool IsTrue(std::string_view v) { return EqualNoCase(v, "true"); }

// n zero bytes, then the end.
class zeroReader final : public base::Reader {
 public:
  // n must not be negative: Read reports the end only when the remaining number is exactly zero.
  explicit zeroReader(int64_t n) : left_(n) {}
  base::IoResult Read(uint8_t* p, size_t n) override {
    if (left_ == 0) return {0, base::ErrEOF};
    // The smaller of what is left and what fits in p; comparing as int64_t keeps a large remainder
    // from being cut short.
    size_t k = static_cast<size_t>(std::min<int64_t>(left_, static_cast<int64_t>(n)));
    std::memset(p, 0, k);
    left_ -= static_cast<int64_t>(k);
    return {k, {}};
  }

 private:
  // Bytes still to be handed out.
  int64_t left_;
};

// Sets the headers that HEAD and GET share. Stored headers and metadata come back under the names
// the upload used.
void ObjectHeaders(RequestContext& c, const ObjectRecord& obj) {
  c.Header("ETag", obj.etag);
  c.Header("Last-Modified", HttpDate(obj.mtime));
  c.SetContentType(obj.content_type);
  c.Header("X-Kov-Version-Id", obj.version);
  c.Header("X-Kov-Hash-Crc64ecma", std::to_string(obj.crc64));
  for (const auto& [k, v] : obj.headers) c.Response.Header.Set(k, v);
  for (const auto& [k, v] : obj.meta) c.Response.Header.Set(k, v);
}

}  // namespace

SinkHandlers::SinkHandlers(SinkStore* store, WireOptions opts)
    : store_(store), opts_(std::move(opts)) {
  std::random_device rd;
  // Two 32-bit random values form the upper half of every request id, so ids from separate runs of
  // the sink are very unlikely to meet.
  id_salt_ = (static_cast<uint64_t>(rd()) << 32) | rd();
}

void SinkHandlers::StampIds(RequestContext& c) {
  char id[40];
  // Relaxed order is enough: the counter only has to give each request a different number and
  // guards no other data.
  uint64_t n = next_id_.fetch_add(1, std::memory_order_relaxed);
  std::snprintf(id, sizeof(id), "%016llx%016llx", static_cast<unsigned long long>(id_salt_),
                static_cast<unsigned long long>(n));
  c.Header("X-Kov-Request-Id", id);
  c.Header("X-Kov-Id-2", std::string("sink-") + std::to_string(n));
}

void SinkHandlers::SendJson(RequestContext& c, int status, const std::string& body) {
  c.Data(status, "application/json", body);
}

void SinkHandlers::SendError(RequestContext& c, int status, const std::string& code,
                             const std::string& message, const Target& t) {
  std::string ec = ErrorCode(code);
  std::string rid(c.Response.Header.Peek("X-Kov-Request-Id"));
  c.Header("X-Kov-Ec", ec);
  // A HEAD answer may not carry a body, so the client learns the error only from the status and
  // the X-Kov-Ec header.
  if (t.head) {
    c.SetStatusCode(status);
    c.SetContentType("application/json");
    c.Response.Header.SetContentLength(0);
    return;
  }
  nlohmann::json doc = {{"Code", code},     {"Message", message},   {"RequestId", rid},
                        {"HostId", kHostId}, {"Resource", t.resource}, {"EC", ec}};
  SendJson(c, status, doc.dump());
}

void SinkHandlers::Handle(RequestContext& c) {
  std::string_view raw_path = c.URI()->PathOriginal();
  // Tested on the raw path, ahead of everything else, so admin calls get no request ids, need no
  // bucket and cannot be hit by a fault rule.
  if (raw_path.substr(0, 9) == "/__admin/") return Admin(c, raw_path);
  StampIds(c);

  Target t;
  t.head = c.IsHead();
  std::string path = Unescape(raw_path);
  std::string host = HostName(c.Host());
  std::string suffix = "." + opts_.domain;
  // Host style: with the domain "localhost", host "bkt.localhost" and path "/a/b" give bucket
  // "bkt" and key "a/b". The size must be strictly larger, so there is at least one character for
  // the bucket.
  if (host.size() > suffix.size() &&
      host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0) {
    t.bucket = host.substr(0, host.size() - suffix.size());
    t.key = path.size() > 1 ? path.substr(1) : "";
  } else {
    // Path style: "/bkt/a/b" gives bucket "bkt" and key "a/b". Without a second slash, find
    // returns npos, substr takes the whole rest as the bucket and the key stays empty.
    std::string rest = path.size() > 1 ? path.substr(1) : "";
    size_t slash = rest.find('/');
    t.bucket = rest.substr(0, slash);
    t.key = slash == std::string::npos ? "" : rest.substr(slash + 1);
  }
  t.resource = "/" + t.bucket + (t.key.empty() ? "" : "/" + t.key);

  if (t.bucket.empty() || !store_->HasBucket(t.bucket)) {
    // The body of a refused upload is still read, so the connection stays usable.
    (void)DigestBody(c, false);
    return SendError(c, 404, "NoSuchBucket", "The specified bucket does not exist.", t);
  }
  // Bucket requests leave before InjectFault, so fault rules apply to object requests only.
  if (t.key.empty()) return Bucket(c, t);
  // Either the rule has answered the request, or it may have set t.bad_crc, which the upload
  // methods read later from the same Target.
  if (InjectFault(c, t)) return;

  std::string_view method = c.Method();
  auto& q = c.QueryArgs();
  if (method == "POST" && q.Has("uploads")) return CreateUpload(c, t);
  // Has to come before the plain PUT branch: a part upload is a PUT with query arguments, which
  // that branch refuses.
  if (q.Has("uploadId")) return Multipart(c, t);
  if (method == "PUT") {
    // A query argument or a copy source means some other operation than a plain store. Taking it
    // as one would replace the object with the request's body.
    if (q.Len() != 0 || !c.GetHeader("X-Kov-Copy-Source").empty()) {
      (void)DigestBody(c, false);
      return SendError(c, 501, "NotImplemented", "not implemented by the sink", t);
    }
    return PutObject(c, t);
  }
  if (method == "GET" || method == "HEAD") return HeadOrGet(c, t);
  if (method == "DELETE") {
    store_->Delete(t.bucket, t.key);
    // The answer is the same whether or not the key existed.
    c.SetStatusCode(204);
    return;
  }
  (void)DigestBody(c, false);
  SendError(c, 405, "MethodNotAllowed", "method not allowed", t);
}

// Serves requests that name no key: HEAD for the region and GET for a listing; anything else is
// refused as not implemented.
void SinkHandlers::Bucket(RequestContext& c, const Target& t) {
  std::string_view method = c.Method();
  if (method == "HEAD") {
    c.Header("X-Kov-Bucket-Region", opts_.region);
    c.SetStatusCode(200);
    c.Response.Header.SetContentLength(0);
    return;
  }
  if (method == "GET" && !c.QueryArgs().Has("uploads")) return ListObjects(c, t);
  (void)DigestBody(c, false);
  SendError(c, 501, "NotImplemented", "not implemented by the sink", t);
}

void SinkHandlers::PutObject(RequestContext& c, const Target& t) {
  store_->NoteUploadBegins();
  std::string_view encoding = c.GetHeader("Content-Encoding");
  // A prefix test, because further encodings may follow in the same header value.
  if (StartsWithNoCase(encoding, "kov-chunked")) {
    (void)DigestBody(c, false);
    return SendError(c, 501, "NotImplemented", "the sink does not decode kov-chunked bodies", t);
  }
  std::string md5(c.GetHeader("Content-MD5"));
  // The MD5 is asked for only when the client sent one to compare with.
  BodyDigest d = DigestBody(c, !md5.empty());
  if (d.err) {
    // After a failed read the end of the body is unknown, and leftover bytes could be taken for
    // the next request if the connection stayed open.
    c.SetConnectionClose();
    return SendError(c, 400, "IncompleteBody", d.err.Message(), t);
  }
  if (!md5.empty() && md5 != d.md5_base64) {
    return SendError(c, 400, "BadDigest", "Content-MD5 mismatch", t);
  }
  ObjectRecord rec = RecordFromHeaders(c);
  rec.size = d.size;
  // The fault is applied after the MD5 check, so the upload itself succeeds and only the recorded
  // and reported CRC-64 is wrong.
  rec.crc64 = t.bad_crc ? CorruptCrc64(d.crc64) : d.crc64;
  rec.etag = SinkEtag(d.crc64, d.size);
  std::string version;
  // Both conditions go into the store call. Testing them here with Find would let another
  // connection store the key between the test and the write.
  PutOutcome out = store_->Put(t.bucket, t.key, rec, IsTrue(c.GetHeader("X-Kov-Forbid-Overwrite")),
                               std::string(c.GetHeader("X-Kov-If-Match")), &version);
  switch (out) {
    case PutOutcome::kNoSuchBucket:
      return SendError(c, 404, "NoSuchBucket", "The specified bucket does not exist.", t);
    case PutOutcome::kExists:
      return SendError(c, 409, "ObjectAlreadyExists", "object exists", t);
    case PutOutcome::kPreconditionFailed:
      return SendError(c, 412, "PreconditionFailed", "etag mismatch", t);
    case PutOutcome::kStored:
      break;
  }
  c.Header("ETag", rec.etag);
  c.Header("X-Kov-Version-Id", version);
  // Sends the value that was stored, so under a bad_crc rule the client sees the same wrong
  // checksum a later HEAD reports.
  c.Header("X-Kov-Hash-Crc64ecma", std::to_string(rec.crc64));
  c.SetStatusCode(200);
}

void SinkHandlers::HeadOrGet(RequestContext& c, const Target& t) {
  std::optional<ObjectRecord> obj = store_->Find(t.bucket, t.key);
  if (!obj) return SendError(c, 404, "NoSuchKey", "The specified key does not exist.", t);
  std::string if_match(c.GetHeader("If-Match"));
  if (!if_match.empty() && if_match != obj->etag) {
    return SendError(c, 412, "PreconditionFailed", "etag mismatch", t);
  }
  // HEAD needs only the record, but GET needs bytes, which exist only as generated zeros when that
  // option is on.
  if (!t.head && !opts_.serve_zero_bytes) {
    return SendError(c, 501, "NotImplemented", "sink storage keeps no object bytes", t);
  }
  ObjectHeaders(c, *obj);
  // The stored checksum belongs to the uploaded bytes. A client that compared it with a body of
  // zeros would see a mismatch.
  if (opts_.serve_zero_bytes) c.Response.Header.Del("X-Kov-Hash-Crc64ecma");
  if (t.head) {
    c.SetStatusCode(200);
    // The length is that of the object, although no body follows.
    c.Response.Header.SetContentLength(obj->size);
    return;
  }
  // Both ends are inclusive. An empty object gives last = -1 and so a length of 0 below.
  int64_t first = 0, last = obj->size - 1;
  std::string range(c.GetHeader("Range"));
  if (!range.empty()) {
    long long a = 0, b = 0;
    // Both numbers have to be present: "bytes=5-" and "bytes=-5" each fill only one of them and
    // get 416, as does a start at or past the end.
    if (std::sscanf(range.c_str(), "bytes=%lld-%lld", &a, &b) != 2 || a < 0 || b < a ||
        a >= obj->size) {
      return SendError(c, 416, "InvalidRange", "the sink answers one bytes=a-b range", t);
    }
    first = a;
    // An end past the object is pulled back: for 10 bytes, "bytes=4-99" gives first 4, last 9,
    // "bytes 4-9/10" and a length of 6.
    last = std::min<int64_t>(b, obj->size - 1);
    c.Header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                  "/" + std::to_string(obj->size));
    c.SetStatusCode(206);
  } else {
    c.SetStatusCode(200);
  }
  const int64_t n = last - first + 1;
  // The stream length is passed as an int, so the cast below would lose larger values. A client
  // can still read such an object in ranges.
  if (n > INT32_MAX) return SendError(c, 501, "NotImplemented", "ask for a smaller range", t);
  c.SetBodyStream(std::make_shared<zeroReader>(n), static_cast<int>(n));
}

void SinkHandlers::CreateUpload(RequestContext& c, const Target& t) {
  (void)DigestBody(c, false);
  // Content headers and metadata are taken from this request; CompleteUpload passes none on to the
  // store.
  std::string id = store_->CreateUpload(t.bucket, t.key, RecordFromHeaders(c));
  nlohmann::json doc = {{"Bucket", t.bucket}, {"Key", t.key}, {"UploadId", id}};
  SendJson(c, 200, doc.dump());
}

// Chooses the operation on an open upload by method. The bucket and key go to the store along with
// the id, so an upload is named by all three.
void SinkHandlers::Multipart(RequestContext& c, const Target& t) {
  std::string upload_id(c.QueryArgs().Peek("uploadId"));
  std::string_view method = c.Method();
  if (method == "PUT") return UploadPart(c, t, upload_id);
  if (method == "POST") return CompleteUpload(c, t, upload_id);
  if (method == "GET") return ListParts(c, t, upload_id);
  if (method == "DELETE") {
    if (!store_->Abort(upload_id, t.bucket, t.key)) {
      return SendError(c, 404, "NoSuchUpload", "The specified upload does not exist.", t);
    }
    c.SetStatusCode(204);
    return;
  }
  SendError(c, 405, "MethodNotAllowed", "method not allowed", t);
}

void SinkHandlers::UploadPart(RequestContext& c, const Target& t, const std::string& upload_id) {
  store_->NoteUploadBegins();
  std::string number_text(c.QueryArgs().Peek("partNumber"));
  int number = 0;
  try {
    size_t used = 0;
    // stoi stops at the first character that is not a digit: "12x" gives 12 with used = 2 of 3,
    // and the number goes back to 0. Empty or overflowing text throws and ends as 0 too, which the
    // range check below refuses.
    number = std::stoi(number_text, &used);
    if (used != number_text.size()) number = 0;
  } catch (const std::exception&) {
    number = 0;
  }
  if (!c.GetHeader("X-Kov-Copy-Source").empty()) {
    (void)DigestBody(c, false);
    return SendError(c, 501, "NotImplemented", "the sink keeps no bytes to copy parts from", t);
  }
  std::string md5(c.GetHeader("Content-MD5"));
  BodyDigest d = DigestBody(c, !md5.empty());
  if (d.err) {
    c.SetConnectionClose();
    return SendError(c, 400, "IncompleteBody", d.err.Message(), t);
  }
  // Checked only after the body was read, so a refusal leaves the connection ready for the next
  // request.
  if (number < 1 || number > 10000) {
    return SendError(c, 400, "InvalidArgument", "bad part number", t);
  }
  if (!md5.empty() && md5 != d.md5_base64) {
    return SendError(c, 400, "BadDigest", "Content-MD5 mismatch", t);
  }
  uint64_t crc = t.bad_crc ? CorruptCrc64(d.crc64) : d.crc64;
  PartRecord part{d.size, crc, SinkEtag(crc, d.size), 0};
  // The store can still refuse here, as the upload may have been completed or aborted while the
  // body was arriving.
  if (!store_->PutPart(upload_id, t.bucket, t.key, number, part)) {
    return SendError(c, 404, "NoSuchUpload", "The specified upload does not exist.", t);
  }
  c.Header("ETag", part.etag);
  c.Header("X-Kov-Hash-Crc64ecma", std::to_string(part.crc64));
  c.SetStatusCode(200);
}

void SinkHandlers::CompleteUpload(RequestContext& c, const Target& t,
                                  const std::string& upload_id) {
  auto body = ReadSmallBody(c, kControlBodyLimit);
  if (!body.ok()) {
    // The read may have stopped partway through the body, for example at the size limit, so the
    // connection cannot carry another request.
    c.SetConnectionClose();
    return SendError(c, 400, "InvalidArgument", body.err().Message(), t);
  }
  // With this header the body is read but not parsed, and the store is told to take all parts
  // through the flag instead of a list.
  bool all = EqualNoCase(c.GetHeader("X-Kov-Complete-All"), "yes");
  std::vector<PartRef> asked;
  if (!all) {
    // An empty body counts as an empty object. Parsing without exceptions returns a discarded
    // value for bad JSON, which the next test turns into a 400.
    nlohmann::json doc = nlohmann::json::parse(body->empty() ? std::string("{}") : *body, nullptr,
                                               /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.is_object()) {
      return SendError(c, 400, "MalformedJSON", "bad body", t);
    }
    auto parts = doc.find("Parts");
    // A missing "Parts" field is not refused here; the list stays empty and the outcome is left to
    // the store.
    if (parts != doc.end() && parts->is_array()) {
      for (const auto& item : *parts) {
        auto n = item.find("PartNumber");
        auto e = item.find("ETag");
        // The order of the tests matters: n and e are dereferenced only once they are known to
        // point at a field. For an item that is not an object, find returns end.
        if (!item.is_object() || n == item.end() || !n->is_number_integer() || e == item.end() ||
            !e->is_string()) {
          return SendError(c, 400, "InvalidPart", "part missing or wrong ETag", t);
        }
        asked.push_back({n->get<int>(), e->get<std::string>()});
      }
    }
  }
  // Order, presence and ETags of the parts are judged by the store; the switch below only turns
  // its outcome into a status and code.
  CompleteResult res = store_->Complete(upload_id, t.bucket, t.key, asked, all);
  switch (res.outcome) {
    case CompleteOutcome::kNoSuchUpload:
      return SendError(c, 404, "NoSuchUpload", "The specified upload does not exist.", t);
    case CompleteOutcome::kInvalidPartOrder:
      return SendError(c, 400, "InvalidPartOrder", "parts not ascending", t);
    case CompleteOutcome::kInvalidPart:
      return SendError(c, 400, "InvalidPart", "part missing or wrong ETag", t);
    case CompleteOutcome::kNoParts:
      return SendError(c, 400, "InvalidPart", "no parts", t);
    case CompleteOutcome::kStored:
      break;
  }
  c.Header("X-Kov-Hash-Crc64ecma", std::to_string(res.object.crc64));
  c.Header("X-Kov-Version-Id", res.object.version);
  nlohmann::json doc = {{"Bucket", t.bucket},
                        {"Key", t.key},
                        {"ETag", res.object.etag},
                        {"Location", "http://" + std::string(c.Host()) + "/" + t.key}};
  SendJson(c, 200, doc.dump());
}

void SinkHandlers::ListParts(RequestContext& c, const Target& t, const std::string& upload_id) {
  auto parts = store_->Parts(upload_id, t.bucket, t.key);
  if (!parts) return SendError(c, 404, "NoSuchUpload", "The specified upload does not exist.", t);
  // A missing or unreadable marker becomes 0, which lists from the first part, as part numbers
  // start at 1.
  int marker = std::atoi(std::string(c.QueryArgs().Peek("part-number-marker")).c_str());
  int max_parts = std::atoi(std::string(c.QueryArgs().Peek("max-parts")).c_str());
  if (max_parts <= 0 || max_parts > 1000) max_parts = 1000;
  nlohmann::json list = nlohmann::json::array();
  bool truncated = false;
  int next = 0;
  // Paging depends on the parts coming in ascending number, because the marker skips all numbers
  // up to it.
  for (const auto& [n, p] : *parts) {
    if (n <= marker) continue;
    // Reached only when another part follows a full page. With parts 1, 2, 3 and a limit of 2, the
    // page holds 1 and 2, part 3 sets truncated and next stays 2, so a request with marker 2
    // continues at 3.
    if (static_cast<int>(list.size()) >= max_parts) {
      truncated = true;
      break;
    }
    list.push_back({{"PartNumber", n},
                    {"ETag", p.etag},
                    {"Size", p.size},
                    {"HashCrc64ecma", p.crc64},
                    {"LastModified", Rfc3339(p.mtime)}});
    next = n;
  }
  nlohmann::json doc = {{"Bucket", t.bucket},        {"Key", t.key},
                        {"UploadId", upload_id},     {"PartNumberMarker", marker},
                        {"MaxParts", max_parts},     {"IsTruncated", truncated},
                        {"NextPartNumberMarker", next}, {"Parts", std::move(list)}};
  SendJson(c, 200, doc.dump());
}

void SinkHandlers::ListObjects(RequestContext& c, const Target& t) {
  auto& q = c.QueryArgs();
  // The two listing versions share the store call and the entries; they differ in how a page
  // starts and how the next one is named.
  bool v2 = q.Peek("list-type") == "2";
  std::string prefix(q.Peek("prefix"));
  std::string delimiter(q.Peek("delimiter"));
  std::string max_text(q.Peek("max-keys"));
  int max_keys = 1000;
  if (!max_text.empty()) {
    char* end = nullptr;
    long v = std::strtol(max_text.c_str(), &end, 10);
    if (end == nullptr || *end != '\0') {
      return SendError(c, 400, "InvalidArgument", "bad max-keys", t);
    }
    // Values outside 1..999 keep the default: 0, -5 and 5000 all give 1000.
    if (v > 0 && v < 1000) max_keys = static_cast<int>(v);
  }
  std::string token(q.Peek("continuation-token"));
  std::string after;
  if (v2) {
    // A token takes the place of start-after. It is the hex form of the last name on the page
    // before, so decoding it gives the point to go on from.
    after = token.empty() ? std::string(q.Peek("start-after")) : FromHexText(token);
  } else {
    after = std::string(q.Peek("marker"));
  }
  bool fetch_meta = q.Peek("fetch-meta") == "true";
  ListPage page = store_->List(t.bucket, prefix, delimiter, after, max_keys);

  nlohmann::json contents = nlohmann::json::array();
  for (const ListEntry& e : page.contents) {
    nlohmann::json entry = {{"Key", e.key},
                            {"ETag", e.object.etag},
                            {"Size", e.object.size},
                            {"LastModified", Rfc3339(e.object.mtime)},
                            {"Owner", {{"ID", "owner-1"}, {"DisplayName", "owner"}}},
                            {"StorageClass", "STANDARD"},
                            {"HashCrc64Ecma", std::to_string(e.object.crc64)},
                            {"Type", "Normal"}};
    if (fetch_meta && !e.object.meta.empty()) {
      nlohmann::json meta = nlohmann::json::array();
      for (const auto& [k, v] : e.object.meta) {
        // The cut stays in range because RecordFromHeaders puts only names with this prefix into
        // meta.
        meta.push_back({{"Key", k.substr(kMetaPrefix.size())}, {"Value", v}});
      }
      entry["UserMeta"] = std::move(meta);
    }
    contents.push_back(std::move(entry));
  }
  nlohmann::json prefixes = nlohmann::json::array();
  for (const std::string& p : page.common_prefixes) prefixes.push_back({{"Prefix", p}});
  nlohmann::json doc = {{"Name", t.bucket},
                        {"Prefix", prefix},
                        {"MaxKeys", max_keys},
                        {"Delimiter", delimiter},
                        {"IsTruncated", page.truncated},
                        {"EncodingType", std::string(q.Peek("encoding-type"))},
                        {"CommonPrefixes", std::move(prefixes)},
                        {"Contents", std::move(contents)}};
  if (v2) {
    doc["ContinuationToken"] = token;
    // A common prefix counts like a key, so a page with 2 objects and 1 prefix reports 3.
    doc["KeyCount"] = page.contents.size() + page.common_prefixes.size();
    if (page.truncated) doc["NextContinuationToken"] = HexText(page.last);
  } else {
    doc["Marker"] = after;
    if (page.truncated) doc["NextMarker"] = page.last;
  }
  SendJson(c, 200, doc.dump());
}

// Applies the first matching fault rule. True means that the request is finished and the caller
// must not answer it; false means that it goes on, possibly with t.bad_crc set.
bool SinkHandlers::InjectFault(RequestContext& c, Target& t) {
  std::optional<FaultRule> f = faults_.Take(c.Method(), t.key);
  if (!f) return false;
  if (f->reset) {
    // Unread body bytes make the close a reset on the client's side.
    if (const auto& conn = c.GetConn()) (void)conn->Close();
    // Nothing is sent and the body is not read, so the request cannot reach the store.
    c.SetConnectionClose();
    return true;
  }
  if (f->status != 0) {
    (void)DigestBody(c, false);
    // A value of 0 is sent as well; only -1 leaves the header out.
    if (f->retry_after >= 0) c.Header("Retry-After", std::to_string(f->retry_after));
    SendError(c, f->status, f->code, "injected fault", t);
    return true;
  }
  // Parse allows exactly one kind of fault, so a rule that is neither a reset nor a status is a
  // bad_crc rule.
  t.bad_crc = f->bad_crc;
  return false;
}

void SinkHandlers::AdminFaults(RequestContext& c, std::string_view method,
                               const std::string& body) {
  nlohmann::json out = {{"ok", true}};
  if (method == "POST") {
    // Text that is not JSON gives a discarded value. Parse refuses it as not being an object, so
    // it ends in the same 400 as a bad rule.
    nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
    base::Result<FaultRule> rule = FaultRules::Parse(doc);
    if (!rule.ok()) {
      out = {{"ok", false}, {"error", rule.err().Message()}};
      return SendJson(c, 400, out.dump());
    }
    out["id"] = faults_.Add(*rule);
  } else if (method == "GET") {
    out["faults"] = faults_.Snapshot();
  } else if (method == "DELETE") {
    faults_.Clear();
  } else {
    out = {{"ok", false}, {"error", "no such admin route"}};
    return SendJson(c, 404, out.dump());
  }
  SendJson(c, 200, out.dump());
}

void SinkHandlers::Admin(RequestContext& c, std::string_view path) {
  std::string_view method = c.Method();
  // Read for every route, including those that ignore it, so that unread bytes do not stay on the
  // connection.
  auto body = ReadSmallBody(c, kControlBodyLimit);
  nlohmann::json out = {{"ok", true}};
  // Nothing to add: the prepared {"ok": true} is sent at the end.
  if (method == "GET" && path == "/__admin/health") {
  } else if (method == "GET" && path == "/__admin/objects") {
    std::string bucket(c.QueryArgs().Peek("bucket"));
    nlohmann::json list = nlohmann::json::array();
    int64_t bytes = 0;
    for (const StoredObject& o : store_->Snapshot()) {
      // Without a bucket argument the objects of all buckets are listed.
      if (!bucket.empty() && o.bucket != bucket) continue;
      nlohmann::json meta = nlohmann::json::object();
      for (const auto& [k, v] : o.object.meta) meta[k.substr(kMetaPrefix.size())] = v;
      list.push_back({{"bucket", o.bucket},
                      {"key", o.key},
                      {"size", o.object.size},
                      {"crc64", std::to_string(o.object.crc64)},
                      {"etag", o.object.etag},
                      {"content_type", o.object.content_type},
                      {"stores", o.object.stores},
                      {"metadata", std::move(meta)}});
      bytes += o.object.size;
    }
    // The count has to be taken before the list is moved into the answer two lines below.
    out["count"] = list.size();
    out["bytes"] = bytes;
    out["objects"] = std::move(list);
  } else if (method == "GET" && path == "/__admin/uploads") {
    nlohmann::json list = nlohmann::json::array();
    for (const OpenUpload& u : store_->Uploads()) {
      list.push_back({{"bucket", u.bucket}, {"key", u.key}, {"parts", u.parts}, {"bytes", u.bytes}});
    }
    out["uploads"] = std::move(list);
  } else if (method == "GET" && path == "/__admin/totals") {
    StoreTotals t = store_->Totals(std::string(c.QueryArgs().Peek("bucket")));
    out["count"] = t.count;
    out["bytes"] = t.bytes;
    out["first_upload_us"] = t.first_upload_us;
    out["last_upload_us"] = t.last_upload_us;
    out["idle_gaps_us"] = t.idle_gaps_us;
  } else if (path == "/__admin/faults") {
    // A body that could not be read is passed on as empty text, which a POST then refuses as a bad
    // rule.
    return AdminFaults(c, method, body.ok() ? *body : std::string());
  } else if (method == "POST" && path == "/__admin/reset") {
    // Resets the store only. Fault rules live in faults_ and stay until a DELETE on their own
    // route.
    store_->Reset();
  } else if (method == "POST" && path == "/__admin/buckets") {
    nlohmann::json doc = nlohmann::json::parse(body.ok() ? *body : std::string(), nullptr, false);
    // Each test guards the next one: get<std::string> would throw on a name of another type.
    if (doc.is_object() && doc.contains("name") && doc["name"].is_string() &&
        !doc["name"].get<std::string>().empty()) {
      store_->AddBucket(doc["name"].get<std::string>());
    } else {
      out = {{"ok", false}, {"error", "a JSON body {\"name\": bucket} is required"}};
      return SendJson(c, 400, out.dump());
    }
  } else {
    // Also reached for a known path with the wrong method, such as a GET of the reset route.
    out = {{"ok", false}, {"error", "no such admin route"}};
    return SendJson(c, 404, out.dump());
  }
  SendJson(c, 200, out.dump());
}

}  // namespace testing_util::kov_sink
