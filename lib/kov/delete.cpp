// Single and multiple object deletion.
#include "lib/kov/delete.h"

#include "lib/base/strconv.h"
#include "lib/kov/json_fields.h"
#include "lib/kov/validate.h"

namespace kov {
namespace {

// The header read as a boolean; false when absent or not a boolean text.
bool parseBoolHeader(const std::string& v) {
  auto b = base::ParseBool(v);
  return b.ok() && *b;
}

}  // namespace

void KovParams(ParamWalker& w, const DeleteObjectV2Input& in) {
  w.Field({"query", "versionId"}, in.VersionID);
}

nlohmann::ordered_json deleteMultiObjectsJson(const std::vector<ObjectTobeDeleted>& objects,
                                              bool quiet) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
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
  if (base::Error e = isValidNames(input.Bucket, input.Key, c.isCustomDomain)) return e;
  requestBuilder rb = c.newBuilder(input.Bucket, input.Key);
  rb.SetGeneric(input.GenericInput);
  rb.WithParams(input);
  rb.WithRetry(nullptr, std::make_shared<StatusCodeClassifier>());
  if (input.Recursive) rb.WithQuery("recursive", "true");
  auto sent = rb.Request(ctx, "DELETE", nullptr, c.roundTripper(204));
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  DeleteObjectV2Output out;
  out.DeleteObjectOutput.RequestInfo = res.RequestInfo();
  out.DeleteObjectOutput.DeleteMarker =
      parseBoolHeader(HeaderGet(res.Header, "X-Kov-Delete-Marker"));
  out.DeleteObjectOutput.VersionID = HeaderGet(res.Header, "X-Kov-Version-Id");
  out.DeleteObjectOutput.TrashPath = HeaderGet(res.Header, "X-Kov-Trash-Path");
  res.Close();
  return out;
}

namespace {

// Sends the multi-delete body on the builder and decodes the answer.
base::Result<DeleteMultiObjectsOutput> sendMultiDelete(const Client& c, const base::Context& ctx,
                                                       requestBuilder& rb,
                                                       const DeleteMultiObjectsInput& input) {
  auto body = marshalInputJson(deleteMultiObjectsJson(input.Objects, input.Quiet));
  if (!body.ok()) return body.err();
  base::StringReader content(body->body);
  rb.WithQuery("delete", "");
  rb.WithHeader("Content-MD5", body->contentMD5);
  rb.WithRetry(OnRetryFromStart, std::make_shared<ServerErrorClassifier>());
  auto sent = rb.Request(ctx, "POST", &content, c.roundTripper(200));
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  DeleteMultiObjectsOutput out;
  out.RequestInfo = res.RequestInfo();
  base::Error err = marshalOutputJson(&res, [&out](const nlohmann::json& doc) {
    return jsonDecode(doc, [&out](const nlohmann::json& o) {
      if (const nlohmann::json* a = jsonArray(o, "Deleted")) {
        for (const auto& e : *a) {
          DeletedV2 d;
          jsonGet(e, "Key", &d.Key);
          jsonGet(e, "VersionId", &d.VersionID);
          jsonGet(e, "DeleteMarker", &d.DeleteMarker);
          jsonGet(e, "DeleteMarkerVersionId", &d.DeleteMarkerVersionID);
          jsonGet(e, "TrashPath", &d.TrashPath);
          out.Deleted.push_back(std::move(d));
        }
      }
      if (const nlohmann::json* a = jsonArray(o, "Error")) {
        for (const auto& e : *a) {
          DeleteError d;
          jsonGet(e, "Code", &d.Code);
          jsonGet(e, "Message", &d.Message);
          jsonGet(e, "Key", &d.Key);
          jsonGet(e, "VersionId", &d.VersionID);
          out.Error.push_back(std::move(d));
        }
      }
    });
  });
  res.Close();
  if (err) return err;
  return out;
}

}  // namespace

base::Result<DeleteMultiObjectsOutput> DeleteMultiObjects(const ClientV2& c,
                                                          const base::Context& ctx,
                                                          const DeleteMultiObjectsInput& input) {
  if (base::Error e = isValidBucketName(input.Bucket, c.isCustomDomain)) return e;
  if (input.Objects.empty()) return InvlidDeleteMultiObjectsLength;
  for (const auto& o : input.Objects) {
    if (base::Error e = isValidKey(o.Key)) return e;
  }
  requestBuilder rb = c.newBuilder(input.Bucket, "");
  rb.SetGeneric(input.GenericInput);
  if (input.Recursive) rb.WithQuery("recursive", "true");
  return sendMultiDelete(c, ctx, rb, input);
}

base::Result<DeleteObjectOutput> DeleteObject(const Bucket& b, const base::Context& ctx,
                                              const std::string& objectKey,
                                              const std::vector<Option>& options) {
  if (base::Error e = isValidKey(objectKey)) return e;
  requestBuilder rb = b.client->newBuilder(b.name, objectKey, options);
  rb.WithRetry(nullptr, std::make_shared<StatusCodeClassifier>());
  auto sent = rb.Request(ctx, "DELETE", nullptr, b.client->roundTripper(204));
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  DeleteObjectOutput out;
  out.RequestInfo = res.RequestInfo();
  out.DeleteMarker = parseBoolHeader(HeaderGet(res.Header, "X-Kov-Delete-Marker"));
  out.VersionID = HeaderGet(res.Header, "X-Kov-Version-Id");
  res.Close();
  return out;
}

base::Result<DeleteMultiObjectsOutput> DeleteMultiObjects(const Bucket& b,
                                                          const base::Context& ctx,
                                                          const DeleteMultiObjectsInput& input,
                                                          const std::vector<Option>& options) {
  for (const auto& o : input.Objects) {
    if (base::Error e = isValidKey(o.Key)) return e;
  }
  requestBuilder rb = b.client->newBuilder(b.name, "", options);
  return sendMultiDelete(*b.client, ctx, rb, input);
}

}  // namespace kov
