// The steps the object operations share: the checks of optional inputs, the request builder of an
// input record, the parameter groups several input records carry, the upload body and its send,
// and the reading of answers (JSON documents, callback results, encryption headers). Stateless;
// each call works on the records of one operation, on that operation's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/kov/body.h"
#include "lib/kov/builder.h"
#include "lib/kov/client.h"
#include "lib/kov/json_fields.h"
#include "lib/kov/list.h"
#include "lib/kov/validate.h"

namespace kov {

// ---- Checks ----

// The check of an optional enumerated input: an empty value is not checked.
inline base::Error checkIfSet(std::string_view value, base::Error (*check)(std::string_view)) {
  return value.empty() ? base::Error() : check(value);
}

// The options of a new object, each when set: customer-key algorithm, canned ACL, storage class.
template <class In>
base::Error checkObjectOptions(const In& in) {
  if (base::Error e = checkIfSet(in.SSECAlgorithm, isValidSSECAlgorithm)) return e;
  if (base::Error e = checkIfSet(in.ACL, isValidACL)) return e;
  return checkIfSet(in.StorageClass, isValidStorageClass);
}

// ---- Request builders ----

// A builder for bucket and key with the client's defaults and the options, then the input's
// generic settings, the sub-resource key (when given) and the input's tagged parameters, in this
// order (so a parameter wins over a generic header of the same name).
template <class In>
requestBuilder operationBuilder(const Client& c, const std::string& bucket,
                                const std::string& key, const In& in,
                                std::string_view subresource = {},
                                const std::vector<Option>& options = {}) {
  requestBuilder rb = c.newBuilder(bucket, key, options);
  rb.SetGeneric(in.GenericInput);
  if (!subresource.empty()) rb.WithQuery(std::string(subresource), "");
  rb.WithParams(in);
  return rb;
}

// The operationBuilder of the input's object (its Bucket and Key).
template <class In>
requestBuilder objectBuilder(const Client& c, const In& in, std::string_view subresource = {},
                             const std::vector<Option>& options = {}) {
  return operationBuilder(c, in.Bucket, in.Key, in, subresource, options);
}

// The operationBuilder of the input's bucket (no key).
template <class In>
requestBuilder bucketBuilder(const Client& c, const In& in, std::string_view subresource = {}) {
  return operationBuilder(c, in.Bucket, "", in, subresource);
}

// Sends the builder's request as a GET retried on any failing status, 200 expected.
base::Result<ResponsePtr> sendGet(const Client& c, const base::Context& ctx, requestBuilder& rb);

// ---- Parameter groups of the input records ----

// The content headers, the canned ACL and grants, the website redirect and the storage class of
// a new object (the content disposition percent-encoded).
template <class In>
void newObjectHeaders(ParamWalker& w, const In& in) {
  w.Field({"header", "Cache-Control"}, in.CacheControl);
  w.Field({"header", "Content-Disposition", "", true}, in.ContentDisposition);
  w.Field({"header", "Content-Encoding"}, in.ContentEncoding);
  w.Field({"header", "Content-Language"}, in.ContentLanguage);
  w.Field({"header", "Content-Type"}, in.ContentType);
  w.Field({"header", "Expires"}, in.Expires);
  w.Field({"header", "X-Kov-Acl"}, in.ACL);
  w.Field({"header", "X-Kov-Grant-Full-Control"}, in.GrantFullControl);
  w.Field({"header", "X-Kov-Grant-Read"}, in.GrantRead);
  w.Field({"header", "X-Kov-Grant-Read-Acp"}, in.GrantReadAcp);
  w.Field({"header", "X-Kov-Grant-Write-Acp"}, in.GrantWriteAcp);
  w.Field({"header", "X-Kov-Website-Redirect-Location"}, in.WebsiteRedirectLocation);
  w.Field({"header", "X-Kov-Storage-Class"}, in.StorageClass);
}

// The five grant headers of an ACL, each when set.
template <class In>
void grantHeaders(ParamWalker& w, const In& in) {
  w.Field({"header", "X-Kov-Grant-Full-Control"}, in.GrantFullControl);
  w.Field({"header", "X-Kov-Grant-Read"}, in.GrantRead);
  w.Field({"header", "X-Kov-Grant-Read-Acp"}, in.GrantReadAcp);
  w.Field({"header", "X-Kov-Grant-Write"}, in.GrantWrite);
  w.Field({"header", "X-Kov-Grant-Write-Acp"}, in.GrantWriteAcp);
}

// The customer-provided key: algorithm, key and its MD5.
template <class In>
void customerKeyHeaders(ParamWalker& w, const In& in) {
  w.Field({"header", "X-Kov-Server-Side-Encryption-Customer-Algorithm"}, in.SSECAlgorithm);
  w.Field({"header", "X-Kov-Server-Side-Encryption-Customer-Key"}, in.SSECKey);
  w.Field({"header", "X-Kov-Server-Side-Encryption-Customer-Key-MD5"}, in.SSECKeyMD5);
}

// Server-side encryption and its key id.
template <class In>
void serverEncryptionHeaders(ParamWalker& w, const In& in) {
  w.Field({"header", "X-Kov-Server-Side-Encryption"}, in.ServerSideEncryption);
  w.Field({"header", "X-Kov-Server-Side-Encryption-Kms-Key-Id"}, in.ServerSideEncryptionKeyID);
}

// ---- Uploads ----

// The body stack of one upload or write: the caller's reader (never closed here) through its
// listener and limiter into the CRC-64 digest, seeded with the CRC-64 of the bytes the object
// already holds. No digest when the client does not check CRC-64; no body without content.
struct uploadBody {
  std::shared_ptr<Hash64> checker;
  std::unique_ptr<wrappedBody> body;
};
uploadBody newUploadBody(const Client& c, const base::Context& ctx, base::Reader* content,
                         int64_t length, DataTransferListener* listener, RateLimiter* limiter,
                         uint64_t preCrc = 0);

// Sends the upload as a PUT, 200 expected: with the CRC-64 trailer unless the caller gives a
// Content-MD5 or the client keeps trailers off, "Expect: 100-continue" as the length asks, and a
// body that can seek rewound before each retry (any other body is sent once). The answer's
// CRC-64 is checked against the digest; when that fails the answer is closed. The send is the
// builder's last use: its headers move into the request.
base::Result<ResponsePtr> sendUpload(const Client& c, const base::Context& ctx,
                                     requestBuilder& rb, const uploadBody& body,
                                     bool hasContentMD5, int64_t length);

// ---- Answers ----

// Closes the answer's body when the operation's scope ends.
class responseCloser {
 public:
  explicit responseCloser(Response& res) : res_(res) {}
  ~responseCloser() { res_.Close(); }
  responseCloser(const responseCloser&) = delete;
  responseCloser& operator=(const responseCloser&) = delete;

 private:
  Response& res_;
};

// The header as an unsigned decimal; 0 when absent or malformed.
uint64_t headerUint(const Response& res, const HeaderKey& name);
// "X-Kov-Hash-Crc64ecma", the CRC-64 of the object an answer reports.
extern const HeaderKey kHashCrc64ecma;

// Reads the answer's JSON document, a single record within kRecordBound, and hands it to decode,
// which reads members with the json_fields functions; failures are KovServerErrors (see
// marshalBoundedJson). Answers that carry lists are read with readListAnswer (list_answer.h).
template <class Decode>
base::Error decodeJsonAnswer(Response& res, Decode decode) {
  return marshalOutputJson(&res, [&](const nlohmann::json& doc) { return jsonDecode(doc, decode); });
}

// The callback result in the answer's body (at most kCallbackBodyLimit bytes; "" without a
// body); a failure is a KovServerError "kov: read callback result err:...".
base::Result<std::string> readCallbackResult(Response& res);

// One element of "CommonPrefixes".
ListedCommonPrefix readCommonPrefix(const nlohmann::json& entry);
// The "Owner" member of a listing entry; anything but an object leaves out alone.
void readOwner(const nlohmann::json& entry, Owner* out);

// The customer-key headers of an answer into out's SSECAlgorithm and SSECKeyMD5.
template <class Out>
void readCustomerKeyHeaders(const Response& res, Out* out) {
  static const HeaderKey kAlgorithm("X-Kov-Server-Side-Encryption-Customer-Algorithm");
  static const HeaderKey kKeyMD5("X-Kov-Server-Side-Encryption-Customer-Key-MD5");
  out->SSECAlgorithm = HeaderGet(res.Header, kAlgorithm);
  out->SSECKeyMD5 = HeaderGet(res.Header, kKeyMD5);
}

// The server-side encryption headers of an answer into out's ServerSideEncryption and
// ServerSideEncryptionKeyID.
template <class Out>
void readServerEncryptionHeaders(const Response& res, Out* out) {
  static const HeaderKey kEncryption("X-Kov-Server-Side-Encryption");
  static const HeaderKey kKmsKeyID("X-Kov-Server-Side-Encryption-Kms-Key-Id");
  out->ServerSideEncryption = HeaderGet(res.Header, kEncryption);
  out->ServerSideEncryptionKeyID = HeaderGet(res.Header, kKmsKeyID);
}

// What every upload answer carries: request info, ETag, CRC-64 and the encryption headers.
// The request info takes the answer's headers over: read res.Header before, not after.
template <class Out>
void readUploadAnswer(Response& res, Out* out) {
  static const HeaderKey kETag("ETag");
  out->ETag = HeaderGet(res.Header, kETag);
  out->HashCrc64ecma = headerUint(res, kHashCrc64ecma);
  readCustomerKeyHeaders(res, out);
  readServerEncryptionHeaders(res, out);
  out->RequestInfo = res.TakeRequestInfo();
}

}  // namespace kov
