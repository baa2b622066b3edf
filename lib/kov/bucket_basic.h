// Buckets themselves and their two simplest settings: create, delete and list
// buckets, read a bucket's location and description, change its default storage
// class, switch and read its versioning (the bucket HEAD is in bucket_head.h).
// Each call is one exchange; calls may run at once on one client.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/base/time.h"
#include "lib/kov/bucket_head.h"
#include "lib/kov/builder.h"
#include "lib/kov/client.h"
#include "lib/kov/enums.h"
#include "lib/kov/list.h"

namespace kov {

using VersioningStatusType = std::string;
using StatusType = std::string;

struct CreateBucketV2Input {
  std::string Bucket;
  ACLType ACL;                    // "X-Kov-Acl"
  std::string GrantFullControl;   // "X-Kov-Grant-Full-Control"
  std::string GrantRead;          // "X-Kov-Grant-Read"
  std::string GrantReadAcp;       // "X-Kov-Grant-Read-Acp"
  std::string GrantWrite;         // "X-Kov-Grant-Write"
  std::string GrantWriteAcp;      // "X-Kov-Grant-Write-Acp"
  StorageClassType StorageClass;  // "X-Kov-Storage-Class"
  AzRedundancyType AzRedundancy;  // "X-Kov-Az-Redundancy"
  std::string ProjectName;        // "X-Kov-Project-Name"
  kov::BucketType BucketType;     // "X-Kov-Bucket-Type"
};
void KovParams(ParamWalker& w, const CreateBucketV2Input& in);

struct CreateBucketOutput {
  kov::RequestInfo RequestInfo;
  std::string Location;  // the answer's "Location" header
};
struct CreateBucketV2Output {
  kov::CreateBucketOutput CreateBucketOutput;
};

struct DeleteBucketInput {
  std::string Bucket;
};
struct DeleteBucketOutput {
  kov::RequestInfo RequestInfo;
};

struct ListBucketsInput {
  std::string ProjectName;     // "X-Kov-Project-Name"
  kov::BucketType BucketType;  // "X-Kov-Bucket-Type"
  kov::GenericInput GenericInput;
};
void KovParams(ParamWalker& w, const ListBucketsInput& in);

struct ListedBucket {
  std::string CreationDate;  // the store's text, not parsed
  std::string Name;
  std::string Location;
  std::string ExtranetEndpoint;
  std::string IntranetEndpoint;
  std::string ProjectName;
  kov::BucketType BucketType;
};
struct ListedOwner {
  std::string ID;
};
struct ListBucketsOutput {
  kov::RequestInfo RequestInfo;
  std::vector<ListedBucket> Buckets;
  ListedOwner Owner;
};

struct GetBucketLocationInput {
  std::string Bucket;
  kov::GenericInput GenericInput;
};
struct GetBucketLocationOutput {
  kov::RequestInfo RequestInfo;
  std::string Region;
  std::string ExtranetEndpoint;
  std::string IntranetEndpoint;
};

struct ApplyServerSideEncryptionByDefault {
  std::string SSEAlgorithm;
  std::string KMSMasterKeyID;
};
struct BucketEncryptionRule {
  kov::ApplyServerSideEncryptionByDefault ApplyServerSideEncryptionByDefault;
};
struct ServerSideEncryptionConfiguration {
  BucketEncryptionRule Rule;
};
struct BucketInfo {
  std::string Name;
  kov::Owner Owner;
  base::Time CreationDate;
  StorageClassType StorageClass;
  std::string ProjectName;
  kov::BucketType Type;
  std::string Location;
  AzRedundancyType AzRedundancy;
  std::string ExtranetEndpoint;
  std::string IntranetEndpoint;
  std::string ExtranetS3Endpoint;
  std::string IntranetS3Endpoint;
  std::string Versioning;
  StatusType CrossRegionReplication;
  StatusType TransferAcceleration;
  StatusType AccessMonitor;
  kov::ServerSideEncryptionConfiguration ServerSideEncryptionConfiguration;
};
struct GetBucketInfoInput {
  std::string Bucket;
  kov::GenericInput GenericInput;
};
struct GetBucketInfoOutput {
  kov::RequestInfo RequestInfo;
  BucketInfo Bucket;
};

struct PutBucketStorageClassInput {
  std::string Bucket;
  StorageClassType StorageClass;  // "X-Kov-Storage-Class", always checked
  kov::GenericInput GenericInput;
};
void KovParams(ParamWalker& w, const PutBucketStorageClassInput& in);
struct PutBucketStorageClassOutput {
  kov::RequestInfo RequestInfo;
};

struct PutBucketVersioningInput {
  std::string Bucket;
  VersioningStatusType Status;  // the body's "Status", always written
  kov::GenericInput GenericInput;
};
struct PutBucketVersioningOutput {
  kov::RequestInfo RequestInfo;
};
struct GetBucketVersioningInput {
  std::string Bucket;
  kov::GenericInput GenericInput;
};
struct GetBucketVersioningOutputV2 {
  kov::RequestInfo RequestInfo;
  VersioningStatusType Status;
};

// PUT on the bucket, 200 expected: ACL, StorageClass and AzRedundancy checked
// when set, the header fields sent, no body.
base::Result<CreateBucketV2Output> CreateBucketV2(const ClientV2& c, const base::Context& ctx,
                                                  const CreateBucketV2Input* input);
// DELETE on the bucket, 204 expected.
base::Result<DeleteBucketOutput> DeleteBucket(const ClientV2& c, const base::Context& ctx,
                                              const DeleteBucketInput* input);
// GET "/" on the endpoint (no bucket), 200 expected; the whole answer is one
// document.
base::Result<ListBucketsOutput> ListBuckets(const ClientV2& c, const base::Context& ctx,
                                            const ListBucketsInput* input);
// GET "?location", 200 expected.
base::Result<GetBucketLocationOutput> GetBucketLocation(const ClientV2& c, const base::Context& ctx,
                                                        const GetBucketLocationInput* input);
// GET "?bucketInfo", 200 expected; a CreationDate that is not RFC 3339 fails
// the decode.
base::Result<GetBucketInfoOutput> GetBucketInfo(const ClientV2& c, const base::Context& ctx,
                                                const GetBucketInfoInput* input);
// PUT "?storageClass" with the class header, 200 expected; an empty class is
// refused.
base::Result<PutBucketStorageClassOutput> PutBucketStorageClass(
    const ClientV2& c, const base::Context& ctx, const PutBucketStorageClassInput* input);
// PUT "?versioning" with {"Status":...}, 200 expected.
base::Result<PutBucketVersioningOutput> PutBucketVersioning(const ClientV2& c,
                                                            const base::Context& ctx,
                                                            const PutBucketVersioningInput* input);
// GET "?versioning", 200 expected.
base::Result<GetBucketVersioningOutputV2> GetBucketVersioning(
    const ClientV2& c, const base::Context& ctx, const GetBucketVersioningInput* input);

// ---- The older forms on Client ----

struct CreateBucketInput {
  std::string Bucket;
  std::string ACL;  // not checked
  std::string GrantFullControl;
  std::string GrantRead;
  std::string GrantReadAcp;
  std::string GrantWrite;
  std::string GrantWriteAcp;
};
struct GetBucketVersioningOutput {
  kov::RequestInfo RequestInfo;
  std::string Status;
};

// The bucket name is checked with the plain rule even on a custom-domain
// client.
base::Result<CreateBucketOutput> CreateBucket(const Client& c, const base::Context& ctx,
                                              const CreateBucketInput& input);
base::Result<DeleteBucketOutput> DeleteBucket(const Client& c, const base::Context& ctx,
                                              const std::string& bucket);
// The input is not read (it may be absent): no generic input, no header fields.
base::Result<ListBucketsOutput> ListBuckets(const Client& c, const base::Context& ctx,
                                            const ListBucketsInput* input = nullptr);
base::Result<GetBucketVersioningOutput> GetBucketVersioning(const Client& c,
                                                            const base::Context& ctx,
                                                            const std::string& bucket);

}  // namespace kov
