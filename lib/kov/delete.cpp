// Single and multiple object deletion.
#include "lib/kov/delete.h"

#include "lib/base/strconv.h"
#include "lib/kov/json_fields.h"
#include "lib/kov/list_answer.h"
#include "lib/kov/op_common.h"
#include "lib/kov/validate.h"

namespace kov {
namespace {

// What both forms of the single delete answer: request info, delete marker (false when the
// header is absent or not a boolean text) and version.
// Sends the builder's request as a DELETE retried on any failing status, 204 expected.
base::Result<ResponsePtr> sendDelete(const Client& c, const base::Context& ctx,
                                     requestBuilder& rb) {
  // The request has a null body, so there is nothing to send again from the start and no retry
  // hook is given, unlike in sendMultiDelete.
  rb.WithRetry(nullptr, SharedStatusCodeClassifier());
  return rb.Request(ctx, "DELETE", nullptr, c.roundTripper(204));
}

// Reads headers only, as the expected 204 answer has no body. The trash path is not filled here;
// DeleteObjectV2 adds it.
DeleteObjectOutput deleteOutput(const Response& res) {
  DeleteObjectOutput out;
  out.RequestInfo = res.RequestInfo();
  auto marker = base::ParseBool(HeaderGet(res.Header, "X-Kov-Delete-Marker"));
  out.DeleteMarker = marker.ok() && *marker;
  out.VersionID = HeaderGet(res.Header, "X-Kov-Version-Id");
  return out;
}

}  // namespace

// Only the version travels as a parameter; Recursive is put into the query by DeleteObjectV2
// itself.
void KovParams(ParamWalker& w, const DeleteObjectV2Input& in) {
  w.Field({"query", "versionId"}, in.VersionID);
}

nlohmann::ordered_json deleteMultiObjectsJson(const std::vector<ObjectTobeDeleted>& objects,
                                              bool quiet) {
  // The ordered type keeps keys in insertion order, and starting from object() makes an empty
  // document "{}" rather than "null". One key "a" without a version, with quiet set, gives
  // {"Objects":[{"Key":"a"}],"Quiet":true}.
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  // An empty list leaves "Objects" out altogether. The V2 form rejects such input earlier, the
  // bucket form does not.
  if (!objects.empty()) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& o : objects) {
      nlohmann::ordered_json e = nlohmann::ordered_json::object();
      e["Key"] = o.Key;
      if (!o.VersionID.empty()) e["VersionId"] = o.VersionID;
      list.push_back(std::move(e));
    }
    doc["Objects"] = std::move(list);
  }
  if (quiet) doc["Quiet"] = true;
  return doc;
}

base::Result<DeleteObjectV2Output> DeleteObjectV2(const ClientV2& c, const base::Context& ctx,
                                                  const DeleteObjectV2Input& input) {
  // An error converts to true when it is set, so bad names return here before a builder exists or
  // anything is sent.
  if (base::Error e = isValidNames(input.Bucket, input.Key, c.isCustomDomain)) return e;
  requestBuilder rb = objectBuilder(c, input);
  if (input.Recursive) rb.WithQuery("recursive", "true");
  auto sent = sendDelete(c, ctx, rb);
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  // Must remain a named local: a temporary would be destroyed at once, before the headers below
  // are read.
  responseCloser closing(res);
  DeleteObjectV2Output out{deleteOutput(res)};
  out.DeleteObjectOutput.TrashPath = HeaderGet(res.Header, "X-Kov-Trash-Path");
  return out;
}

namespace {

// Sends the multi-delete body on the builder and decodes the answer.
base::Result<DeleteMultiObjectsOutput> sendMultiDelete(const Client& c, const base::Context& ctx,
                                                       requestBuilder& rb,
                                                       const DeleteMultiObjectsInput& input) {
  // The body is serialised once, and the same result supplies both the bytes sent and the
  // Content-MD5 header, so the two cannot drift apart. It stays in this local for as long as the
  // request may read it.
  auto body = marshalInputJson(deleteMultiObjectsJson(input.Objects, input.Quiet));
  if (!body.ok()) return body.err();
  base::StringReader content(body->body);
  rb.WithQuery("delete", "");
  rb.WithHeader("Content-MD5", body->contentMD5);
  // The first attempt uses up the reader, so a retry has to begin again at the start of the body.
  rb.WithRetry(OnRetryFromStart, std::make_shared<ServerErrorClassifier>());
  auto sent = rb.Request(ctx, "POST", &content, c.roundTripper(200));
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  DeleteMultiObjectsOutput out;
  out.RequestInfo = res.RequestInfo();
  // The keys of one request (at most 1000) are a list: read entry by entry.
  listAnswer shape;
  // The order here fixes the index passed to clear and entry: 0 is "Deleted", 1 is "Error".
  // Reordering the names would swap the two result lists.
  shape.arrays = {"Deleted", "Error"};
  shape.kind = "delete result";
  shape.fields = [](const nlohmann::json&) {};
  // Empties the list of one array and leaves the other as it is. Both lambdas hold out by
  // reference, so they are valid only while this function runs.
  shape.clear = [&out](size_t which) {
    if (which == 0) {
      out.Deleted.clear();
    } else {
      out.Error.clear();
    }
  };
  shape.entry = [&out](size_t which, const nlohmann::json& e) -> base::Error {
    if (which == 0) {
      DeletedV2 d;
      jsonGet(e, "Key", &d.Key);
      jsonGet(e, "VersionId", &d.VersionID);
      jsonGet(e, "DeleteMarker", &d.DeleteMarker);
      jsonGet(e, "DeleteMarkerVersionId", &d.DeleteMarkerVersionID);
      jsonGet(e, "TrashPath", &d.TrashPath);
      out.Deleted.push_back(std::move(d));
      return {};
    }
    // A key that could not be deleted ends up here as data, not as a failed call. Callers have to
    // look at out.Error even when the result is ok.
    DeleteError d;
    jsonGet(e, "Code", &d.Code);
    jsonGet(e, "Message", &d.Message);
    jsonGet(e, "Key", &d.Key);
    jsonGet(e, "VersionId", &d.VersionID);
    out.Error.push_back(std::move(d));
    return {};
  };
  // A failed read discards the entries gathered so far, although the server has already answered
  // 200 and objects may be gone.
  base::Error err = readListAnswer(&res, shape);
  if (err) return err;
  return out;
}

}  // namespace

base::Result<DeleteMultiObjectsOutput> DeleteMultiObjects(const ClientV2& c,
                                                          const base::Context& ctx,
                                                          const DeleteMultiObjectsInput& input) {
  if (base::Error e = isValidBucketName(input.Bucket, c.isCustomDomain)) return e;
  if (input.Objects.empty()) return InvlidDeleteMultiObjectsLength;
  // One invalid key stops the whole batch before anything is sent.
  for (const auto& o : input.Objects) {
    if (base::Error e = isValidKey(o.Key)) return e;
  }
  // The object key is empty because the request addresses the bucket; the keys to delete travel in
  // the body.
  requestBuilder rb = c.newBuilder(input.Bucket, "");
  // The generic input and Recursive are applied here and not in sendMultiDelete, so they take
  // effect in this form only.
  rb.SetGeneric(input.GenericInput);
  if (input.Recursive) rb.WithQuery("recursive", "true");
  return sendMultiDelete(c, ctx, rb, input);
}

base::Result<DeleteObjectOutput> DeleteObject(const Bucket& b, const base::Context& ctx,
                                              const std::string& objectKey,
                                              const std::vector<Option>& options) {
  // Only the key is checked; the bucket name comes from the handle and is used as it stands.
  if (base::Error e = isValidKey(objectKey)) return e;
  requestBuilder rb = b.client->newBuilder(b.name, objectKey, options);
  auto sent = sendDelete(*b.client, ctx, rb);
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  return deleteOutput(res);
}

base::Result<DeleteMultiObjectsOutput> DeleteMultiObjects(const Bucket& b,
                                                          const base::Context& ctx,
                                                          const DeleteMultiObjectsInput& input,
                                                          const std::vector<Option>& options) {
  for (const auto& o : input.Objects) {
    if (base::Error e = isValidKey(o.Key)) return e;
  }
  // The caller's options go into the builder before sendMultiDelete adds its query, MD5 header and
  // retry setting.
  requestBuilder rb = b.client->newBuilder(b.name, "", options);
  return sendMultiDelete(*b.client, ctx, rb, input);
}

}  // namespace kov
