// Operations on one object's attributes that move no data: tags, restore requests, symbolic
// links, metadata and expiry, the file-status query and rename. Each is one request with a
// sub-resource; GetFileStatus also reads the client's bucket-type cache. No other state; any
// number of calls may run at once on one client.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/base/time.h"
#include "lib/kov/bucket_handle.h"
#include "lib/kov/builder.h"
#include "lib/kov/client.h"
#include "lib/kov/enums.h"

namespace kov {

using TierType = std::string;

struct Tag {
  std::string Key;
  std::string Value;
};
struct TagSet {
  // Absent (never set) is written as null, unlike an empty list.
  std::optional<std::vector<Tag>> Tags;
};
// The body {"TagSet":{"Tags":[{"Key":..,"Value":..}]}} ("Tags" null when absent).
nlohmann::ordered_json tagSetJson(const TagSet& set);
// The document's "TagSet" member into out (left alone when absent or null).
void readTagSet(const nlohmann::json& doc, TagSet* out);

struct PutObjectTaggingInput {
  std::string Bucket;
  std::string Key;
  std::string VersionID;  // query "versionId"
  kov::TagSet TagSet;
  kov::GenericInput GenericInput;
};
struct PutObjectTaggingOutput {
  kov::RequestInfo RequestInfo;
  std::string VersionID;
};

struct GetObjectTaggingInput {
  std::string Bucket;
  std::string Key;
  std::string VersionID;
  kov::GenericInput GenericInput;
};
struct GetObjectTaggingOutput {
  kov::RequestInfo RequestInfo;
  std::string VersionID;
  kov::TagSet TagSet;
};

struct DeleteObjectTaggingInput {
  std::string Bucket;
  std::string Key;
  std::string VersionID;
  kov::GenericInput GenericInput;
};
struct DeleteObjectTaggingOutput {
  kov::RequestInfo RequestInfo;
  std::string VersionID;
};

struct RestoreJobParameters {
  TierType Tier;
};
struct RestoreObjectInput {
  std::string Bucket;
  std::string Key;
  std::string VersionID;
  int64_t Days = 0;
  std::optional<kov::RestoreJobParameters> RestoreJobParameters;
};
struct RestoreObjectOutput {
  kov::RequestInfo RequestInfo;
};

struct PutSymlinkInput {
  std::string Bucket;
  std::string Key;
  std::string SymlinkTargetKey;     // "X-Kov-Symlink-Target", query-escaped
  std::string SymlinkTargetBucket;  // "X-Kov-Symlink-Bucket"
  bool ForbidOverwrite = false;     // always sent
  ACLType ACL;
  StorageClassType StorageClass;
  std::string Tagging;
  std::string ContentType;
  base::Time Expires;
  std::string CacheControl;
  std::string ContentDisposition;
  std::string ContentLanguage;
  std::map<std::string, std::string> Meta;
  kov::GenericInput GenericInput;
};
struct PutSymlinkOutput {
  kov::RequestInfo RequestInfo;
  std::string VersionID;
};

struct GetSymlinkInput {
  std::string Bucket;
  std::string Key;
  std::string VersionID;  // carried, not sent
  kov::GenericInput GenericInput;
};
struct GetSymlinkOutput {
  kov::RequestInfo RequestInfo;
  std::string VersionID;
  base::Time LastModified;
  std::string SymlinkTargetKey;
  std::string SymlinkTargetBucket;
};

struct SetObjectMetaInput {
  std::string Bucket;
  std::string Key;
  std::string VersionID;
  std::string CacheControl;
  std::string ContentDisposition;  // sent as given
  std::string ContentEncoding;
  std::string ContentLanguage;
  std::string ContentType;
  base::Time Expires;
  int64_t ObjectExpires = 0;
  std::map<std::string, std::string> Meta;
  kov::GenericInput GenericInput;
};
struct SetObjectMetaOutput {
  kov::RequestInfo RequestInfo;
};

struct SetObjectExpiresInput {
  std::string Bucket;
  std::string Key;
  std::string VersionID;
  int64_t ObjectExpires = 0;  // in the body
  kov::GenericInput GenericInput;
};
struct SetObjectExpiresOutput {
  kov::RequestInfo RequestInfo;
};

struct GetFileStatusInput {
  kov::GenericInput GenericInput;
  std::string Bucket;
  std::string Key;
};
struct GetFileStatusOutput {
  kov::RequestInfo RequestInfo;
  std::string Key;
  int64_t Size = 0;
  base::Time LastModified;
  std::string Crc32;
  std::string Crc64;
  std::string Etag;
};

struct RenameObjectInput {
  std::string Bucket;
  std::string Key;
  std::string NewKey;           // query "name"
  bool RecursiveMkdir = false;  // "X-Kov-Recursive-Mkdir", always sent
  kov::GenericInput GenericInput;
};
struct RenameObjectOutput {
  kov::RequestInfo RequestInfo;
};

void KovParams(ParamWalker& w, const PutObjectTaggingInput& in);
void KovParams(ParamWalker& w, const GetObjectTaggingInput& in);
void KovParams(ParamWalker& w, const DeleteObjectTaggingInput& in);
void KovParams(ParamWalker& w, const RestoreObjectInput& in);
void KovParams(ParamWalker& w, const PutSymlinkInput& in);
void KovParams(ParamWalker& w, const SetObjectMetaInput& in);
void KovParams(ParamWalker& w, const SetObjectExpiresInput& in);
void KovParams(ParamWalker& w, const RenameObjectInput& in);

// The shared operations: a null input is InputIsNilClientError; the options are applied to the
// request builder after its defaults.
base::Result<PutObjectTaggingOutput> PutObjectTagging(const Client& c, const base::Context& ctx,
                                                      const PutObjectTaggingInput* input,
                                                      const std::vector<Option>& options = {});
base::Result<GetObjectTaggingOutput> GetObjectTagging(const Client& c, const base::Context& ctx,
                                                      const GetObjectTaggingInput* input,
                                                      const std::vector<Option>& options = {});
base::Result<DeleteObjectTaggingOutput> DeleteObjectTagging(
    const Client& c, const base::Context& ctx, const DeleteObjectTaggingInput* input,
    const std::vector<Option>& options = {});
// Accepts 200 and 202.
base::Result<RestoreObjectOutput> RestoreObject(const Client& c, const base::Context& ctx,
                                                const RestoreObjectInput* input,
                                                const std::vector<Option>& options = {});
base::Result<PutSymlinkOutput> PutSymlink(const Client& c, const base::Context& ctx,
                                          const PutSymlinkInput* input,
                                          const std::vector<Option>& options = {});
// Never fails on a malformed target or date header: the field stays empty or zero.
base::Result<GetSymlinkOutput> GetSymlink(const Client& c, const base::Context& ctx,
                                          const GetSymlinkInput* input,
                                          const std::vector<Option>& options = {});

base::Result<SetObjectMetaOutput> SetObjectMeta(const ClientV2& c, const base::Context& ctx,
                                                const SetObjectMetaInput& input);
base::Result<SetObjectExpiresOutput> SetObjectExpires(const ClientV2& c,
                                                      const base::Context& ctx,
                                                      const SetObjectExpiresInput& input);
// "hns" buckets: a HEAD on the object; other buckets: GET "?stat".
base::Result<GetFileStatusOutput> GetFileStatus(const ClientV2& c, const base::Context& ctx,
                                                const GetFileStatusInput& input);
base::Result<RenameObjectOutput> RenameObject(const ClientV2& c, const base::Context& ctx,
                                              const RenameObjectInput* input);

// The older forms on a bucket handle, forwarded to the shared operations with the options. The
// tagging and restore inputs must name their bucket; an empty Bucket of a symlink input is first
// set to the handle's name (in the caller's record).
base::Result<PutObjectTaggingOutput> PutObjectTagging(const Bucket& b, const base::Context& ctx,
                                                      const PutObjectTaggingInput* input,
                                                      const std::vector<Option>& options = {});
base::Result<GetObjectTaggingOutput> GetObjectTagging(const Bucket& b, const base::Context& ctx,
                                                      const GetObjectTaggingInput* input,
                                                      const std::vector<Option>& options = {});
base::Result<DeleteObjectTaggingOutput> DeleteObjectTagging(
    const Bucket& b, const base::Context& ctx, const DeleteObjectTaggingInput* input,
    const std::vector<Option>& options = {});
base::Result<RestoreObjectOutput> RestoreObject(const Bucket& b, const base::Context& ctx,
                                                const RestoreObjectInput* input,
                                                const std::vector<Option>& options = {});
base::Result<PutSymlinkOutput> PutSymlink(const Bucket& b, const base::Context& ctx,
                                          PutSymlinkInput* input,
                                          const std::vector<Option>& options = {});
base::Result<GetSymlinkOutput> GetSymlink(const Bucket& b, const base::Context& ctx,
                                          GetSymlinkInput* input,
                                          const std::vector<Option>& options = {});
// POST "?metadata" with no parameters of its own: the headers come from the options.
base::Result<SetObjectMetaOutput> SetObjectMeta(const Bucket& b, const base::Context& ctx,
                                                const std::string& objectKey,
                                                const std::vector<Option>& options = {});

// Go's url.QueryUnescape: "+" is a blank, "%XX" a byte; false for a malformed escape.
bool QueryUnescape(std::string_view s, std::string* out);

}  // namespace kov
