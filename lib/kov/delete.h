// Object deletion: one object (optionally one version) with DeleteObjectV2, or a batch of keys
// in one request with DeleteMultiObjects. No state is kept between calls; any number may run at
// once on one client.
#pragma once

#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/kov/bucket_handle.h"
#include "lib/kov/builder.h"
#include "lib/kov/client.h"

namespace kov {

struct DeleteObjectV2Input {
  std::string Bucket;
  std::string Key;
  std::string VersionID;  // query "versionId"
  bool Recursive = false;  // query "recursive" = "true" when set
  kov::GenericInput GenericInput;
};
void KovParams(ParamWalker& w, const DeleteObjectV2Input& in);

struct DeleteObjectOutput {
  kov::RequestInfo RequestInfo;
  bool DeleteMarker = false;
  std::string VersionID;
  std::string TrashPath;
};
struct DeleteObjectV2Output {
  kov::DeleteObjectOutput DeleteObjectOutput;
};

struct ObjectTobeDeleted {
  std::string Key;
  std::string VersionID;
};

struct DeleteMultiObjectsInput {
  std::string Bucket;
  std::vector<ObjectTobeDeleted> Objects;
  bool Quiet = false;
  bool Recursive = false;
  kov::GenericInput GenericInput;
};

struct DeletedV2 {
  std::string Key;
  std::string VersionID;
  bool DeleteMarker = false;
  std::string DeleteMarkerVersionID;
  std::string TrashPath;
};

struct DeleteError {
  std::string Code;
  std::string Message;
  std::string Key;
  std::string VersionID;
};

struct DeleteMultiObjectsOutput {
  kov::RequestInfo RequestInfo;
  std::vector<DeletedV2> Deleted;
  std::vector<DeleteError> Error;
};

// DELETE on the object, 204 expected.
base::Result<DeleteObjectV2Output> DeleteObjectV2(const ClientV2& c, const base::Context& ctx,
                                                  const DeleteObjectV2Input& input);
// POST "?delete" on the bucket with the key list as JSON, 200 expected; per-key failures come
// back in Error and do not fail the call.
base::Result<DeleteMultiObjectsOutput> DeleteMultiObjects(const ClientV2& c,
                                                          const base::Context& ctx,
                                                          const DeleteMultiObjectsInput& input);

// The older forms on a bucket handle: the key alone is checked; no generic input, "recursive"
// or TrashPath; the multi-delete sends an empty list too (as a body without "Objects").
base::Result<DeleteObjectOutput> DeleteObject(const Bucket& b, const base::Context& ctx,
                                              const std::string& objectKey,
                                              const std::vector<Option>& options = {});
base::Result<DeleteMultiObjectsOutput> DeleteMultiObjects(const Bucket& b,
                                                          const base::Context& ctx,
                                                          const DeleteMultiObjectsInput& input,
                                                          const std::vector<Option>& options = {});

// The request body of a multi-delete: {"Objects":[{"Key","VersionId"}],"Quiet":true}, members
// left out when empty or false.
nlohmann::ordered_json deleteMultiObjectsJson(const std::vector<ObjectTobeDeleted>& objects,
                                              bool quiet);

}  // namespace kov
