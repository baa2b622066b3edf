/*
 * Builds the multipart upload requests of a bucket, sends them and copies the answers into output
 * records. Calls that name an object check the key first, then fill a request builder, choose a
 * retry policy and turn a failed send into an early return. The two listings share getList, which
 * takes a function that binds a list shape to the output being filled. An upload runs from create,
 * whose UploadID the later calls need, through the part uploads to complete or abort. No state is
 * kept here between calls, so the caller carries the upload ID and the part results.
 */
#include "lib/kov/bucket_multipart.h"

#include <memory>

#include "lib/kov/json_fields.h"
#include "lib/kov/list_answer.h"
#include "lib/kov/op_common.h"
#include "lib/kov/retry.h"
#include "lib/kov/validate.h"

namespace kov {
namespace {

// The customer-key headers of an answer into an older output's SSECustomer fields.
template <class Out>
void readOlderCustomerKey(const Response& res, Out* out) {
  // Both values come from response headers, not from the JSON body, so this works for a part
  // upload too, where no body is decoded. Out can be any type with these two string members.
  out->SSECustomerAlgorithm =
      HeaderGet(res.Header, "X-Kov-Server-Side-Encryption-Customer-Algorithm");
  out->SSECustomerKeyMD5 = HeaderGet(res.Header, "X-Kov-Server-Side-Encryption-Customer-Key-MD5");
}

// Sends a GET retried on failing statuses and reads the JSON list answer through the shape that
// shapeOf(&out) gives.
template <class Out, class Shape>
base::Result<Out> getList(const Bucket& b, const base::Context& ctx, requestBuilder& rb,
                          Shape shapeOf) {
  auto sent = sendGet(*b.client, ctx, rb);
  if (!sent.ok()) return sent.err();
  // res refers to the response owned by sent, so sent has to stay alive as long as res is used.
  // The closer is declared after sent and is therefore destroyed before it, on the error return as
  // well as on success.
  Response& res = **sent;
  responseCloser closing(res);
  Out out;
  out.RequestInfo = res.RequestInfo();
  // The shape holds callbacks that write through &out, so out must stay in place until the reading
  // ends. On an error the partly filled out is dropped and the caller gets only the error.
  if (base::Error e = readListAnswer(&res, shapeOf(&out))) return e;
  return out;
}

}  // namespace

base::Result<CreateMultipartUploadOutput> CreateMultipartUpload(
    const Bucket& b, const base::Context& ctx, const std::string& objectKey,
    const std::vector<Option>& options) {
  if (base::Error e = isValidKey(objectKey)) return e;
  requestBuilder rb = b.client->newBuilder(b.name, objectKey, options);
  rb.WithQuery("uploads", "");
  // There is no hook to run before a retry, because this request has no body that would need to be
  // rewound.
  rb.WithRetry(nullptr, std::make_shared<ServerErrorClassifier>());
  auto sent = rb.Request(ctx, "POST", nullptr, b.client->roundTripper(200));
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  CreateMultipartUploadOutput out;
  // The lambda writes straight into out by reference, which works because it runs during this
  // call. The JSON key is "UploadId" while the member is UploadID, so the spelling of the key has
  // to be kept.
  if (base::Error e = decodeJsonAnswer(res, [&](const nlohmann::json& doc) {
        jsonGet(doc, "Bucket", &out.Bucket);
        jsonGet(doc, "Key", &out.Key);
        jsonGet(doc, "UploadId", &out.UploadID);
      })) {
    return e;
  }
  out.RequestInfo = res.RequestInfo();
  readOlderCustomerKey(res, &out);
  return out;
}

base::Result<UploadPartOutput> UploadPart(const Bucket& b, const base::Context& ctx,
                                          const UploadPartInput& input,
                                          const std::vector<Option>& options) {
  if (base::Error e = isValidKey(input.Key)) return e;
  // The retry policy depends on the body. With a reader, retryForBody supplies hook and classifier
  // together; a null Content has no reader to pass on and gets no hook and the no-retry
  // classifier.
  BodyRetry br = input.Content != nullptr ? retryForBody(input.Content)
                                          : BodyRetry{nullptr, SharedNoRetryClassifier()};
  requestBuilder rb = b.client->newBuilder(b.name, input.Key, options);
  rb.WithQuery("uploadId", input.UploadID);
  rb.WithQuery("partNumber", std::to_string(input.PartNumber));
  rb.WithRetry(std::move(br.hook), std::move(br.cls));
  auto sent = rb.Request(ctx, "PUT", input.Content, b.client->roundTripper(200));
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  UploadPartOutput out;
  // The number is taken from the input, while the ETag comes from the answer. Together they make
  // the output usable for completion: part 3 answered with ETag "x" gives the pair {3, "x"} from
  // uploadedPart().
  out.PartNumber = input.PartNumber;
  out.ETag = HeaderGet(res.Header, "ETag");
  readOlderCustomerKey(res, &out);
  out.RequestInfo = res.RequestInfo();
  return out;
}

base::Result<CompleteMultipartUploadOutput> CompleteMultipartUpload(
    const Bucket& b, const base::Context& ctx, const CompleteMultipartUploadInput& input,
    const std::vector<Option>& options) {
  if (base::Error e = isValidKey(input.Key)) return e;
  std::vector<std::pair<int, std::string>> parts;
  parts.reserve(input.UploadedParts.size());
  for (const auto& p : input.UploadedParts) parts.push_back(p.uploadedPart());
  const std::string doc = partsToCompleteJson(std::move(parts));
  // doc is a named local declared before the reader, so the text outlives the reader and any
  // resend. Passing a temporary string here could leave the reader without its data.
  base::StringReader body(doc);
  requestBuilder rb = b.client->newBuilder(b.name, input.Key, options);
  rb.WithQuery("uploadId", input.UploadID);
  // Unlike create and abort, this POST has a body, so a hook is needed that puts the reader back
  // to the start before a resend. Without it a retry could send only what the first attempt left
  // unread.
  rb.WithRetry(OnRetryFromStart, std::make_shared<ServerErrorClassifier>());
  auto sent = rb.Request(ctx, "POST", &body, b.client->roundTripper(200));
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  CompleteMultipartUploadOutput out;
  out.RequestInfo = res.RequestInfo();
  // The header is stored first, and the "VersionId" of the body is later read into the same
  // member. Where the body gives a value, it replaces the one from the header.
  out.VersionID = HeaderGet(res.Header, "X-Kov-Version-Id");
  // The answer may echo every completed part (10000 of them, over a megabyte): it is read as a
  // list, each part checked and dropped, since this output keeps none of them.
  listAnswer shape;
  shape.arrays = {"CompletedParts"};
  shape.kind = "part list";
  shape.fields = [&](const nlohmann::json& d) {
    jsonGet(d, "VersionId", &out.VersionID);
    jsonGet(d, "Bucket", &out.Bucket);
    jsonGet(d, "Key", &out.Key);
    jsonGet(d, "ETag", &out.ETag);
    jsonGet(d, "Location", &out.Location);
    jsonGet(d, "ServerSideEncryption", &out.ServerSideEncryption);
    jsonGet(d, "ServerSideEncryptionKeyID", &out.ServerSideEncryptionKeyID);
  };
  // Nothing is collected from the list, so there is nothing to clear.
  shape.clear = [](size_t) {};
  // An empty error means success, so reading goes on to the next part.
  shape.entry = [](size_t, const nlohmann::json&) -> base::Error { return {}; };
  if (base::Error e = readListAnswer(&res, shape)) return e;
  return out;
}

base::Result<AbortMultipartUploadOutput> AbortMultipartUpload(
    const Bucket& b, const base::Context& ctx, const AbortMultipartUploadInput& input,
    const std::vector<Option>& options) {
  if (base::Error e = isValidKey(input.Key)) return e;
  requestBuilder rb = b.client->newBuilder(b.name, input.Key, options);
  rb.WithQuery("uploadId", input.UploadID);
  rb.WithRetry(nullptr, std::make_shared<ServerErrorClassifier>());
  // A successful abort is expected to answer 204 No Content, unlike the 200 of the other calls
  // that name a status here. The output is accordingly made from the request info alone, with no
  // body decoded.
  auto sent = rb.Request(ctx, "DELETE", nullptr, b.client->roundTripper(204));
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  return AbortMultipartUploadOutput{res.RequestInfo()};
}

base::Result<ListUploadedPartsOutput> ListUploadedParts(const Bucket& b,
                                                        const base::Context& ctx,
                                                        const ListUploadedPartsInput& input,
                                                        const std::vector<Option>& options) {
  if (base::Error e = isValidKey(input.Key)) return e;
  requestBuilder rb = b.client->newBuilder(b.name, input.Key, options);
  rb.WithQuery("uploadId", input.UploadID);
  // The number is sent as given: an input left at its defaults sends "0" for both max-parts and
  // part-number-marker, and no default page size is filled in here.
  rb.WithQuery("max-parts", std::to_string(input.MaxParts));
  rb.WithQuery("part-number-marker", std::to_string(input.PartNumberMarker));
  return getList<ListUploadedPartsOutput>(b, ctx, rb, [](ListUploadedPartsOutput* out) {
    listAnswer shape;
    shape.arrays = {"Parts"};
    shape.kind = "part list";
    // The callbacks capture the pointer out by value because the shape is returned and outlives
    // this lambda's parameter. Capturing by reference would leave them with a dangling reference.
    // CompleteMultipartUpload can use [&] since its shape never leaves the function.
    shape.fields = [out](const nlohmann::json& d) {
      jsonGet(d, "Bucket", &out->Bucket);
      jsonGet(d, "Key", &out->Key);
      jsonGet(d, "UploadId", &out->UploadID);
      jsonGet(d, "PartNumberMarker", &out->PartNumberMarker);
      jsonGet(d, "NextPartNumberMarker", &out->NextPartNumberMarker);
      jsonGet(d, "MaxParts", &out->MaxParts);
      jsonGet(d, "IsTruncated", &out->IsTruncated);
      jsonGet(d, "StorageClass", &out->StorageClass);
      readOwner(d, &out->Owner);
    };
    // Empties what the entry callback has appended, so that the list can be collected afresh. The
    // index is ignored because this shape names just one array.
    shape.clear = [out](size_t) { out->UploadedParts.clear(); };
    shape.entry = [out](size_t, const nlohmann::json& e) -> base::Error {
      UploadedPart p;
      int n = 0;
      jsonGet(e, "PartNumber", &n);
      p.PartNumber = n;
      jsonGet(e, "ETag", &p.ETag);
      jsonGet(e, "LastModified", &p.LastModified);
      jsonGet(e, "Size", &p.Size);
      out->UploadedParts.push_back(std::move(p));
      return {};
    };
    return shape;
  });
}

base::Result<ListMultipartUploadsOutput> ListMultipartUploads(
    const Bucket& b, const base::Context& ctx, const ListMultipartUploadsInput& input,
    const std::vector<Option>& options) {
  // The empty key makes this a request on the bucket itself, which is why isValidKey is not called
  // here as it is in the other operations.
  requestBuilder rb = b.client->newBuilder(b.name, "", options);
  rb.WithQuery("uploads", "");
  rb.WithQuery("prefix", input.Prefix);
  rb.WithQuery("delimiter", input.Delimiter);
  rb.WithQuery("key-marker", input.KeyMarker);
  rb.WithQuery("upload-id-marker", input.UploadIDMarker);
  rb.WithQuery("max-uploads", std::to_string(input.MaxUploads));
  return getList<ListMultipartUploadsOutput>(b, ctx, rb, [](ListMultipartUploadsOutput* out) {
    listAnswer shape;
    // The order here defines the index passed to clear and entry: 0 is "Uploads" and 1 is
    // "CommonPrefixes". Reordering the names without changing both callbacks would put uploads
    // into the prefix list.
    shape.arrays = {"Uploads", "CommonPrefixes"};
    shape.kind = "upload list";
    shape.fields = [out](const nlohmann::json& d) {
      jsonGet(d, "Bucket", &out->Bucket);
      jsonGet(d, "KeyMarker", &out->KeyMarker);
      jsonGet(d, "UploadIdMarker", &out->UploadIDMarker);
      // One call fetches one page. The next markers and IsTruncated are only copied to the output,
      // so going on to further pages is up to the caller.
      jsonGet(d, "NextKeyMarker", &out->NextKeyMarker);
      jsonGet(d, "NextUploadIdMarker", &out->NextUploadIDMarker);
      jsonGet(d, "Delimiter", &out->Delimiter);
      jsonGet(d, "Prefix", &out->Prefix);
      int maxUploads = 0;
      jsonGet(d, "MaxUploads", &maxUploads);
      out->MaxUploads = maxUploads;
      jsonGet(d, "IsTruncated", &out->IsTruncated);
    };
    shape.clear = [out](size_t which) {
      if (which == 0) {
        out->Upload.clear();
      } else {
        out->CommonPrefixes.clear();
      }
    };
    // Entries are sorted by array index: an element of array 1 becomes a common prefix and returns
    // early, and the rest are read as uploads. The JSON array "Uploads" fills the member named
    // Upload, in the order the elements arrive.
    shape.entry = [out](size_t which, const nlohmann::json& e) -> base::Error {
      if (which == 1) {
        UploadCommonPrefix p;
        jsonGet(e, "Prefix", &p.Prefix);
        out->CommonPrefixes.push_back(std::move(p));
        return {};
      }
      UploadInfo u;
      jsonGet(e, "Key", &u.Key);
      jsonGet(e, "UploadId", &u.UploadID);
      readOwner(e, &u.Owner);
      jsonGet(e, "StorageClass", &u.StorageClass);
      jsonGet(e, "Initiated", &u.Initiated);
      out->Upload.push_back(std::move(u));
      return {};
    };
    return shape;
  });
}

}  // namespace kov
