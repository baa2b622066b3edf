// Synchronous fetch and fetch tasks.
#include "lib/kov/fetch.h"

#include "lib/kov/answer_error.h"
#include "lib/kov/json_fields.h"
#include "lib/kov/op_common.h"
#include "lib/kov/validate.h"

namespace kov {
namespace {

// The ACL, grant, storage-class, customer-key and metadata headers of both V2 fetch inputs.
template <class In>
void fetchHeaders(ParamWalker& w, const In& in) {
  w.Field({"header", "X-Kov-Acl"}, in.ACL);
  w.Field({"header", "X-Kov-Grant-Full-Control"}, in.GrantFullControl);
  w.Field({"header", "X-Kov-Grant-Read"}, in.GrantRead);
  w.Field({"header", "X-Kov-Grant-Read-Acp"}, in.GrantReadACP);
  w.Field({"header", "X-Kov-Grant-Write-Acp"}, in.GrantWriteACP);
  w.Field({"header", "X-Kov-Storage-Class"}, in.StorageClass);
  // Like the fields around it, this call relies on member names alone: the two inputs share no
  // base class, so the template fits a type that spells these members the same way.
  customerKeyHeaders(w, in);
  // Meta goes out as one header per entry, not as one header: the pair {"k","v"} arrives at the
  // store as X-Kov-Meta-k with the value "v".
  w.Field({"headers"}, in.Meta);
}

// The checks both V2 fetch calls share (key, then storage class, then ACL); then an empty
// ContentMD5 is taken from HexMD5, in the caller's record.
template <class In>
base::Error prepareFetchInput(In* in) {
  // The null check has to come first, as each later line reads through in.
  if (in == nullptr) return InputIsNilClientError;
  if (base::Error e = isValidKey(in->Key)) return e;
  // An empty storage class or ACL passes, so leaving either unset is valid; a set value that the
  // validator does not know ends the call before anything is sent.
  if (base::Error e = checkIfSet(in->StorageClass, isValidStorageClass)) return e;
  if (base::Error e = checkIfSet(in->ACL, isValidACL)) return e;
  // A ContentMD5 that is already set wins over HexMD5. As the copy stays in the caller's record, a
  // second call with the same record and a new HexMD5 still sends the first value unless
  // ContentMD5 is cleared in between. It runs after the checks, so a refused input is left
  // unchanged, and before fetchDocument reads ContentMD5.
  if (in->ContentMD5.empty() && !in->HexMD5.empty()) in->ContentMD5 = in->HexMD5;
  return {};
}

// The members a fetch document opens with: {"URL","IgnoreSameKey","ContentMD5"}, each left out
// when empty or false.
nlohmann::ordered_json fetchDocument(const std::string& url, bool ignoreSameKey,
                                     const std::string& contentMD5) {
  // ordered_json writes members in the order they are inserted, where plain nlohmann::json would
  // sort them by name. The order of the statements below is therefore the order in the body sent.
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  putIfSet(doc, "URL", url);
  if (ignoreSameKey) doc["IgnoreSameKey"] = true;
  putIfSet(doc, "ContentMD5", contentMD5);
  return doc;
}

// Sends the fetch document as a POST on the builder's target with its Content-MD5, rewound
// before each retry under ServerErrorClassifier, 200 expected.
base::Result<ResponsePtr> sendFetch(const Client& c, const base::Context& ctx,
                                    requestBuilder& rb, const nlohmann::ordered_json& doc) {
  // The document is turned into text once, and the text and its Content-MD5 come from that one
  // result, so each attempt sends matching bytes and header. This header covers the document
  // itself; the "ContentMD5" member inside it is the caller's own value.
  auto body = marshalInputJson(doc);
  if (!body.ok()) return body.err();
  // The reader is a local passed by pointer, so it serves only until Request returns; the retries,
  // with their rewinding, happen inside that call.
  base::StringReader content(body->body);
  rb.WithHeader("Content-MD5", body->contentMD5);
  rb.WithRetry(OnRetryFromStart, std::make_shared<ServerErrorClassifier>());
  return rb.Request(ctx, "POST", &content, c.roundTripper(200));
}

}  // namespace

// Only headers are walked here. URL, IgnoreSameKey, ContentMD5 and the callback members travel in
// the JSON document instead, so a new header belongs in fetchHeaders and a new document member in
// the calls below.
void KovParams(ParamWalker& w, const FetchObjectInputV2& in) { fetchHeaders(w, in); }
void KovParams(ParamWalker& w, const PutFetchTaskInputV2& in) { fetchHeaders(w, in); }

base::Result<FetchObjectOutputV2> FetchObjectV2(const ClientV2& c, const base::Context& ctx,
                                                FetchObjectInputV2* input) {
  // This must precede fetchDocument, which dereferences input and needs the ContentMD5 that may
  // just have been filled in.
  if (base::Error e = prepareFetchInput(input)) return e;
  nlohmann::ordered_json doc =
      fetchDocument(input->URL, input->IgnoreSameKey, input->ContentMD5);
  requestBuilder rb = objectBuilder(c, *input, "fetch");
  auto sent = sendFetch(c, ctx, rb, doc);
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  // The closer is declared after sent, so it is destroyed first, while the response it refers to
  // still exists, on each return path below.
  responseCloser closing(res);
  std::string etag;
  ::kov::Error answer;
  // Status 200 does not yet mean the fetch worked, so one pass collects both the ETag and the
  // error members. A body such as {"Code":"FetchFailed"} leaves etag empty and fills answer, and
  // the check below then turns the two into an error.
  base::Error err = decodeJsonAnswer(res, [&](const nlohmann::json& o) {
    jsonGet(o, "Etag", &etag);
    readAnswerError(o, &answer);
  });
  if (err) return err;
  if (etag.empty()) return unfinishedError(res, answer);
  FetchObjectOutputV2 out;
  out.RequestInfo = res.RequestInfo();
  out.Etag = etag;
  out.VersionID = HeaderGet(res.Header, "X-Kov-Version-Id");
  readCustomerKeyHeaders(res, &out);
  return out;
}

base::Result<PutFetchTaskOutputV2> PutFetchTaskV2(const ClientV2& c, const base::Context& ctx,
                                                  PutFetchTaskInputV2* input) {
  if (base::Error e = prepareFetchInput(input)) return e;
  nlohmann::ordered_json doc =
      fetchDocument(input->URL, input->IgnoreSameKey, input->ContentMD5);
  // The request is addressed to the bucket, so the document is the only place that names the
  // object. The key is never empty here, as prepareFetchInput has refused that.
  putIfSet(doc, "Object", input->Key);
  putIfSet(doc, "CallbackUrl", input->CallbackUrl);
  putIfSet(doc, "CallbackHost", input->CallbackHost);
  putIfSet(doc, "CallbackBodyType", input->CallbackBodyType);
  putIfSet(doc, "CallbackBody", input->CallbackBody);
  requestBuilder rb = bucketBuilder(c, *input, "fetchTask");
  auto sent = sendFetch(c, ctx, rb, doc);
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  PutFetchTaskOutputV2 out;
  out.RequestInfo = res.RequestInfo();
  // Success here rests on status 200 and a readable document; unlike in FetchObjectV2, no member
  // is required to be present.
  base::Error err = decodeJsonAnswer(
      res, [&](const nlohmann::json& o) { jsonGet(o, "TaskID", &out.TaskID); });
  if (err) return err;
  return out;
}

base::Result<FetchObjectOutput> FetchObject(const Bucket& b, const base::Context& ctx,
                                            const FetchObjectInput& input,
                                            const std::vector<Option>& options) {
  // The key is the only member checked in this form, and the const input is sent as given, with no
  // HexMD5 to fall back on.
  if (base::Error e = isValidKey(input.Key)) return e;
  requestBuilder rb = b.client->newBuilder(b.name, input.Key, options);
  rb.WithQuery("fetch", "");
  // The document is a temporary bound to a const reference; it lives until the end of this full
  // expression, so sendFetch may use it throughout.
  auto sent =
      sendFetch(*b.client, ctx, rb, fetchDocument(input.URL, input.IgnoreSameKey, input.ContentMD5));
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  FetchObjectOutput out;
  out.RequestInfo = res.RequestInfo();
  base::Error err = decodeJsonAnswer(res, [&out](const nlohmann::json& o) {
    jsonGet(o, "VersionId", &out.VersionID);
    jsonGet(o, "ETag", &out.ETag);
  });
  if (err) return err;
  out.VersionID = HeaderGet(res.Header, "X-Kov-Version-Id");
  return out;
}

base::Result<PutFetchTaskOutput> PutFetchTask(const Bucket& b, const base::Context& ctx,
                                              const PutFetchTaskInput& input,
                                              const std::vector<Option>& options) {
  if (base::Error e = isValidKey(input.Object)) return e;
  // Built by hand rather than with fetchDocument because "Object" comes second here: URL, Object,
  // IgnoreSameKey, ContentMD5. PutFetchTaskV2 puts it after ContentMD5.
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  putIfSet(doc, "URL", input.URL);
  putIfSet(doc, "Object", input.Object);
  if (input.IgnoreSameKey) doc["IgnoreSameKey"] = true;
  putIfSet(doc, "ContentMD5", input.ContentMD5);
  // The empty object name makes this a request on the bucket, although input.Object was checked
  // above.
  requestBuilder rb = b.client->newBuilder(b.name, "", options);
  rb.WithQuery("fetchTask", "");
  auto sent = sendFetch(*b.client, ctx, rb, doc);
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  PutFetchTaskOutput out;
  out.RequestInfo = res.RequestInfo();
  base::Error err = decodeJsonAnswer(
      res, [&out](const nlohmann::json& o) { jsonGet(o, "TaskId", &out.TaskID); });
  if (err) return err;
  return out;
}

base::Result<GetFetchTaskOutput> GetFetchTask(const Bucket& b, const base::Context& ctx,
                                              const GetFetchTaskInput& input,
                                              const std::vector<Option>& options) {
  requestBuilder rb = b.client->newBuilder(b.name, "", options);
  rb.WithQuery("fetchTask", "");
  rb.WithQuery("taskId", input.TaskID);
  // A plain GET without a document, so neither sendFetch nor its Content-MD5 is involved.
  auto sent = sendGet(*b.client, ctx, rb);
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  GetFetchTaskOutput out;
  out.RequestInfo = res.RequestInfo();
  // State is passed on as the store's text, without comparing it to a set of known states. If
  // decoding fails, the error alone is returned and out is dropped, RequestInfo included.
  base::Error err = decodeJsonAnswer(
      res, [&out](const nlohmann::json& o) { jsonGet(o, "State", &out.State); });
  if (err) return err;
  return out;
}

}  // namespace kov
