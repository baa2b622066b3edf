// Fetch operations: the store fetches an object from a URL itself, at once (FetchObjectV2, which
// answers with the new object's ETag) or later as a task (PutFetchTaskV2, which answers with the
// task id). Both send a small JSON document under "Content-MD5". No state between calls; any
// number may run at once on one client. Both write HexMD5 into an empty ContentMD5 of the
// caller's input, so one input record belongs to one call at a time.
#pragma once

#include <map>
#include <string>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/kov/bucket_handle.h"
#include "lib/kov/builder.h"
#include "lib/kov/client.h"
#include "lib/kov/enums.h"

namespace kov {

struct FetchObjectInputV2 {
  std::string Bucket;
  std::string Key;
  ACLType ACL;
  std::string GrantFullControl;
  std::string GrantRead;
  std::string GrantReadACP;
  std::string GrantWriteACP;
  StorageClassType StorageClass;
  std::string SSECAlgorithm;
  std::string SSECKey;
  std::string SSECKeyMD5;
  std::map<std::string, std::string> Meta;
  std::string URL;
  bool IgnoreSameKey = false;
  std::string ContentMD5;
  std::string HexMD5;  // used for ContentMD5 when that is empty
  kov::GenericInput GenericInput;
};
void KovParams(ParamWalker& w, const FetchObjectInputV2& in);

struct FetchObjectOutputV2 {
  kov::RequestInfo RequestInfo;
  std::string VersionID;
  std::string Etag;
  std::string SSECAlgorithm;
  std::string SSECKeyMD5;
};

struct PutFetchTaskInputV2 {
  std::string Bucket;
  std::string Key;
  ACLType ACL;
  std::string GrantFullControl;
  std::string GrantRead;
  std::string GrantReadACP;
  std::string GrantWriteACP;
  StorageClassType StorageClass;
  std::string SSECAlgorithm;
  std::string SSECKey;
  std::string SSECKeyMD5;
  std::map<std::string, std::string> Meta;
  std::string URL;
  bool IgnoreSameKey = false;
  std::string HexMD5;
  std::string ContentMD5;
  std::string CallbackUrl;
  std::string CallbackHost;
  std::string CallbackBodyType;
  std::string CallbackBody;
  kov::GenericInput GenericInput;
};
void KovParams(ParamWalker& w, const PutFetchTaskInputV2& in);

struct PutFetchTaskOutputV2 {
  kov::RequestInfo RequestInfo;
  std::string TaskID;
};

// POST "?fetch" on the object; a 200 answer without "Etag" is a KovServerError with status 200
// made from the answer's error members.
base::Result<FetchObjectOutputV2> FetchObjectV2(const ClientV2& c, const base::Context& ctx,
                                                FetchObjectInputV2* input);
// POST "?fetchTask" on the bucket.
base::Result<PutFetchTaskOutputV2> PutFetchTaskV2(const ClientV2& c, const base::Context& ctx,
                                                  PutFetchTaskInputV2* input);

// The older forms on a bucket handle.
struct FetchObjectInput {
  std::string URL;
  std::string Key;
  bool IgnoreSameKey = false;
  std::string ContentMD5;
};
struct FetchObjectOutput {
  kov::RequestInfo RequestInfo;
  std::string VersionID;
  std::string ETag;
};
struct PutFetchTaskInput {
  std::string URL;
  std::string Object;
  bool IgnoreSameKey = false;
  std::string ContentMD5;
};
struct PutFetchTaskOutput {
  kov::RequestInfo RequestInfo;
  std::string TaskID;
};
struct GetFetchTaskInput {
  std::string TaskID;
};
struct GetFetchTaskOutput {
  kov::RequestInfo RequestInfo;
  std::string State;
};

// POST "?fetch" on the handle's bucket and the input's key; no empty-ETag check.
base::Result<FetchObjectOutput> FetchObject(const Bucket& b, const base::Context& ctx,
                                            const FetchObjectInput& input,
                                            const std::vector<Option>& options = {});
base::Result<PutFetchTaskOutput> PutFetchTask(const Bucket& b, const base::Context& ctx,
                                              const PutFetchTaskInput& input,
                                              const std::vector<Option>& options = {});
// GET "?fetchTask&taskId=" (the task id is sent also when empty).
base::Result<GetFetchTaskOutput> GetFetchTask(const Bucket& b, const base::Context& ctx,
                                              const GetFetchTaskInput& input,
                                              const std::vector<Option>& options = {});

}  // namespace kov
