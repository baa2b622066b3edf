// Multipart upload operations.
#include "lib/kov/multipart.h"

#include <algorithm>

#include "lib/base/fmt.h"
#include "lib/base/strconv.h"
#include "lib/kov/error.h"
#include "lib/kov/json_fields.h"
#include "lib/kov/object.h"
#include "lib/kov/os_file.h"
#include "lib/kov/validate.h"

namespace kov {

void KovParams(ParamWalker& w, const CreateMultipartUploadV2Input& in) {
  w.Field({"query", "encoding-type"}, in.EncodingType);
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
  w.Field({"header", "X-Kov-Server-Side-Encryption-Customer-Algorithm"}, in.SSECAlgorithm);
  w.Field({"header", "X-Kov-Server-Side-Encryption-Customer-Key"}, in.SSECKey);
  w.Field({"header", "X-Kov-Server-Side-Encryption-Customer-Key-MD5"}, in.SSECKeyMD5);
  w.Field({"header", "X-Kov-Server-Side-Encryption"}, in.ServerSideEncryption);
  w.Field({"header", "X-Kov-Server-Side-Encryption-Kms-Key-Id"}, in.ServerSideEncryptionKeyID);
  w.Field({"header", "X-Kov-Forbid-Overwrite"}, in.ForbidOverwrite);
  w.Field({"header", "X-Kov-Tagging"}, in.Tagging);
  w.Field({"header", "X-Kov-Object-Expires"}, in.ObjectExpires);
  w.Field({"headers"}, in.Meta);
}

void KovParams(ParamWalker& w, const UploadPartBasicInput& in) {
  w.Field({"query", "uploadId"}, in.UploadID);
  w.Field({"query", "partNumber"}, in.PartNumber);
  w.Field({"header", "Content-MD5"}, in.ContentMD5);
  w.Field({"header", "X-Kov-Server-Side-Encryption-Customer-Algorithm"}, in.SSECAlgorithm);
  w.Field({"header", "X-Kov-Server-Side-Encryption-Customer-Key"}, in.SSECKey);
  w.Field({"header", "X-Kov-Server-Side-Encryption-Customer-Key-MD5"}, in.SSECKeyMD5);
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

uint64_t headerUint(const Response& res, std::string_view name) {
  auto r = base::ParseUint(HeaderGet(res.Header, name), 10, 64);
  return r.ok() ? *r : 0;
}

void readOwner(const nlohmann::json& o, Owner* out) {
  const nlohmann::json* m = FindMember(o, "Owner");
  if (m == nullptr || !m->is_object()) return;
  jsonGet(*m, "ID", &out->ID);
  jsonGet(*m, "DisplayName", &out->DisplayName);
}

void readParts(const nlohmann::json& o, std::string_view key, std::vector<UploadedPartV2>* out) {
  const nlohmann::json* a = jsonArray(o, key);
  if (a == nullptr) return;
  out->clear();
  out->reserve(a->size());
  for (const auto& e : *a) {
    UploadedPartV2 p;
    jsonGet(e, "PartNumber", &p.PartNumber);
    jsonGet(e, "ETag", &p.ETag);
    jsonGetTime(e, "LastModified", &p.LastModified);
    jsonGet(e, "Size", &p.Size);
    out->push_back(std::move(p));
  }
}

template <class Decode>
base::Error decodeAnswer(Response* res, Decode decode) {
  return marshalOutputJson(res, [&](const nlohmann::json& doc) { return jsonDecode(doc, decode); });
}

struct Closing {
  Response* res;
  ~Closing() { res->Close(); }
};

base::Result<std::string> readCallback(Response& res) {
  std::string out;
  if (!res.Body) return out;
  base::LimitedReader lr(*res.Body, kCallbackBodyLimit + 1);
  base::Error e = base::ReadAllTo(lr, &out);
  if (!e && static_cast<int64_t>(out.size()) > kCallbackBodyLimit) {
    e = base::New("callback result larger than the limit");
  }
  if (e) return responseError(res, base::Sprintf("kov: read callback result err:%s", e.Message()));
  return out;
}

}  // namespace

base::Result<CreateMultipartUploadV2Output> CreateMultipartUploadV2(
    const ClientV2& c, const base::Context& ctx, const CreateMultipartUploadV2Input& input) {
  if (base::Error e = isValidNames(input.Bucket, input.Key, c.isCustomDomain)) return e;
  if (!input.SSECAlgorithm.empty()) {
    if (base::Error e = isValidSSECAlgorithm(input.SSECAlgorithm)) return e;
  }
  if (!input.ACL.empty()) {
    if (base::Error e = isValidACL(input.ACL)) return e;
  }
  if (!input.StorageClass.empty()) {
    if (base::Error e = isValidStorageClass(input.StorageClass)) return e;
  }
  requestBuilder rb = c.newBuilder(input.Bucket, input.Key);
  rb.SetGeneric(input.GenericInput);
  rb.WithQuery("uploads", "");
  rb.WithParams(input);
  rb.WithRetry(nullptr, std::make_shared<ServerErrorClassifier>());
  auto sent = rb.Request(ctx, "POST", nullptr, c.roundTripper(200));
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  Closing closing{&res};
  CreateMultipartUploadV2Output out;
  if (base::Error e = decodeAnswer(&res, [&](const nlohmann::json& doc) {
        jsonGet(doc, "Bucket", &out.Bucket);
        jsonGet(doc, "Key", &out.Key);
        jsonGet(doc, "UploadId", &out.UploadID);
      })) {
    return e;
  }
  out.RequestInfo = res.RequestInfo();
  out.SSECAlgorithm = HeaderGet(res.Header, "X-Kov-Server-Side-Encryption-Customer-Algorithm");
  out.SSECKeyMD5 = HeaderGet(res.Header, "X-Kov-Server-Side-Encryption-Customer-Key-MD5");
  out.EncodingType = HeaderGet(res.Header, "Content-Encoding");
  out.ServerSideEncryption = HeaderGet(res.Header, "X-Kov-Server-Side-Encryption");
  out.ServerSideEncryptionKeyID = HeaderGet(res.Header, "X-Kov-Server-Side-Encryption-Kms-Key-Id");
  return out;
}

base::Result<UploadPartV2Output> UploadPartV2(const ClientV2& c, const base::Context& ctx,
                                              const UploadPartV2Input* input) {
  if (input == nullptr) return InputInvalidClientError;
  const UploadPartBasicInput& in = input->Basic;
  if (base::Error e = isValidNames(in.Bucket, in.Key, c.isCustomDomain)) return e;
  if (!in.SSECAlgorithm.empty()) {
    if (base::Error e = isValidSSECAlgorithm(in.SSECAlgorithm)) return e;
  }
  if (in.PartNumber == 0) return InvalidPartNumber;
  if (in.UploadID.empty()) return InvalidUploadID;
  int64_t resolved =
      input->ContentLength != 0 ? input->ContentLength : tryResolveLength(input->Content);
  std::shared_ptr<Hash64> checker;
  if (c.enableCRC) checker = NewCRC(DefaultCrcTable(), 0);

  std::unique_ptr<wrappedBody> body;
  if (input->Content != nullptr) {
    crcChecker chk{checker, 0};
    // The caller keeps its body open: the stack never closes it.
    body = wrapReader(input->Content, resolved, in.DataTransferListener, in.RateLimiter, &chk,
                      std::make_unique<nopCloser>(input->Content), ctx);
  }
  BodyRetry br = body ? retryForBody(body.get())
                      : BodyRetry{nullptr, std::make_shared<NoRetryClassifier>()};

  requestBuilder rb = c.newBuilder(in.Bucket, in.Key);
  rb.SetGeneric(input->GenericInput);
  rb.WithParams(in);
  // A declared length of 0 with a body leaves the length unknown (chunked transfer coding).
  if (input->ContentLength != 0 || body == nullptr) rb.WithContentLength(input->ContentLength);
  rb.WithEnableTrailer(in.ContentMD5.empty() && !c.disableTrailerHeader);
  rb.WithRetry(br.hook, br.cls);
  c.setExpectHeader(rb, resolved);
  auto sent = rb.Request(ctx, "PUT", body.get(), c.roundTripperWithSlowLog(200));
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  Closing closing{&res};
  if (base::Error e = checkCrc64(res, checker.get())) return e;
  UploadPartV2Output out;
  out.RequestInfo = res.RequestInfo();
  out.PartNumber = in.PartNumber;
  out.ETag = HeaderGet(res.Header, "ETag");
  out.SSECAlgorithm = HeaderGet(res.Header, "X-Kov-Server-Side-Encryption-Customer-Algorithm");
  out.SSECKeyMD5 = HeaderGet(res.Header, "X-Kov-Server-Side-Encryption-Customer-Key-MD5");
  out.HashCrc64ecma = headerUint(res, "X-Kov-Hash-Crc64ecma");
  out.ServerSideEncryption = HeaderGet(res.Header, "X-Kov-Server-Side-Encryption");
  out.ServerSideEncryptionKeyID = HeaderGet(res.Header, "X-Kov-Server-Side-Encryption-Kms-Key-Id");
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
  requestBuilder rb = c.newBuilder(input.Bucket, input.Key);
  rb.SetGeneric(input.GenericInput);
  rb.WithParams(input);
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
  Closing closing{&res};
  CompleteMultipartUploadV2Output out;
  out.RequestInfo = res.RequestInfo();
  out.VersionID = HeaderGet(res.Header, "X-Kov-Version-Id");
  out.HashCrc64ecma = headerUint(res, "X-Kov-Hash-Crc64ecma");
  if (!input.Callback.empty()) {
    auto cb = readCallback(res);
    if (!cb.ok()) return cb.err();
    out.CallbackResult = std::move(*cb);
    out.ETag = HeaderGet(res.Header, "ETag");
    out.Location = HeaderGet(res.Header, "Location");
  } else {
    if (base::Error e = decodeAnswer(&res, [&](const nlohmann::json& d) {
          jsonGet(d, "Bucket", &out.Bucket);
          jsonGet(d, "Key", &out.Key);
          jsonGet(d, "ETag", &out.ETag);
          jsonGet(d, "Location", &out.Location);
          readParts(d, "CompletedParts", &out.CompletedParts);
          jsonGet(d, "VersionID", &out.VersionID);
          const nlohmann::json* m = FindMember(d, "HashCrc64ecma");
          if (m != nullptr && m->is_number_unsigned()) out.HashCrc64ecma = m->get<uint64_t>();
        })) {
      return e;
    }
    out.CallbackResult.clear();
  }
  out.ServerSideEncryption = HeaderGet(res.Header, "X-Kov-Server-Side-Encryption");
  out.ServerSideEncryptionKeyID = HeaderGet(res.Header, "X-Kov-Server-Side-Encryption-Kms-Key-Id");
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
  Closing closing{&res};
  return AbortMultipartUploadOutput{res.RequestInfo()};
}

base::Result<ListPartsOutput> ListParts(const ClientV2& c, const base::Context& ctx,
                                        const ListPartsInput& input) {
  if (base::Error e = isValidNames(input.Bucket, input.Key, c.isCustomDomain)) return e;
  requestBuilder rb = c.newBuilder(input.Bucket, input.Key);
  rb.SetGeneric(input.GenericInput);
  rb.WithParams(input);
  rb.WithRetry(nullptr, std::make_shared<StatusCodeClassifier>());
  auto sent = rb.Request(ctx, "GET", nullptr, c.roundTripper(200));
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  Closing closing{&res};
  ListPartsOutput out;
  out.RequestInfo = res.RequestInfo();
  if (base::Error e = decodeAnswer(&res, [&](const nlohmann::json& d) {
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
        readParts(d, "Parts", &out.Parts);
      })) {
    return e;
  }
  return out;
}

base::Result<ListMultipartUploadsV2Output> ListMultipartUploadsV2(
    const ClientV2& c, const base::Context& ctx, const ListMultipartUploadsV2Input& input) {
  if (base::Error e = isValidBucketName(input.Bucket, c.isCustomDomain)) return e;
  requestBuilder rb = c.newBuilder(input.Bucket, "");
  rb.SetGeneric(input.GenericInput);
  rb.WithQuery("uploads", "");
  rb.WithParams(input);
  rb.WithRetry(nullptr, std::make_shared<StatusCodeClassifier>());
  auto sent = rb.Request(ctx, "GET", nullptr, c.roundTripper(200));
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  Closing closing{&res};
  ListMultipartUploadsV2Output out;
  out.RequestInfo = res.RequestInfo();
  if (base::Error e = decodeAnswer(&res, [&](const nlohmann::json& d) {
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
        if (const nlohmann::json* a = jsonArray(d, "CommonPrefixes")) {
          for (const auto& e : *a) {
            ListedCommonPrefix p;
            jsonGet(e, "Prefix", &p.Prefix);
            jsonGetTime(e, "LastModified", &p.LastModified);
            out.CommonPrefixes.push_back(std::move(p));
          }
        }
        if (const nlohmann::json* a = jsonArray(d, "Uploads")) {
          for (const auto& e : *a) {
            ListedUpload u;
            jsonGet(e, "Key", &u.Key);
            jsonGet(e, "UploadID", &u.UploadID);
            readOwner(e, &u.Owner);
            jsonGet(e, "StorageClass", &u.StorageClass);
            jsonGetTime(e, "Initiated", &u.Initiated);
            out.Uploads.push_back(std::move(u));
          }
        }
      })) {
    return e;
  }
  return out;
}

}  // namespace kov
