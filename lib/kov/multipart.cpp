// Multipart upload operations.
#include "lib/kov/multipart.h"

#include <algorithm>

#include "lib/kov/error.h"
#include "lib/kov/json_fields.h"
#include "lib/kov/list_answer.h"
#include "lib/kov/object.h"
#include "lib/kov/op_common.h"
#include "lib/kov/os_file.h"
#include "lib/kov/validate.h"

namespace kov {

void KovParams(ParamWalker& w, const CreateMultipartUploadV2Input& in) {
  w.Field({"query", "encoding-type"}, in.EncodingType);
  newObjectHeaders(w, in);
  customerKeyHeaders(w, in);
  serverEncryptionHeaders(w, in);
  w.Field({"header", "X-Kov-Forbid-Overwrite"}, in.ForbidOverwrite);
  w.Field({"header", "X-Kov-Tagging"}, in.Tagging);
  w.Field({"header", "X-Kov-Object-Expires"}, in.ObjectExpires);
  w.Field({"headers"}, in.Meta);
}

void KovParams(ParamWalker& w, const UploadPartBasicInput& in) {
  w.Field({"query", "uploadId"}, in.UploadID);
  w.Field({"query", "partNumber"}, in.PartNumber);
  w.Field({"header", "Content-MD5"}, in.ContentMD5);
  customerKeyHeaders(w, in);
  w.Field({"header", "X-Kov-Server-Side-Encryption-Kms-Key-Id"}, in.ServerSideEncryptionKeyID);
  w.Field({"header", "X-Kov-Traffic-Limit"}, in.TrafficLimit);
}

void KovParams(ParamWalker& w, const CompleteMultipartUploadV2Input& in) {
  w.Field({"query", "uploadId"}, in.UploadID);
  w.Field({"header", "X-Kov-Callback"}, in.Callback);
  w.Field({"header", "X-Kov-Callback-Var"}, in.CallbackVar);
  w.Field({"header", "X-Kov-Forbid-Overwrite"}, in.ForbidOverwrite);
}

void KovParams(ParamWalker& w, const ListPartsInput& in) {
  w.Field({"query", "uploadId"}, in.UploadID);
  w.Field({"query", "part-number-marker"}, in.PartNumberMarker);
  w.Field({"query", "max-parts"}, in.MaxParts);
  w.Field({"query", "encoding-type"}, in.EncodingType);
}

void KovParams(ParamWalker& w, const ListMultipartUploadsV2Input& in) {
  w.Field({"query", "prefix"}, in.Prefix);
  w.Field({"query", "delimiter"}, in.Delimiter);
  w.Field({"query", "key-marker"}, in.KeyMarker);
  w.Field({"query", "upload-id-marker"}, in.UploadIDMarker);
  w.Field({"query", "max-uploads"}, in.MaxUploads);
  w.Field({"query", "encoding-type"}, in.EncodingType);
}

std::string partsToCompleteJson(std::vector<std::pair<int, std::string>> parts) {
  std::stable_sort(parts.begin(), parts.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (auto& [n, etag] : parts) {
    nlohmann::ordered_json e;
    e["PartNumber"] = n;
    e["ETag"] = etag;
    list.push_back(std::move(e));
  }
  nlohmann::ordered_json doc;
  doc["Parts"] = std::move(list);
  return doc.dump();
}

namespace {

// One element of a part list (an object, see checkEntryKind).
UploadedPartV2 readPart(const nlohmann::json& e) {
  UploadedPartV2 p;
  jsonGet(e, "PartNumber", &p.PartNumber);
  jsonGet(e, "ETag", &p.ETag);
  jsonGetTime(e, "LastModified", &p.LastModified);
  jsonGet(e, "Size", &p.Size);
  return p;
}

// A list answer whose one entry array is a part list read into parts.
listAnswer partListAnswer(std::string_view name, std::vector<UploadedPartV2>* parts,
                          std::function<void(const nlohmann::json&)> fields) {
  listAnswer shape;
  shape.arrays = {name};
  shape.kind = "part list";
  shape.fields = std::move(fields);
  shape.clear = [parts](size_t) { parts->clear(); };
  shape.entry = [parts](size_t, const nlohmann::json& e) -> base::Error {
    parts->push_back(readPart(e));
    return {};
  };
  return shape;
}

}  // namespace

base::Result<CreateMultipartUploadV2Output> CreateMultipartUploadV2(
    const ClientV2& c, const base::Context& ctx, const CreateMultipartUploadV2Input& input) {
  if (base::Error e = isValidNames(input.Bucket, input.Key, c.isCustomDomain)) return e;
  if (base::Error e = checkObjectOptions(input)) return e;
  requestBuilder rb = objectBuilder(c, input, "uploads");
  rb.WithRetry(nullptr, std::make_shared<ServerErrorClassifier>());
  auto sent = rb.Request(ctx, "POST", nullptr, c.roundTripper(200));
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  CreateMultipartUploadV2Output out;
  if (base::Error e = decodeJsonAnswer(res, [&](const nlohmann::json& doc) {
        jsonGet(doc, "Bucket", &out.Bucket);
        jsonGet(doc, "Key", &out.Key);
        jsonGet(doc, "UploadId", &out.UploadID);
      })) {
    return e;
  }
  out.RequestInfo = res.RequestInfo();
  out.EncodingType = HeaderGet(res.Header, "Content-Encoding");
  readCustomerKeyHeaders(res, &out);
  readServerEncryptionHeaders(res, &out);
  return out;
}

base::Result<UploadPartV2Output> UploadPartV2(const ClientV2& c, const base::Context& ctx,
                                              const UploadPartV2Input* input) {
  if (input == nullptr) return InputInvalidClientError;
  const UploadPartBasicInput& in = input->Basic;
  if (base::Error e = isValidNames(in.Bucket, in.Key, c.isCustomDomain)) return e;
  if (base::Error e = checkIfSet(in.SSECAlgorithm, isValidSSECAlgorithm)) return e;
  if (in.PartNumber == 0) return InvalidPartNumber;
  if (in.UploadID.empty()) return InvalidUploadID;
  int64_t resolved =
      input->ContentLength != 0 ? input->ContentLength : tryResolveLength(input->Content);
  uploadBody body = newUploadBody(c, ctx, input->Content, resolved, in.DataTransferListener,
                                  in.RateLimiter);

  requestBuilder rb = c.newBuilder(in.Bucket, in.Key);
  rb.SetGeneric(input->GenericInput);
  rb.WithParams(in);
  // A declared length of 0 with a body leaves the length unknown (chunked transfer coding).
  if (input->ContentLength != 0 || !body.body) rb.WithContentLength(input->ContentLength);
  auto sent = sendUpload(c, ctx, rb, body, !in.ContentMD5.empty(), resolved);
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  UploadPartV2Output out;
  readUploadAnswer(res, &out);
  out.PartNumber = in.PartNumber;
  return out;
}

base::Result<UploadPartFromFileOutput> UploadPartFromFile(const ClientV2& c,
                                                          const base::Context& ctx,
                                                          const UploadPartFromFileInput& input) {
  auto file = OsFile::Open(input.FilePath);
  if (!file.ok()) return file.err();
  std::unique_ptr<OsFile> f = std::move(*file);
  struct FileCloser {
    OsFile* f;
    ~FileCloser() { f->Close(); }
  } closer{f.get()};
  std::unique_ptr<wrapLimiterReader> limited;
  base::Reader* body = f.get();
  if (input.PartSize > 0) {
    limited = newWrapLimiterReader(f.get(), input.PartSize);
    body = limited.get();
  }
  auto sought = f->Seek(static_cast<int64_t>(input.Offset), base::SeekStart);
  if (!sought.ok()) return sought.err();
  UploadPartV2Input part{input.Basic, body, input.PartSize, input.GenericInput};
  if (part.ContentLength < 0) part.ContentLength = 0;
  auto out = UploadPartV2(c, ctx, &part);
  if (!out.ok()) return out.err();
  return UploadPartFromFileOutput{std::move(*out)};
}

base::Result<CompleteMultipartUploadV2Output> CompleteMultipartUploadV2(
    const ClientV2& c, const base::Context& ctx, const CompleteMultipartUploadV2Input& input) {
  if (base::Error e = isValidNames(input.Bucket, input.Key, c.isCustomDomain)) return e;
  requestBuilder rb = objectBuilder(c, input);
  std::string doc;
  std::unique_ptr<base::StringReader> body;
  if (input.CompleteAll) {
    if (!input.Parts.empty()) return InvalidCompleteAllPartsLength;
    rb.WithHeader("x-kov-complete-all", "yes");
    rb.WithRetry(nullptr, std::make_shared<ServerErrorClassifier>());
  } else {
    if (input.Parts.empty()) return InvalidPartsLength;
    std::vector<std::pair<int, std::string>> parts;
    parts.reserve(input.Parts.size());
    for (const auto& p : input.Parts) parts.emplace_back(p.PartNumber, p.ETag);
    doc = partsToCompleteJson(std::move(parts));
    body = std::make_unique<base::StringReader>(doc);
    rb.WithRetry(OnRetryFromStart, std::make_shared<ServerErrorClassifier>());
  }
  auto sent = rb.Request(ctx, "POST", body.get(), c.roundTripper(200));
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  CompleteMultipartUploadV2Output out;
  out.RequestInfo = res.RequestInfo();
  out.VersionID = HeaderGet(res.Header, "X-Kov-Version-Id");
  out.HashCrc64ecma = headerUint(res, kHashCrc64ecma);
  if (!input.Callback.empty()) {
    auto cb = readCallbackResult(res);
    if (!cb.ok()) return cb.err();
    out.CallbackResult = std::move(*cb);
    out.ETag = HeaderGet(res.Header, "ETag");
    out.Location = HeaderGet(res.Header, "Location");
  } else {
    listAnswer shape =
        partListAnswer("CompletedParts", &out.CompletedParts, [&](const nlohmann::json& d) {
          jsonGet(d, "Bucket", &out.Bucket);
          jsonGet(d, "Key", &out.Key);
          jsonGet(d, "ETag", &out.ETag);
          jsonGet(d, "Location", &out.Location);
          jsonGet(d, "VersionID", &out.VersionID);
          const nlohmann::json* m = FindMember(d, "HashCrc64ecma");
          if (m != nullptr && m->is_number_unsigned()) out.HashCrc64ecma = m->get<uint64_t>();
        });
    if (base::Error e = readListAnswer(&res, shape)) return e;
    out.CallbackResult.clear();
  }
  readServerEncryptionHeaders(res, &out);
  return out;
}

base::Result<AbortMultipartUploadOutput> AbortMultipartUpload(
    const ClientV2& c, const base::Context& ctx, const AbortMultipartUploadInput& input) {
  if (base::Error e = isValidNames(input.Bucket, input.Key, c.isCustomDomain)) return e;
  requestBuilder rb = c.newBuilder(input.Bucket, input.Key);
  rb.SetGeneric(input.GenericInput);
  rb.WithQuery("uploadId", input.UploadID);
  rb.WithRetry(nullptr, std::make_shared<ServerErrorClassifier>());
  auto sent = rb.Request(ctx, "DELETE", nullptr, c.roundTripper(204));
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  return AbortMultipartUploadOutput{res.RequestInfo()};
}

base::Result<ListPartsOutput> ListParts(const ClientV2& c, const base::Context& ctx,
                                        const ListPartsInput& input) {
  if (base::Error e = isValidNames(input.Bucket, input.Key, c.isCustomDomain)) return e;
  requestBuilder rb = objectBuilder(c, input);
  auto sent = sendGet(c, ctx, rb);
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  ListPartsOutput out;
  out.RequestInfo = res.RequestInfo();
  listAnswer shape = partListAnswer("Parts", &out.Parts, [&](const nlohmann::json& d) {
    jsonGet(d, "Bucket", &out.Bucket);
    jsonGet(d, "Key", &out.Key);
    jsonGet(d, "UploadID", &out.UploadID);
    jsonGet(d, "PartNumberMarker", &out.PartNumberMarker);
    jsonGet(d, "MaxParts", &out.MaxParts);
    jsonGet(d, "IsTruncated", &out.IsTruncated);
    jsonGet(d, "EncodingType", &out.EncodingType);
    jsonGet(d, "NextPartNumberMarker", &out.NextPartNumberMarker);
    jsonGet(d, "StorageClass", &out.StorageClass);
    readOwner(d, &out.Owner);
  });
  if (base::Error e = readListAnswer(&res, shape)) return e;
  return out;
}

base::Result<ListMultipartUploadsV2Output> ListMultipartUploadsV2(
    const ClientV2& c, const base::Context& ctx, const ListMultipartUploadsV2Input& input) {
  if (base::Error e = isValidBucketName(input.Bucket, c.isCustomDomain)) return e;
  requestBuilder rb = bucketBuilder(c, input, "uploads");
  auto sent = sendGet(c, ctx, rb);
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  ListMultipartUploadsV2Output out;
  out.RequestInfo = res.RequestInfo();
  listAnswer shape;
  shape.arrays = {"Uploads", "CommonPrefixes"};
  shape.kind = "upload list";
  shape.fields = [&](const nlohmann::json& d) {
    jsonGet(d, "Bucket", &out.Bucket);
    jsonGet(d, "Prefix", &out.Prefix);
    jsonGet(d, "KeyMarker", &out.KeyMarker);
    jsonGet(d, "UploadIDMarker", &out.UploadIDMarker);
    jsonGet(d, "MaxUploads", &out.MaxUploads);
    jsonGet(d, "Delimiter", &out.Delimiter);
    jsonGet(d, "IsTruncated", &out.IsTruncated);
    jsonGet(d, "EncodingType", &out.EncodingType);
    jsonGet(d, "NextKeyMarker", &out.NextKeyMarker);
    jsonGet(d, "NextUploadIDMarker", &out.NextUploadIDMarker);
  };
  shape.clear = [&](size_t which) {
    if (which == 0) {
      out.Uploads.clear();
    } else {
      out.CommonPrefixes.clear();
    }
  };
  shape.entry = [&](size_t which, const nlohmann::json& e) -> base::Error {
    if (which == 1) {
      out.CommonPrefixes.push_back(readCommonPrefix(e));
      return {};
    }
    ListedUpload u;
    jsonGet(e, "Key", &u.Key);
    jsonGet(e, "UploadID", &u.UploadID);
    readOwner(e, &u.Owner);
    jsonGet(e, "StorageClass", &u.StorageClass);
    jsonGetTime(e, "Initiated", &u.Initiated);
    out.Uploads.push_back(std::move(u));
    return {};
  };
  if (base::Error e = readListAnswer(&res, shape)) return e;
  return out;
}

}  // namespace kov
