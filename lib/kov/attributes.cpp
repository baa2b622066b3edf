// Object attribute operations.
#include "lib/kov/attributes.h"

#include <optional>

#include "lib/kov/bucket_call.h"
#include "lib/kov/bucket_head.h"
#include "lib/kov/json_fields.h"
#include "lib/kov/meta.h"
#include "lib/kov/object.h"
#include "lib/kov/op_common.h"
#include "lib/kov/validate.h"

namespace kov {

// Sends the requests that read or change an object's attributes and turns the answers into output
// records. The KovParams overloads name the input fields that travel in the query or headers;
// values for a JSON body are written by the operation itself. An operation checks its names,
// marshals a body if it has one, builds the request with its sub-resource and passes it to send
// with the status it expects. The response stays open under a responseCloser until the output is
// filled. GetFileStatus looks up the bucket type first and may use a HEAD instead. The forms on a
// bucket handle forward to the client forms, except SetObjectMeta, which builds its own request.
void KovParams(ParamWalker& w, const PutObjectTaggingInput& in) {
  w.Field({"query", "versionId"}, in.VersionID);
}
void KovParams(ParamWalker& w, const GetObjectTaggingInput& in) {
  w.Field({"query", "versionId"}, in.VersionID);
}
void KovParams(ParamWalker& w, const DeleteObjectTaggingInput& in) {
  w.Field({"query", "versionId"}, in.VersionID);
}
// Days and the restore tier are not listed because RestoreObject writes them into the body.
void KovParams(ParamWalker& w, const RestoreObjectInput& in) {
  w.Field({"query", "versionId"}, in.VersionID);
}
// SymlinkTargetKey is left out on purpose: it has to be escaped first, so PutSymlink sets that
// header itself.
void KovParams(ParamWalker& w, const PutSymlinkInput& in) {
  w.Field({"header", "X-Kov-Symlink-Bucket"}, in.SymlinkTargetBucket);
  w.Field({"header", "X-Kov-Forbid-Overwrite"}, in.ForbidOverwrite);
  w.Field({"header", "X-Kov-Acl"}, in.ACL);
  w.Field({"header", "X-Kov-Storage-Class"}, in.StorageClass);
  w.Field({"header", "X-Kov-Tagging"}, in.Tagging);
  w.Field({"header", "Content-Type"}, in.ContentType);
  w.Field({"header", "Expires"}, in.Expires);
  w.Field({"header", "Cache-Control"}, in.CacheControl);
  // The extra true sets this field apart from the one in SetObjectMetaInput, whose disposition
  // goes out as given.
  w.Field({"header", "Content-Disposition", "", true}, in.ContentDisposition);
  w.Field({"header", "Content-Language"}, in.ContentLanguage);
  w.Field({"headers"}, in.Meta);
}
void KovParams(ParamWalker& w, const SetObjectMetaInput& in) {
  w.Field({"query", "versionId"}, in.VersionID);
  w.Field({"header", "Cache-Control"}, in.CacheControl);
  w.Field({"header", "Content-Disposition"}, in.ContentDisposition);
  w.Field({"header", "Content-Encoding"}, in.ContentEncoding);
  w.Field({"header", "Content-Language"}, in.ContentLanguage);
  w.Field({"header", "Content-Type"}, in.ContentType);
  w.Field({"header", "Expires"}, in.Expires);
  w.Field({"header", "X-Kov-Object-Expires"}, in.ObjectExpires);
  w.Field({"headers"}, in.Meta);
}
// ObjectExpires is absent here because SetObjectExpires sends it in the JSON body; listing it too
// would send it twice.
void KovParams(ParamWalker& w, const SetObjectExpiresInput& in) {
  w.Field({"query", "versionId"}, in.VersionID);
}
// The request path carries the present key, and "name" carries the key it is to get.
void KovParams(ParamWalker& w, const RenameObjectInput& in) {
  w.Field({"query", "name"}, in.NewKey);
  w.Field({"header", "X-Kov-Recursive-Mkdir"}, in.RecursiveMkdir);
}

// On a malformed escape such as "%2" the output string is left untouched, so a caller that wants
// it empty must clear it. For example, "a+b%2Fc" becomes "a b/c".
bool QueryUnescape(std::string_view s, std::string* out) {
  std::optional<std::string> r = queryUnescape(s);
  if (!r) return false;
  *out = std::move(*r);
  return true;
}

namespace {

// The shared operations take their input by pointer: a null input fails, then the bucket name
// is checked.
template <class In>
base::Error checkInput(const Client& c, const In* input) {
  // Has to come first, since the next line reads through the pointer.
  if (input == nullptr) return InputIsNilClientError;
  return isValidBucketName(input->Bucket, c.isCustomDomain);
}

// Sends one attribute request: the body (may be null) is rewound before each retry.
base::Result<ResponsePtr> send(const Client& c, const base::Context& ctx, requestBuilder& rb,
                               const std::string& method, const MarshalledInput* body,
                               int expected, std::vector<int> alsoOk = {}) {
  // A null body becomes an empty callBody, and the flag after it tells sendCall which case it has.
  // The expected status and those in alsoOk count as success. The body is only pointed to, so it
  // must stay alive in the caller until this returns.
  return sendCall(c, ctx, rb, method, body != nullptr ? jsonCallBody(*body) : callBody{},
                  body != nullptr, expected, std::move(alsoOk));
}

}  // namespace

nlohmann::ordered_json tagSetJson(const TagSet& set) {
  // Starts as null and stays so when Tags is absent. A list that is present but empty gives [],
  // which keeps the two cases apart on the wire.
  nlohmann::ordered_json tags = nullptr;
  if (set.Tags) {
    tags = nlohmann::ordered_json::array();
    for (const Tag& t : *set.Tags) {
      // ordered_json keeps members in the order they are added, so "Key" is written before
      // "Value".
      nlohmann::ordered_json e = nlohmann::ordered_json::object();
      e["Key"] = t.Key;
      e["Value"] = t.Value;
      tags.push_back(std::move(e));
    }
  }
  nlohmann::ordered_json inner = nlohmann::ordered_json::object();
  inner["Tags"] = std::move(tags);
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["TagSet"] = std::move(inner);
  return doc;
}

void readTagSet(const nlohmann::json& doc, TagSet* out) {
  const nlohmann::json* set = FindMember(doc, "TagSet");
  if (set == nullptr || set->is_null()) return;
  // Throws instead of returning an error, so a direct caller must be ready for jsonFieldError.
  // GetObjectTagging runs this inside the callback it gives to decodeJsonAnswer.
  if (!set->is_object()) throw jsonFieldError{"json: cannot unmarshal into TagSet"};
  const nlohmann::json* tags = jsonArray(*set, "Tags");
  if (tags == nullptr) return;
  // Makes the list present before any tag is read, so [] comes back as an empty list and not as
  // absent. It also drops tags that the output held before.
  out->Tags.emplace();
  for (const auto& e : *tags) {
    Tag t;
    jsonGet(e, "Key", &t.Key);
    jsonGet(e, "Value", &t.Value);
    out->Tags->push_back(std::move(t));
  }
}

base::Result<PutObjectTaggingOutput> PutObjectTagging(const Client& c, const base::Context& ctx,
                                                      const PutObjectTaggingInput* input,
                                                      const std::vector<Option>& options) {
  if (base::Error e = checkInput(c, input)) return e;
  // Marshalled before the request is built, so a body that cannot be written fails the call with
  // nothing sent. The result stays in this frame, which keeps the pointer given to send valid
  // through the retries.
  auto body = marshalInputJson(tagSetJson(input->TagSet));
  if (!body.ok()) return body.err();
  requestBuilder rb = objectBuilder(c, *input, "tagging", options);
  auto sent = send(c, ctx, rb, "PUT", &*body, 200);
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  // Closes the response when the function is left. The returned record is built before that
  // happens, so the headers can still be read in the return statement.
  responseCloser closing(res);
  return PutObjectTaggingOutput{res.RequestInfo(), HeaderGet(res.Header, "X-Kov-Version-Id")};
}

base::Result<GetObjectTaggingOutput> GetObjectTagging(const Client& c, const base::Context& ctx,
                                                      const GetObjectTaggingInput* input,
                                                      const std::vector<Option>& options) {
  if (base::Error e = checkInput(c, input)) return e;
  requestBuilder rb = objectBuilder(c, *input, "tagging", options);
  auto sent = send(c, ctx, rb, "GET", nullptr, 200);
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  GetObjectTaggingOutput out;
  out.RequestInfo = res.RequestInfo();
  // The callback writes into out by reference. If decoding fails midway, the error is returned and
  // the partly filled record is dropped.
  base::Error err = decodeJsonAnswer(
      res, [&out](const nlohmann::json& o) { readTagSet(o, &out.TagSet); });
  if (err) return err;
  // The version comes from a header, not from the JSON document that holds the tags.
  out.VersionID = HeaderGet(res.Header, "X-Kov-Version-Id");
  return out;
}

base::Result<DeleteObjectTaggingOutput> DeleteObjectTagging(
    const Client& c, const base::Context& ctx, const DeleteObjectTaggingInput* input,
    const std::vector<Option>& options) {
  if (base::Error e = checkInput(c, input)) return e;
  requestBuilder rb = objectBuilder(c, *input, "tagging", options);
  // Success here is 204, unlike the 200 of the other two tagging calls; no other status is
  // accepted.
  auto sent = send(c, ctx, rb, "DELETE", nullptr, 204);
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  return DeleteObjectTaggingOutput{res.RequestInfo(), HeaderGet(res.Header, "X-Kov-Version-Id")};
}

base::Result<RestoreObjectOutput> RestoreObject(const Client& c, const base::Context& ctx,
                                                const RestoreObjectInput* input,
                                                const std::vector<Option>& options) {
  if (base::Error e = checkInput(c, input)) return e;
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  // Written even when it is 0, while the job parameters appear only when set: {"Days":3} or
  // {"Days":3,"RestoreJobParameters":{"Tier":"..."}}.
  doc["Days"] = input->Days;
  if (input->RestoreJobParameters) {
    nlohmann::ordered_json p = nlohmann::ordered_json::object();
    p["Tier"] = input->RestoreJobParameters->Tier;
    doc["RestoreJobParameters"] = std::move(p);
  }
  auto body = marshalInputJson(doc);
  if (!body.ok()) return body.err();
  // RestoreObjectInput has no GenericInput, so the builder is set up step by step: the
  // sub-resource, then the versionId from KovParams.
  requestBuilder rb = c.newBuilder(input->Bucket, input->Key, options);
  rb.WithQuery("restore", "");
  rb.WithParams(*input);
  // Both 200 and 202 are success, and the caller can tell them apart only by the status in
  // RequestInfo.
  auto sent = send(c, ctx, rb, "POST", &*body, 200, {202});
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  return RestoreObjectOutput{res.RequestInfo()};
}

base::Result<PutSymlinkOutput> PutSymlink(const Client& c, const base::Context& ctx,
                                          const PutSymlinkInput* input,
                                          const std::vector<Option>& options) {
  if (base::Error e = checkInput(c, input)) return e;
  requestBuilder rb = objectBuilder(c, *input, "symlink", options);
  // Escaping lets keys with blanks or other special bytes travel in a header: "a b" is sent as
  // "a+b". GetSymlink undoes it, so the two must keep using matching forms.
  rb.WithHeader("X-Kov-Symlink-Target", QueryEscape(input->SymlinkTargetKey));
  auto sent = send(c, ctx, rb, "PUT", nullptr, 200);
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  return PutSymlinkOutput{res.RequestInfo(), HeaderGet(res.Header, "X-Kov-Version-Id")};
}

base::Result<GetSymlinkOutput> GetSymlink(const Client& c, const base::Context& ctx,
                                          const GetSymlinkInput* input,
                                          const std::vector<Option>& options) {
  if (base::Error e = checkInput(c, input)) return e;
  // No WithParams call follows, which is why the input's VersionID never reaches the request.
  requestBuilder rb = c.newBuilder(input->Bucket, input->Key, options);
  rb.SetGeneric(input->GenericInput);
  rb.WithQuery("symlink", "");
  auto sent = send(c, ctx, rb, "GET", nullptr, 200);
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  GetSymlinkOutput out;
  out.RequestInfo = res.RequestInfo();
  out.VersionID = HeaderGet(res.Header, "X-Kov-Version-Id");
  // A target that cannot be unescaped does not fail the call; the key is emptied so that no
  // half-decoded name is returned. The other fields are still filled.
  if (!QueryUnescape(HeaderGet(res.Header, "X-Kov-Symlink-Target"), &out.SymlinkTargetKey)) {
    out.SymlinkTargetKey.clear();
  }
  out.SymlinkTargetBucket = HeaderGet(res.Header, "X-Kov-Symlink-Bucket");
  out.LastModified = parseHttpDate(HeaderGet(res.Header, "Last-Modified"));
  return out;
}

base::Result<SetObjectMetaOutput> SetObjectMeta(const ClientV2& c, const base::Context& ctx,
                                                const SetObjectMetaInput& input) {
  // Checks the bucket and the key together. The input is a reference, so there is no null case as
  // in the shared operations.
  if (base::Error e = isValidNames(input.Bucket, input.Key, c.isCustomDomain)) return e;
  requestBuilder rb = objectBuilder(c, input, "metadata");
  // Sent without a body: the new metadata travels in the headers named by KovParams.
  auto sent = send(c, ctx, rb, "POST", nullptr, 200);
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  return SetObjectMetaOutput{res.RequestInfo()};
}

base::Result<SetObjectExpiresOutput> SetObjectExpires(const ClientV2& c,
                                                      const base::Context& ctx,
                                                      const SetObjectExpiresInput& input) {
  if (base::Error e = isValidNames(input.Bucket, input.Key, c.isCustomDomain)) return e;
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  // Written unconditionally, so a value left at its default goes out as 0.
  doc["ObjectExpires"] = input.ObjectExpires;
  auto body = marshalInputJson(doc);
  if (!body.ok()) return body.err();
  requestBuilder rb = objectBuilder(c, input, "objectExpires");
  auto sent = send(c, ctx, rb, "POST", &*body, 200);
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  return SetObjectExpiresOutput{res.RequestInfo()};
}

base::Result<GetFileStatusOutput> GetFileStatus(const ClientV2& c, const base::Context& ctx,
                                                const GetFileStatusInput& input) {
  if (base::Error e = isValidBucketName(input.Bucket, c.isCustomDomain)) return e;
  // May cost a request of its own when the type is not in the client's cache. If the lookup fails
  // the call ends, because the type decides which request to send.
  auto type = getBucketType(c, ctx, input.Bucket);
  if (!type.ok()) return type.err();
  GetFileStatusOutput out;
  if (*type == BucketTypeHNS) {
    HeadObjectV2Input head;
    head.Bucket = input.Bucket;
    head.Key = input.Key;
    auto h = HeadObjectV2(c, ctx, head);
    if (!h.ok()) return h.err();
    out.RequestInfo = h->RequestInfo;
    // A HEAD answer has no body to name the object, so the key is copied from the input.
    out.Key = input.Key;
    out.Size = h->ObjectMetaV2.ContentLength;
    out.LastModified = h->ObjectMetaV2.LastModified;
    out.Etag = h->ObjectMetaV2.ETag;
    // Taken from the raw response headers, while the fields around it come from the parsed
    // metadata.
    out.Crc32 = HeaderGet(h->RequestInfo.Header, "X-Kov-Hash-Crc32c");
    // The CRC-64 is a number in the metadata but text in this record, so it is written in decimal.
    out.Crc64 = std::to_string(h->ObjectMetaV2.HashCrc64ecma);
    return out;
  }
  requestBuilder rb = c.newBuilder(input.Bucket, input.Key);
  rb.SetGeneric(input.GenericInput);
  rb.WithQuery("stat", "");
  auto sent = send(c, ctx, rb, "GET", nullptr, 200);
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  out.RequestInfo = res.RequestInfo();
  // On this road the values come from the JSON body, including both checksums, which are read as
  // text. The HEAD road above must fill the same fields, so a new field has to be added in both
  // places.
  base::Error err = decodeJsonAnswer(res, [&out](const nlohmann::json& o) {
    jsonGet(o, "Key", &out.Key);
    jsonGet(o, "Size", &out.Size);
    jsonGetTime(o, "LastModified", &out.LastModified);
    jsonGet(o, "Crc32", &out.Crc32);
    jsonGet(o, "Crc64", &out.Crc64);
    jsonGet(o, "Etag", &out.Etag);
  });
  if (err) return err;
  return out;
}

base::Result<RenameObjectOutput> RenameObject(const ClientV2& c, const base::Context& ctx,
                                              const RenameObjectInput* input) {
  if (base::Error e = checkInput(c, input)) return e;
  requestBuilder rb = objectBuilder(c, *input, "rename");
  // Nothing but 204 counts as success. The new key and the mkdir flag are already in the query and
  // headers, so there is no body.
  auto sent = send(c, ctx, rb, "PUT", nullptr, 204);
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  return RenameObjectOutput{res.RequestInfo()};
}

base::Result<PutObjectTaggingOutput> PutObjectTagging(const Bucket& b, const base::Context& ctx,
                                                      const PutObjectTaggingInput* input,
                                                      const std::vector<Option>& options) {
  // The handle lends only its client. The request goes to the bucket named in the input, even if
  // the handle has another name, and an empty name is not filled in.
  return PutObjectTagging(*b.baseClient->client, ctx, input, options);
}

base::Result<GetObjectTaggingOutput> GetObjectTagging(const Bucket& b, const base::Context& ctx,
                                                      const GetObjectTaggingInput* input,
                                                      const std::vector<Option>& options) {
  return GetObjectTagging(*b.baseClient->client, ctx, input, options);
}

base::Result<DeleteObjectTaggingOutput> DeleteObjectTagging(
    const Bucket& b, const base::Context& ctx, const DeleteObjectTaggingInput* input,
    const std::vector<Option>& options) {
  return DeleteObjectTagging(*b.baseClient->client, ctx, input, options);
}

base::Result<RestoreObjectOutput> RestoreObject(const Bucket& b, const base::Context& ctx,
                                                const RestoreObjectInput* input,
                                                const std::vector<Option>& options) {
  // As with tagging, the bucket comes from the input and not from the handle.
  return RestoreObject(*b.baseClient->client, ctx, input, options);
}

base::Result<PutSymlinkOutput> PutSymlink(const Bucket& b, const base::Context& ctx,
                                          PutSymlinkInput* input,
                                          const std::vector<Option>& options) {
  // Null is left for the shared operation to report. The name is stored in the caller's record and
  // stays there: a record first used with handle "a" and then with handle "b" still goes to "a".
  // Two threads must not share one record while its Bucket is empty.
  if (input != nullptr && input->Bucket.empty()) input->Bucket = b.name;
  return PutSymlink(*b.baseClient->client, ctx, input, options);
}

base::Result<GetSymlinkOutput> GetSymlink(const Bucket& b, const base::Context& ctx,
                                          GetSymlinkInput* input,
                                          const std::vector<Option>& options) {
  // Fills the caller's record in the same lasting way as PutSymlink, which is why the input is not
  // const.
  if (input != nullptr && input->Bucket.empty()) input->Bucket = b.name;
  return GetSymlink(*b.baseClient->client, ctx, input, options);
}

base::Result<SetObjectMetaOutput> SetObjectMeta(const Bucket& b, const base::Context& ctx,
                                                const std::string& objectKey,
                                                const std::vector<Option>& options) {
  // Only the key is checked here; the bucket name is taken from the handle as it is.
  if (base::Error e = isValidKey(objectKey)) return e;
  // With no input record there are no KovParams to apply. Whatever metadata is to be set must come
  // in through the options, and without them the request carries only the "metadata" sub-resource
  // and the builder's defaults.
  requestBuilder rb = b.client->newBuilder(b.name, objectKey, options);
  rb.WithQuery("metadata", "");
  auto sent = send(*b.client, ctx, rb, "POST", nullptr, 200);
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  return SetObjectMetaOutput{res.RequestInfo()};
}

}  // namespace kov
