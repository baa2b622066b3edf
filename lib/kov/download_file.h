// DownloadFile: the resumable download of one object into a local file: one HEAD, ranged GETs
// of the parts in parallel by the task group written at their offsets into the temporary file
// "<target>.<object tag>.temp" (locked by the call from its first write to its rename),
// progress kept in the download checkpoint file, each part read back from the disk and
// checked by its own task as soon as it is written, the parts' CRC-64 checked against the
// store's, then the temporary file renamed onto the target. Runs on the caller's
// thread (every download event is posted there) and works on the caller's input in place; the
// progress listener is called from the part threads too.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/kov/body.h"
#include "lib/kov/client.h"
#include "lib/kov/object.h"
#include "lib/kov/transfer_checkpoint.h"
#include "lib/kov/transfer_group.h"

namespace kov {

enum DownloadEventType : int {
  DownloadEventCreateTempFileSucceed = 1,
  DownloadEventCreateTempFileFailed = 2,
  DownloadEventDownloadPartSucceed = 3,
  DownloadEventDownloadPartFailed = 4,
  DownloadEventDownloadPartAborted = 5,
  DownloadEventRenameTempFileSucceed = 6,
  DownloadEventRenameTempFileFailed = 7,
};

struct DownloadPartInfo {
  int PartNumber = 0;
  int64_t RangeStart = 0;
  int64_t RangeEnd = 0;
};

// The pointers of an event are valid only inside EventChange.
struct DownloadEvent {
  DownloadEventType Type = DownloadEventCreateTempFileSucceed;
  base::Error Err;
  std::string Bucket;
  std::string Key;
  std::string VersionID;
  std::string FilePath;
  const std::string* CheckpointFile = nullptr;
  const std::string* TempFilePath = nullptr;
  const DownloadPartInfo* DowloadPartInfo = nullptr;
};

class DownloadEventListener {
 public:
  virtual ~DownloadEventListener() = default;
  // Called on the transfer's calling thread; the event and what its pointers name are valid
  // during the call only (copy what is needed later).
  virtual void EventChange(const DownloadEvent& event) = 0;
};

struct DownloadFileInput {
  // The object and the options of the HEAD and of every part's GET.
  kov::HeadObjectV2Input HeadObjectV2Input;
  std::string FilePath;  // a file, or a directory to download into
  int64_t PartSize = 0;  // 0: DefaultPartSize
  int TaskNum = 0;
  bool EnableCheckpoint = false;
  std::string CheckpointFile;
  int64_t TrafficLimit = 0;
  kov::DownloadEventListener* DownloadEventListener = nullptr;
  kov::DataTransferListener* DataTransferListener = nullptr;
  kov::RateLimiter* RateLimiter = nullptr;
  std::shared_ptr<kov::CancelHook> CancelHook;
  // Set by the call: the file written and its temporary file.
  std::string filePath;
  std::string tempFile;
};

struct DownloadFileOutput {
  kov::HeadObjectV2Output HeadObjectV2Output;
};

// A null input fails with InputIsNilClientError.
base::Result<DownloadFileOutput> DownloadFile(const ClientV2& c, const base::Context& ctx,
                                              DownloadFileInput* input);

base::Error validateDownloadInput(DownloadFileInput* input, bool isCustomDomain);

// Whether each downloaded part is read back from the temporary file and checked against the
// bytes written (on by default; a benchmark turns it off to measure what the check costs).
extern std::atomic<bool> downloadReadBack;

// Test seam: called just before the finished temporary file is renamed onto the target, its
// checkpoint already set aside (nullptr: none).
void setDownloadRenameHookForTest(void (*hook)(const std::string& tempFile));

// The temporary file of a download of an object to target: "<target>.<tag>.temp", the tag (24
// characters of URL-safe Base64) an MD5 digest that tells every bucket, key and version apart.
// A target name too long for that (the file system's name limit) gives a shorter name made
// with a digest of the target's name.
std::string downloadTempFilePath(const std::string& target, const std::string& bucket,
                                 const std::string& key, const std::string& versionId);

}  // namespace kov
