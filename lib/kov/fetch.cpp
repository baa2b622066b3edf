// Synchronous fetch and fetch tasks.
#include "lib/kov/fetch.h"

#include "lib/kov/answer_error.h"
#include "lib/kov/json_fields.h"
#include "lib/kov/validate.h"

namespace kov {
namespace {

template <class In>
void fetchHeaders(ParamWalker& w, const In& in) {
  w.Field({"header", "X-Kov-Acl"}, in.ACL);
  w.Field({"header", "X-Kov-Grant-Full-Control"}, in.GrantFullControl);
  w.Field({"header", "X-Kov-Grant-Read"}, in.GrantRead);
  w.Field({"header", "X-Kov-Grant-Read-Acp"}, in.GrantReadACP);
  w.Field({"header", "X-Kov-Grant-Write-Acp"}, in.GrantWriteACP);
  w.Field({"header", "X-Kov-Storage-Class"}, in.StorageClass);
  w.Field({"header", "X-Kov-Server-Side-Encryption-Customer-Algorithm"}, in.SSECAlgorithm);
  w.Field({"header", "X-Kov-Server-Side-Encryption-Customer-Key"}, in.SSECKey);
  w.Field({"header", "X-Kov-Server-Side-Encryption-Customer-Key-MD5"}, in.SSECKeyMD5);
  w.Field({"headers"}, in.Meta);
}

// The checks both fetch calls share: key, then storage class, then ACL.
template <class In>
base::Error checkFetchInput(const In& in) {
  if (base::Error e = isValidKey(in.Key)) return e;
  if (!in.StorageClass.empty()) {
    if (base::Error e = isValidStorageClass(in.StorageClass)) return e;
  }
  if (!in.ACL.empty()) {
    if (base::Error e = isValidACL(in.ACL)) return e;
  }
  return {};
}

void putIfSet(nlohmann::ordered_json& doc, const char* key, const std::string& v) {
  if (!v.empty()) doc[key] = v;
}

}  // namespace

void KovParams(ParamWalker& w, const FetchObjectInputV2& in) { fetchHeaders(w, in); }
void KovParams(ParamWalker& w, const PutFetchTaskInputV2& in) { fetchHeaders(w, in); }

base::Result<FetchObjectOutputV2> FetchObjectV2(const ClientV2& c, const base::Context& ctx,
                                                FetchObjectInputV2* input) {
  if (input == nullptr) return InputIsNilClientError;
  if (base::Error e = checkFetchInput(*input)) return e;
  if (input->ContentMD5.empty() && !input->HexMD5.empty()) input->ContentMD5 = input->HexMD5;
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  putIfSet(doc, "URL", input->URL);
  if (input->IgnoreSameKey) doc["IgnoreSameKey"] = true;
  putIfSet(doc, "ContentMD5", input->ContentMD5);
  auto body = marshalInputJson(doc);
  if (!body.ok()) return body.err();
  base::StringReader content(body->body);

  requestBuilder rb = c.newBuilder(input->Bucket, input->Key);
  rb.SetGeneric(input->GenericInput);
  rb.WithQuery("fetch", "");
  rb.WithHeader("Content-MD5", body->contentMD5);
  rb.WithParams(*input);
  rb.WithRetry(OnRetryFromStart, std::make_shared<ServerErrorClassifier>());
  auto sent = rb.Request(ctx, "POST", &content, c.roundTripper(200));
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  std::string etag;
  ::kov::Error answer;
  base::Error err = marshalOutputJson(&res, [&](const nlohmann::json& d) {
    return jsonDecode(d, [&](const nlohmann::json& o) {
      jsonGet(o, "Etag", &etag);
      readAnswerError(o, &answer);
    });
  });
  res.Close();
  if (err) return err;
  if (etag.empty()) return unfinishedError(res, answer);
  FetchObjectOutputV2 out;
  out.RequestInfo = res.RequestInfo();
  out.Etag = etag;
  out.VersionID = HeaderGet(res.Header, "X-Kov-Version-Id");
  out.SSECAlgorithm = HeaderGet(res.Header, "X-Kov-Server-Side-Encryption-Customer-Algorithm");
  out.SSECKeyMD5 = HeaderGet(res.Header, "X-Kov-Server-Side-Encryption-Customer-Key-MD5");
  return out;
}

base::Result<PutFetchTaskOutputV2> PutFetchTaskV2(const ClientV2& c, const base::Context& ctx,
                                                  PutFetchTaskInputV2* input) {
  if (input == nullptr) return InputIsNilClientError;
  if (base::Error e = checkFetchInput(*input)) return e;
  if (input->ContentMD5.empty() && !input->HexMD5.empty()) input->ContentMD5 = input->HexMD5;
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  putIfSet(doc, "URL", input->URL);
  if (input->IgnoreSameKey) doc["IgnoreSameKey"] = true;
  putIfSet(doc, "ContentMD5", input->ContentMD5);
  putIfSet(doc, "Object", input->Key);
  putIfSet(doc, "CallbackUrl", input->CallbackUrl);
  putIfSet(doc, "CallbackHost", input->CallbackHost);
  putIfSet(doc, "CallbackBodyType", input->CallbackBodyType);
  putIfSet(doc, "CallbackBody", input->CallbackBody);
  auto body = marshalInputJson(doc);
  if (!body.ok()) return body.err();
  base::StringReader content(body->body);

  requestBuilder rb = c.newBuilder(input->Bucket, "");
  rb.SetGeneric(input->GenericInput);
  rb.WithQuery("fetchTask", "");
  rb.WithHeader("Content-MD5", body->contentMD5);
  rb.WithParams(*input);
  rb.WithRetry(OnRetryFromStart, std::make_shared<ServerErrorClassifier>());
  auto sent = rb.Request(ctx, "POST", &content, c.roundTripper(200));
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  PutFetchTaskOutputV2 out;
  out.RequestInfo = res.RequestInfo();
  base::Error err = marshalOutputJson(&res, [&](const nlohmann::json& d) {
    return jsonDecode(d, [&](const nlohmann::json& o) { jsonGet(o, "TaskID", &out.TaskID); });
  });
  res.Close();
  if (err) return err;
  return out;
}

namespace {

// Sends a fetch document on the bucket handle with the rewind hook and ServerErrorClassifier.
base::Result<ResponsePtr> sendOlderFetch(const Bucket& b, const base::Context& ctx,
                                         const std::string& key, const char* subresource,
                                         const nlohmann::ordered_json& doc,
                                         const std::vector<Option>& options) {
  auto body = marshalInputJson(doc);
  if (!body.ok()) return body.err();
  base::StringReader content(body->body);
  requestBuilder rb = b.client->newBuilder(b.name, key, options);
  rb.WithQuery(subresource, "");
  rb.WithHeader("Content-MD5", body->contentMD5);
  rb.WithRetry(OnRetryFromStart, std::make_shared<ServerErrorClassifier>());
  return rb.Request(ctx, "POST", &content, b.client->roundTripper(200));
}

}  // namespace

base::Result<FetchObjectOutput> FetchObject(const Bucket& b, const base::Context& ctx,
                                            const FetchObjectInput& input,
                                            const std::vector<Option>& options) {
  if (base::Error e = isValidKey(input.Key)) return e;
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  putIfSet(doc, "URL", input.URL);
  if (input.IgnoreSameKey) doc["IgnoreSameKey"] = true;
  putIfSet(doc, "ContentMD5", input.ContentMD5);
  auto sent = sendOlderFetch(b, ctx, input.Key, "fetch", doc, options);
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  FetchObjectOutput out;
  out.RequestInfo = res.RequestInfo();
  base::Error err = marshalOutputJson(&res, [&out](const nlohmann::json& d) {
    return jsonDecode(d, [&out](const nlohmann::json& o) {
      jsonGet(o, "VersionId", &out.VersionID);
      jsonGet(o, "ETag", &out.ETag);
    });
  });
  res.Close();
  if (err) return err;
  out.VersionID = HeaderGet(res.Header, "X-Kov-Version-Id");
  return out;
}

base::Result<PutFetchTaskOutput> PutFetchTask(const Bucket& b, const base::Context& ctx,
                                              const PutFetchTaskInput& input,
                                              const std::vector<Option>& options) {
  if (base::Error e = isValidKey(input.Object)) return e;
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  putIfSet(doc, "URL", input.URL);
  putIfSet(doc, "Object", input.Object);
  if (input.IgnoreSameKey) doc["IgnoreSameKey"] = true;
  putIfSet(doc, "ContentMD5", input.ContentMD5);
  auto sent = sendOlderFetch(b, ctx, "", "fetchTask", doc, options);
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  PutFetchTaskOutput out;
  out.RequestInfo = res.RequestInfo();
  base::Error err = marshalOutputJson(&res, [&out](const nlohmann::json& d) {
    return jsonDecode(d, [&out](const nlohmann::json& o) { jsonGet(o, "TaskId", &out.TaskID); });
  });
  res.Close();
  if (err) return err;
  return out;
}

base::Result<GetFetchTaskOutput> GetFetchTask(const Bucket& b, const base::Context& ctx,
                                              const GetFetchTaskInput& input,
                                              const std::vector<Option>& options) {
  requestBuilder rb = b.client->newBuilder(b.name, "", options);
  rb.WithQuery("fetchTask", "");
  rb.WithQuery("taskId", input.TaskID);
  rb.WithRetry(nullptr, std::make_shared<StatusCodeClassifier>());
  auto sent = rb.Request(ctx, "GET", nullptr, b.client->roundTripper(200));
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  GetFetchTaskOutput out;
  out.RequestInfo = res.RequestInfo();
  base::Error err = marshalOutputJson(&res, [&out](const nlohmann::json& d) {
    return jsonDecode(d, [&out](const nlohmann::json& o) { jsonGet(o, "State", &out.State); });
  });
  res.Close();
  if (err) return err;
  return out;
}

}  // namespace kov
