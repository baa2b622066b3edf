// Bucket create, delete, list, location, description, storage class and
// versioning.
#include "lib/kov/bucket_basic.h"

#include "lib/kov/bucket_call.h"
#include "lib/kov/json_fields.h"
#include "lib/kov/list_answer.h"
#include "lib/kov/op_common.h"

namespace kov {

void KovParams(ParamWalker& w, const CreateBucketV2Input& in) {
  w.Field({"header", "X-Kov-Acl"}, in.ACL);
  grantHeaders(w, in);
  w.Field({"header", "X-Kov-Storage-Class"}, in.StorageClass);
  w.Field({"header", "X-Kov-Az-Redundancy"}, in.AzRedundancy);
  w.Field({"header", "X-Kov-Project-Name"}, in.ProjectName);
  w.Field({"header", "X-Kov-Bucket-Type"}, in.BucketType);
}

void KovParams(ParamWalker& w, const ListBucketsInput& in) {
  w.Field({"header", "X-Kov-Project-Name"}, in.ProjectName);
  w.Field({"header", "X-Kov-Bucket-Type"}, in.BucketType);
}

void KovParams(ParamWalker& w, const PutBucketStorageClassInput& in) {
  w.Field({"header", "X-Kov-Storage-Class"}, in.StorageClass);
}

namespace {

base::Result<CreateBucketOutput> createOutput(base::Result<ResponsePtr> sent) {
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  return CreateBucketOutput{res.RequestInfo(), HeaderGet(res.Header, "Location")};
}

void readListedBucket(const nlohmann::json& e, ListedBucket* b) {
  jsonGet(e, "CreationDate", &b->CreationDate);
  jsonGet(e, "Name", &b->Name);
  jsonGet(e, "Location", &b->Location);
  jsonGet(e, "ExtranetEndpoint", &b->ExtranetEndpoint);
  jsonGet(e, "IntranetEndpoint", &b->IntranetEndpoint);
  jsonGet(e, "ProjectName", &b->ProjectName);
  jsonGet(e, "BucketType", &b->BucketType);
}

// GET "/" on the builder (no bucket), 200 expected. The bucket list is one unpaged document of
// the account's every bucket: it is read as a list, entry by entry (list_answer.h), not as a
// setting.
base::Result<ListBucketsOutput> listBuckets(const Client& c, const base::Context& ctx,
                                            requestBuilder& rb) {
  auto sent = sendCall(c, ctx, rb, "GET", {}, false, 200);
  if (!sent.ok()) return sent.err();
  Response& res = **sent;
  responseCloser closing(res);
  ListBucketsOutput out;
  out.RequestInfo = res.RequestInfo();
  listAnswer shape;
  shape.arrays = {"Buckets"};
  shape.kind = "bucket list";
  shape.fields = [&](const nlohmann::json& d) {
    if (const nlohmann::json* o = jsonObject(d, "Owner")) jsonGet(*o, "ID", &out.Owner.ID);
  };
  shape.clear = [&](size_t) { out.Buckets.clear(); };
  shape.entry = [&](size_t, const nlohmann::json& e) -> base::Error {
    ListedBucket b;
    readListedBucket(e, &b);
    out.Buckets.push_back(std::move(b));
    return {};
  };
  if (base::Error e = readListAnswer(&res, shape)) return e;
  return out;
}

void readBucketInfo(const nlohmann::json& o, BucketInfo* b) {
  jsonGet(o, "Name", &b->Name);
  if (const nlohmann::json* owner = jsonObject(o, "Owner")) {
    jsonGet(*owner, "ID", &b->Owner.ID);
    jsonGet(*owner, "DisplayName", &b->Owner.DisplayName);
  }
  jsonGetTime(o, "CreationDate", &b->CreationDate, true);
  jsonGet(o, "StorageClass", &b->StorageClass);
  jsonGet(o, "ProjectName", &b->ProjectName);
  jsonGet(o, "Type", &b->Type);
  jsonGet(o, "Location", &b->Location);
  jsonGet(o, "AzRedundancy", &b->AzRedundancy);
  jsonGet(o, "ExtranetEndpoint", &b->ExtranetEndpoint);
  jsonGet(o, "IntranetEndpoint", &b->IntranetEndpoint);
  jsonGet(o, "ExtranetS3Endpoint", &b->ExtranetS3Endpoint);
  jsonGet(o, "IntranetS3Endpoint", &b->IntranetS3Endpoint);
  jsonGet(o, "Versioning", &b->Versioning);
  jsonGet(o, "CrossRegionReplication", &b->CrossRegionReplication);
  jsonGet(o, "TransferAcceleration", &b->TransferAcceleration);
  jsonGet(o, "AccessMonitor", &b->AccessMonitor);
  const nlohmann::json* sse = jsonObject(o, "ServerSideEncryptionConfiguration");
  const nlohmann::json* rule = sse != nullptr ? jsonObject(*sse, "Rule") : nullptr;
  const nlohmann::json* dflt =
      rule != nullptr ? jsonObject(*rule, "ApplyServerSideEncryptionByDefault") : nullptr;
  if (dflt != nullptr) {
    auto& d = b->ServerSideEncryptionConfiguration.Rule.ApplyServerSideEncryptionByDefault;
    jsonGet(*dflt, "SSEAlgorithm", &d.SSEAlgorithm);
    jsonGet(*dflt, "KMSMasterKeyID", &d.KMSMasterKeyID);
  }
}

}  // namespace

base::Result<CreateBucketV2Output> CreateBucketV2(const ClientV2& c, const base::Context& ctx,
                                                  const CreateBucketV2Input* input) {
  if (base::Error e = checkBucketInput(c, input)) return e;
  if (base::Error e = checkIfSet(input->ACL, isValidACL)) return e;
  if (base::Error e = checkIfSet(input->StorageClass, isValidStorageClass)) return e;
  if (base::Error e = checkIfSet(input->AzRedundancy, isValidAzRedundancy)) return e;
  requestBuilder rb = c.newBuilder(input->Bucket, "");
  rb.WithParams(*input);
  auto out = createOutput(sendCall(c, ctx, rb, "PUT", {}, false, 200));
  if (!out.ok()) return out.err();
  return CreateBucketV2Output{std::move(*out)};
}

base::Result<DeleteBucketOutput> DeleteBucket(const ClientV2& c, const base::Context& ctx,
                                              const DeleteBucketInput* input) {
  if (input == nullptr) return InputIsNilClientError;
  return DeleteBucket(static_cast<const Client&>(c), ctx, input->Bucket);
}

base::Result<ListBucketsOutput> ListBuckets(const ClientV2& c, const base::Context& ctx,
                                            const ListBucketsInput* input) {
  if (input == nullptr) return InputIsNilClientError;
  requestBuilder rb = c.newBuilder("", "");
  rb.SetGeneric(input->GenericInput);
  rb.WithParams(*input);
  return listBuckets(c, ctx, rb);
}

base::Result<GetBucketLocationOutput> GetBucketLocation(const ClientV2& c, const base::Context& ctx,
                                                        const GetBucketLocationInput* input) {
  return getSetting<GetBucketLocationOutput>(
      c, ctx, input, "location", [](const nlohmann::json& o, GetBucketLocationOutput* out) {
        jsonGet(o, "Region", &out->Region);
        jsonGet(o, "ExtranetEndpoint", &out->ExtranetEndpoint);
        jsonGet(o, "IntranetEndpoint", &out->IntranetEndpoint);
      });
}

base::Result<GetBucketInfoOutput> GetBucketInfo(const ClientV2& c, const base::Context& ctx,
                                                const GetBucketInfoInput* input) {
  return getSetting<GetBucketInfoOutput>(c, ctx, input, "bucketInfo",
                                         [](const nlohmann::json& o, GetBucketInfoOutput* out) {
                                           if (const nlohmann::json* b = jsonObject(o, "Bucket"))
                                             readBucketInfo(*b, &out->Bucket);
                                         });
}

base::Result<PutBucketStorageClassOutput> PutBucketStorageClass(
    const ClientV2& c, const base::Context& ctx, const PutBucketStorageClassInput* input) {
  if (base::Error e = checkBucketInput(c, input)) return e;
  if (base::Error e = isValidStorageClass(input->StorageClass)) return e;
  requestBuilder rb = settingBuilder(c, *input, "storageClass");
  return requestInfoOutput<PutBucketStorageClassOutput>(
      sendCall(c, ctx, rb, "PUT", {}, false, 200));
}

base::Result<PutBucketVersioningOutput> PutBucketVersioning(const ClientV2& c,
                                                            const base::Context& ctx,
                                                            const PutBucketVersioningInput* input) {
  if (base::Error e = checkBucketInput(c, input)) return e;
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["Status"] = input->Status;
  auto body = marshalInputJson(doc);
  if (!body.ok()) return body.err();
  requestBuilder rb = c.newBuilder(input->Bucket, "");
  rb.SetGeneric(input->GenericInput);
  rb.WithQuery("versioning", "");
  return requestInfoOutput<PutBucketVersioningOutput>(
      sendCall(c, ctx, rb, "PUT", jsonCallBody(*body), true, 200));
}

base::Result<GetBucketVersioningOutputV2> GetBucketVersioning(
    const ClientV2& c, const base::Context& ctx, const GetBucketVersioningInput* input) {
  return getSetting<GetBucketVersioningOutputV2>(
      c, ctx, input, "versioning", [](const nlohmann::json& o, GetBucketVersioningOutputV2* out) {
        jsonGet(o, "Status", &out->Status);
      });
}

base::Result<CreateBucketOutput> CreateBucket(const Client& c, const base::Context& ctx,
                                              const CreateBucketInput& input) {
  if (base::Error e = isValidBucketName(input.Bucket, false)) return e;
  requestBuilder rb = c.newBuilder(input.Bucket, "");
  rb.WithHeader("X-Kov-Acl", input.ACL);
  rb.WithHeader("X-Kov-Grant-Full-Control", input.GrantFullControl);
  rb.WithHeader("X-Kov-Grant-Read", input.GrantRead);
  rb.WithHeader("X-Kov-Grant-Read-Acp", input.GrantReadAcp);
  rb.WithHeader("X-Kov-Grant-Write", input.GrantWrite);
  rb.WithHeader("X-Kov-Grant-Write-Acp", input.GrantWriteAcp);
  return createOutput(sendCall(c, ctx, rb, "PUT", {}, false, 200));
}

base::Result<DeleteBucketOutput> DeleteBucket(const Client& c, const base::Context& ctx,
                                              const std::string& bucket) {
  if (base::Error e = isValidBucketName(bucket, c.isCustomDomain)) return e;
  requestBuilder rb = c.newBuilder(bucket, "");
  return requestInfoOutput<DeleteBucketOutput>(sendCall(c, ctx, rb, "DELETE", {}, false, 204));
}

base::Result<ListBucketsOutput> ListBuckets(const Client& c, const base::Context& ctx,
                                            const ListBucketsInput* /*input*/) {
  requestBuilder rb = c.newBuilder("", "");
  return listBuckets(c, ctx, rb);
}

base::Result<GetBucketVersioningOutput> GetBucketVersioning(const Client& c,
                                                            const base::Context& ctx,
                                                            const std::string& bucket) {
  if (base::Error e = isValidBucketName(bucket, c.isCustomDomain)) return e;
  requestBuilder rb = c.newBuilder(bucket, "");
  rb.WithQuery("versioning", "");
  return documentOutput<GetBucketVersioningOutput>(
      sendCall(c, ctx, rb, "GET", {}, false, 200),
      [](const nlohmann::json& o, GetBucketVersioningOutput* out) {
        jsonGet(o, "Status", &out->Status);
      });
}

}  // namespace kov
