// ResumableCopyObject: the server-side copy of one object of any size into a multipart upload
// on the destination, source ranges copied in parallel by the task group, progress kept in the
// copy checkpoint file. Every part copy carries the source's ETag as its If-Match, so a source
// changing mid-way fails the remaining parts. Runs on the caller's thread (every copy event is
// posted there) and works on its own copy of the input.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/base/time.h"
#include "lib/kov/client.h"
#include "lib/kov/multipart.h"
#include "lib/kov/transfer_checkpoint.h"
#include "lib/kov/transfer_group.h"

namespace kov {

enum CopyEventType : int {
  CopyEventCreateMultipartUploadSucceed = 1,
  CopyEventCreateMultipartUploadFailed = 2,
  CopyEventUploadPartCopySucceed = 3,
  CopyEventUploadPartCopyFailed = 4,
  CopyEventUploadPartCopyAborted = 5,
  CopyEventCompleteMultipartUploadSucceed = 6,
  CopyEventCompleteMultipartUploadFailed = 7,
};

// The pointers of an event are valid only inside EventChange.
struct CopyEvent {
  CopyEventType Type = CopyEventCreateMultipartUploadSucceed;
  base::Error Err;
  std::string Bucket;
  std::string Key;
  const std::string* UploadID = nullptr;
  std::string SrcBucket;
  std::string SrcKey;
  std::string SrcVersionID;
  const std::string* CheckpointFile = nullptr;
  const copyPartInfo* CopyPartInfo = nullptr;
};

class CopyEventListener {
 public:
  virtual ~CopyEventListener() = default;
  // Called on the transfer's calling thread; the event and what its pointers name are valid
  // during the call only (copy what is needed later).
  virtual void EventChange(const CopyEvent& event) = 0;
};

struct ResumableCopyObjectInput {
  // The destination and the options of its multipart upload.
  kov::CreateMultipartUploadV2Input CreateMultipartUploadV2Input;
  std::string SrcBucket;
  std::string SrcKey;
  std::string SrcVersionID;
  std::string CopySourceIfMatch;
  base::Time CopySourceIfModifiedSince;
  std::string CopySourceIfNoneMatch;
  base::Time CopySourceIfUnmodifiedSince;
  std::string CopySourceSSECAlgorithm;
  std::string CopySourceSSECKey;
  std::string CopySourceSSECKeyMD5;
  int64_t PartSize = 0;  // 0: DefaultPartSize
  int TaskNum = 0;
  bool EnableCheckpoint = false;
  std::string CheckpointFile;
  int64_t TrafficLimit = 0;
  kov::CopyEventListener* CopyEventListener = nullptr;
  std::shared_ptr<kov::CancelHook> CancelHook;
};

struct ResumableCopyObjectOutput {
  kov::RequestInfo RequestInfo;
  std::string Bucket;
  std::string Key;
  std::string UploadID;
  std::string Etag;
  std::string Location;
  std::string VersionID;
  uint64_t HashCrc64ecma = 0;
  std::string SSECAlgorithm;
  std::string SSECKeyMD5;
  std::string EncodingType;
};

// A part size outside [MinPartSize, MaxPartSize] fails with InvalidPartSize (0 takes the
// default); the worker count is clamped to 1..1000.
base::Result<ResumableCopyObjectOutput> ResumableCopyObject(const ClientV2& c,
                                                            const base::Context& ctx,
                                                            const ResumableCopyObjectInput& input);

}  // namespace kov
