// UploadFile: the resumable upload of one local file as one object through a multipart upload,
// parts read from the file in parallel by the task group, progress kept in the upload
// checkpoint file, the whole-object CRC-64 checked at the end. The call runs on the caller's
// thread (every upload event is posted there) and works on the caller's input in place; the
// progress listener is called from the part threads too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/kov/body.h"
#include "lib/kov/client.h"
#include "lib/kov/multipart.h"
#include "lib/kov/transfer_checkpoint.h"
#include "lib/kov/transfer_group.h"

namespace kov {

enum UploadEventType : int {
  UploadEventCreateMultipartUploadSucceed = 1,
  UploadEventCreateMultipartUploadFailed = 2,
  UploadEventUploadPartSucceed = 3,
  UploadEventUploadPartFailed = 4,
  UploadEventUploadPartAborted = 5,
  UploadEventCompleteMultipartUploadSucceed = 6,
  UploadEventCompleteMultipartUploadFailed = 7,
};

// Handed to the listener with an event: its pointers are valid only inside EventChange.
struct UploadPartInfo {
  int PartNumber = 0;
  int64_t PartSize = 0;
  int64_t Offset = 0;
  const std::string* ETag = nullptr;
  const uint64_t* HashCrc64ecma = nullptr;
};

struct UploadEvent {
  UploadEventType Type = UploadEventCreateMultipartUploadSucceed;
  base::Error Err;
  std::string Bucket;
  std::string Key;
  const std::string* UploadID = nullptr;
  const std::string* CheckpointFile = nullptr;
  const kov::UploadPartInfo* UploadPartInfo = nullptr;
};

class UploadEventListener {
 public:
  virtual ~UploadEventListener() = default;
  // Called on the transfer's calling thread; the event and what its pointers name are valid
  // during the call only (copy what is needed later).
  virtual void EventChange(const UploadEvent& event) = 0;
};

struct UploadFileInput {
  // The object and its settings; its own GenericInput serves the create request only.
  kov::CreateMultipartUploadV2Input CreateMultipartUploadV2Input;
  std::string FilePath;
  int64_t PartSize = 0;  // 0: DefaultPartSize
  int TaskNum = 0;
  bool EnableCheckpoint = false;
  std::string CheckpointFile;
  int64_t TrafficLimit = 0;
  kov::DataTransferListener* DataTransferListener = nullptr;
  kov::UploadEventListener* UploadEventListener = nullptr;
  kov::RateLimiter* RateLimiter = nullptr;
  std::shared_ptr<kov::CancelHook> CancelHook;
  // The part requests, the completion and every abort.
  kov::GenericInput GenericInput;
};

struct UploadFileOutput {
  kov::RequestInfo RequestInfo;
  std::string Bucket;
  std::string Key;
  std::string UploadID;
  std::string ETag;
  std::string Location;
  std::string VersionID;
  uint64_t HashCrc64ecma = 0;
  std::string SSECAlgorithm;
  std::string SSECKeyMD5;
  std::string EncodingType;
};

// A null input fails with InputIsNilClientError.
base::Result<UploadFileOutput> UploadFile(const ClientV2& c, const base::Context& ctx,
                                          UploadFileInput* input);

// Defaults and checks the input in place (part size, directory source, checkpoint path,
// worker count). A checkpoint an earlier release named in a checkpoint directory is taken when
// it records the source's absolute path, or its path as given, its size and its modification
// time st with the source's bytes in the parts it records as stored; one beside the source is
// taken whenever it names the bucket and key, and moved to today's name.
base::Error validateUploadInput(UploadFileInput* input, bool sourceIsDir, bool isCustomDomain,
                                const sourceFileStat& st);
base::Error validateUploadInput(UploadFileInput* input, bool sourceIsDir, bool isCustomDomain);

}  // namespace kov
