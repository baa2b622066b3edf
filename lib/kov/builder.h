// The request builder: every call of the kov client to the store is one builder, filled with
// sub-resource keys, headers and the tagged parameters of an input record, then turned into a
// signed Request and sent once or through the retry loop. A builder, its Request and its
// response belong to the one thread that runs the operation.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/context.h"
#include "lib/base/duration.h"
#include "lib/base/time.h"
#include "lib/kov/chunk.h"
#include "lib/kov/error.h"
#include "lib/kov/json_budget.h"
#include "lib/kov/request.h"
#include "lib/kov/retry.h"
#include "lib/kov/sign.h"

namespace kov {

// Addressing of the bucket: in the host (virtual host) or in the path.
enum urlMode : int { urlModeDefault = 0, urlModePath = 1 };

class requestBuilder;
using Option = std::function<void(requestBuilder*)>;
using retryHook = std::function<base::Error(Request*)>;

struct CopySource {
  std::string srcBucket;
  std::string srcObjectKey;
};

struct Range {
  int64_t Start = 0;
  int64_t End = 0;
  // "bytes=%d-%d".
  std::string String() const;
};

struct GenericInput {
  base::Time RequestDate;
  std::string RequestHost;
  std::map<std::string, std::string> RequestHeader;
  std::map<std::string, std::string> RequestQuery;
};

// Header names an override may not set (compared without regard to case).
extern const std::vector<std::string> IgnoreHeader;

// The tags of one parameter field of an input record.
struct ParamTag {
  ParamTag(std::string_view location, std::string_view locationName = {},
           std::string_view defaultValue = {}, bool encodeChinese = false)
      : location(location), locationName(locationName), defaultValue(defaultValue),
        encodeChinese(encodeChinese) {}
  std::string_view location;      // "query", "header" or "headers"
  std::string_view locationName;  // the query key or header name
  std::string_view defaultValue;  // sent for a zero integer
  bool encodeChinese;             // percent-encode the header value
};

// Walks the parameter fields of an input record. Each record type gives, next to its
// declaration, `void KovParams(kov::ParamWalker& w, const Input& in)` calling Field for every
// tagged field in declaration order (Embedded for an embedded record first), the "headers" map
// last.
class ParamWalker {
 public:
  explicit ParamWalker(requestBuilder* b) : b_(b) {}
  void Field(const ParamTag& tag, int64_t v);
  void Field(const ParamTag& tag, int v) { Field(tag, static_cast<int64_t>(v)); }
  void Field(const ParamTag& tag, bool v);
  void Field(const ParamTag& tag, const base::Time& v);
  void Field(const ParamTag& tag, const std::string& v);
  void Field(const ParamTag& tag, const char* v) { Field(tag, std::string(v)); }
  void Field(const ParamTag& tag, const std::map<std::string, std::string>& v);
  template <class T>
  void Embedded(const T& record) {
    KovParams(*this, record);
  }

 private:
  void Send(const ParamTag& tag, std::string text);
  requestBuilder* b_;
};

// GenericInput carries no tagged fields; SetGeneric applies it.
inline void KovParams(ParamWalker&, const GenericInput&) {}

class requestBuilder {
 public:
  requestBuilder& WithQuery(const std::string& key, std::string value);
  requestBuilder& WithHeader(std::string_view key, std::string value);
  template <class T>
  requestBuilder& WithParams(const T& input) {
    ParamWalker w(this);
    KovParams(w, input);
    return *this;
  }
  requestBuilder& SetGeneric(const GenericInput& input);
  requestBuilder& WithContentLength(int64_t length);
  requestBuilder& WithEnableTrailer(bool enable);
  requestBuilder& WithRetry(retryHook onRetry, std::shared_ptr<const classifier> cls);
  requestBuilder& WithCopySource(std::string srcBucket, std::string srcObjectKey);

  // The complete, signed request. The body is not owned and must outlive the exchange.
  std::unique_ptr<::kov::Request> Build(const std::string& method, base::Reader* content);
  std::unique_ptr<::kov::Request> BuildControl(const std::string& method, base::Reader* content);
  // Builds, signs and sends the request, through the retry loop when the builder has a retryer.
  base::Result<ResponsePtr> Request(const base::Context& ctx, const std::string& method,
                                    base::Reader* content, const roundTripper& rt);
  // Request as the builder's last use: its headers move into the request instead of being
  // copied, and the builder is left without them.
  base::Result<ResponsePtr> RequestLast(const base::Context& ctx, const std::string& method,
                                        base::Reader* content, const roundTripper& rt);
  base::Result<ResponsePtr> RequestControl(const base::Context& ctx, const std::string& method,
                                           base::Reader* content, const std::string& path,
                                           const roundTripper& rt);
  // The presigned URL of the request for method and ttl (unsigned without a signer).
  std::string PreSignedURL(const std::string& method, base::Duration ttl);

  // Host and path from the addressing mode, the bucket and key unescaped.
  std::pair<std::string, std::string> hostPath() const;

  std::shared_ptr<const kov::Signer> Signer;
  std::string Scheme;
  std::string Host;
  std::string Bucket;
  std::string Object;
  kov::urlMode URLMode = urlModeDefault;
  std::optional<int64_t> ContentLength;
  std::optional<kov::Range> Range;
  Values Query;
  kov::Header Header;
  std::shared_ptr<const retryer> Retry;
  retryHook OnRetry;
  std::shared_ptr<const classifier> Classifier;
  std::optional<kov::CopySource> CopySource;
  bool IsCustomDomain = false;
  bool DisableEncodingMeta = false;
  base::Time RequestDate;
  std::string RequestHost;
  std::string AccountID;
  bool enableTrailerHeader = false;

 private:
  std::unique_ptr<kovChunkEncodingReader> trailerEncoder_;
  std::optional<std::string> trailerBaseEncoding_;
  bool takeHeader_ = false;  // the next build moves Header out (RequestLast)
  std::unique_ptr<::kov::Request> build(const std::string& method, base::Reader* content);
  void buildSign(::kov::Request* req) const;
  // Turns the body into the "kov-chunked" encoding with the CRC-64 trailer of the body (which
  // must be a CRC-64 wrapper); run again over the rewound body before each retry.
  base::Error buildTrailers(::kov::Request* req);
  base::Result<ResponsePtr> sendWithRetry(const base::Context& ctx, ::kov::Request* req,
                                          const roundTripper& rt, bool control);
  struct retryAttempt;
};

// A retry hook that seeks a seekable body back to its start.
base::Error OnRetryFromStart(Request* req);

// The retry hook and classifier of an upload (put, part upload): a body that can seek and tells
// its offset is sought back to that offset before each retry under StatusCodeClassifier; any
// other body is never sent twice (NoRetryClassifier, no hook).
struct BodyRetry {
  retryHook hook;
  std::shared_ptr<const classifier> cls;
};
BodyRetry retryForBody(base::Reader* body);
// The same for a body of the client's own wrapping, which always tells whether it can seek.
BodyRetry retryForBody(wrappedBody* body);

// The bytes left in the body when its kind tells (in-memory readers and buffers, a limited
// reader, an open file), else -1.
int64_t tryResolveLength(base::Reader* reader);

// The HTTP date form "Mon, 02 Jan 2006 15:04:05 GMT" of the time's own clock reading.
std::string httpDate(const base::Time& t);
// The filename parameter of a content disposition percent-encoded, the rest unchanged.
std::string encodeContentDisposition(std::string_view input);

// Limit on the list answers read from the store (listing pages, part, upload and bucket lists: a
// 1000-entry page, a 10000-part list or 20000 buckets are far below it).
inline constexpr int64_t kDocumentBodyLimit = 64 << 20;

// The JSON body of a request and the base64 of its MD5; InvalidMarshal when encoding fails.
struct MarshalledInput {
  std::string body;
  std::string contentMD5;
};
base::Result<MarshalledInput> marshalInputJson(const nlohmann::ordered_json& doc);
template <class T>
base::Result<MarshalledInput> marshalInput(std::string_view /*name*/, const T& input) {
  nlohmann::ordered_json doc;
  if (base::Error e = KovToJson(input, &doc)) return InvalidMarshal;
  return marshalInputJson(doc);
}

// A bucket-setting document (a policy, a CORS or lifecycle configuration, ...): far above what
// the store keeps for one setting, far below a listing.
inline constexpr int64_t kSettingBodyLimit = 4 << 20;
inline constexpr size_t kSettingMaxValues = 100000;
inline constexpr int kSettingMaxDepth = 64;
inline constexpr documentBound kSettingBound{kSettingBodyLimit, kSettingMaxValues,
                                             kSettingMaxDepth};
// A single record (a new upload's id, a completed upload, a copy or fetch result, an ACL of at
// most 100 grants, ten tags): a few kilobytes in real answers.
inline constexpr documentBound kRecordBound{1 << 20, 10000, 32};

// The whole answer body, unchanged (an empty body is ""); a body beyond limit or one that fails
// to read is the reading error itself, not a server error.
base::Result<std::string> readWholeBody(Response& res, int64_t limit = kDocumentBodyLimit);

// Reads the JSON body within the bound and hands the parsed document to decode; the failures are
// KovServerErrors with status 0 ("kov: read body err:%s", "server returns empty result", "kov:
// document with more than %d values", "kov: document nested deeper than %d levels", a
// description of the syntax fault, the decoder's text).
base::Error marshalBoundedJson(Response* res, const documentBound& bound,
                               const std::function<base::Error(const nlohmann::json&)>& decode);
// marshalBoundedJson of a single record (kRecordBound).
base::Error marshalOutputJson(Response* res,
                              const std::function<base::Error(const nlohmann::json&)>& decode);
// The same without parsing: decode gets the body's text with surrounding white space removed.
base::Error marshalOutputText(Response* res,
                              const std::function<base::Error(std::string_view)>& decode,
                              int64_t limit = kDocumentBodyLimit);
// marshalBoundedJson of a bucket-setting document (kSettingBound).
base::Error marshalSettingJson(Response* res,
                               const std::function<base::Error(const nlohmann::json&)>& decode);
template <class T>
base::Error marshalOutput(Response* res, T* output) {
  return marshalOutputJson(res, [output](const nlohmann::json& doc) {
    return KovFromJson(doc, output);
  });
}

// The member of a JSON object named key, matched exactly first and then without regard to ASCII
// letter case (as the platform decoder matches record fields); null when absent.
const nlohmann::json* FindMember(const nlohmann::json& object, std::string_view key);

}  // namespace kov
