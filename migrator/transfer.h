// The records and small helpers shared by the upload ways, the object admission, the pack saver
// and the prepare action: the outcome of one upload way, one object's UploadResult, a part of a
// multipart upload, the source entry with replaced metadata, and the part-size rules. Records are
// values owned by one thread; the wait group and the error slot lock for themselves.
#pragma once

#include <condition_variable>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/vfs/fs.h"
#include "lib/base/error.h"
#include "lib/base/io.h"
#include "lib/base/result.h"
#include "lib/utils/lang/channel/channel.h"
#include "migrator/pack/pack_model.h"

namespace open_api {
struct TaskConfig;
}

namespace migrator {

inline constexpr int64_t MaxUploadPartNum = 10000;
inline constexpr int64_t MultipartUploadPartSize = 52428800;    // 50 MiB
inline constexpr int64_t DefaultMultiPartSizeMin = 4194304;     // 4 MiB
inline constexpr int64_t DefaultMultiPartSizeMax = 5368709120;  // 5 GiB
inline constexpr int64_t UploadPartThreshold = 60;              // seconds
inline constexpr int64_t FiveHundredMB = 524288000;
inline constexpr int64_t SaveCheckPointInterval = 120;  // seconds
// The longest object the multipart way accepts: 10000 parts of the largest part size.
inline constexpr int64_t MaxMultipartObjectSize = MaxUploadPartNum * DefaultMultiPartSizeMax;

// The pack's result queue: results of finished objects, for the pack's saver. Input never waits.
using ResultQueue = utils::lang::channel::Channel<pack::ObjectEntry>;

// What one upload way returns: the target's result (absent on failure), the bytes uploaded and
// the error.
struct WayResult {
  std::optional<backend::vfs::Result> result;
  int64_t size = 0;
  base::Error err;
};

// State, CRC-64, trace and actual size of one object's upload.
struct UploadResult {
  pack::ObjectState State = pack::ObjStateInit;
  std::string Crc64;
  std::string Trace;
  int64_t ActualSize = 0;
};

// One line of a key-list file of the prepare action.
struct PrepackItem {
  std::string Key;  // percent-decoded
  int64_t Size = 0;
  bool HasSize = false;
  bool IsSymlink = false;
  bool IsDir = false;
  std::string Url;
  std::string Crc64;
};

// One part of a multipart upload; part numbers start at 1.
struct PartTask {
  int64_t offset = 0;
  int64_t length = 0;
  int partNumber = 0;
  friend bool operator==(const PartTask&, const PartTask&) = default;
};

// A source entry whose metadata is replaced; every other answer is the wrapped entry's.
class objectInfoWithFileOption final : public backend::vfs::ObjectInfo {
 public:
  objectInfoWithFileOption(backend::vfs::ObjectInfoPtr info, backend::vfs::FileOption opt)
      : info_(std::move(info)), fileOption(std::move(opt)) {}
  base::Error Error() const override { return info_->Error(); }
  backend::vfs::FileOption FileOption() const override { return fileOption; }
  bool IgnoreList() const override { return info_->IgnoreList(); }
  bool IsDir() const override { return info_->IsDir(); }
  bool IsSymlink() const override { return info_->IsSymlink(); }
  std::pair<bool, std::string> IsUnSupportTransfer() const override { return info_->IsUnSupportTransfer(); }
  std::string Key() const override { return info_->Key(); }
  base::Time ModTime() const override { return info_->ModTime(); }
  int64_t Size() const override { return info_->Size(); }
  std::string StorageClass() const override { return info_->StorageClass(); }
  bool SyncDir() const override { return info_->SyncDir(); }

 private:
  backend::vfs::ObjectInfoPtr info_;
  backend::vfs::FileOption fileOption;
};

// The entry with the expected CRC-64 attached, unless it has a non-empty one already or the
// expected text is empty (then the very same entry). Null in, null out.
backend::vfs::ObjectInfoPtr withExpectedCrc64(backend::vfs::ObjectInfoPtr info, const std::string& expected);

// A target-side error as one that never reads as "source gone": a not-found answer of the target
// (a missing bucket or upload) fails the object instead of marking it NotExist. Other errors are
// returned as they are, with their retry decision.
base::Error targetFailure(base::Error err);

// The single/multipart threshold: task.multi_upload_threshold when not 0, else the task's
// BigFileThreshold, else 100 MiB; never below the smallest part (DefaultMultiPartSizeMin).
int64_t multiUploadThresholdOf(const open_api::TaskConfig* task);

// The part size of an object of `size` bytes (task.multipart_upload_part_size is read each call).
int64_t calcMultipartSize(int64_t size);
// The parts of an object of `size` bytes, in part-number order; none for a size of 0 or less.
std::vector<PartTask> genPartTask(int64_t size);

// task.http_stream_single_threshold when positive, else FiveHundredMB.
int64_t httpSingleThreshold();
bool canHTTPStreamSingle(int64_t size, int64_t threshold);
// An error when a known size needs more than MaxUploadPartNum chunks.
base::Error precheckExpectedParts(int64_t size, int chunkSize);
// Fills buf from r; (0, EOF) only when nothing at all was read.
base::IoResult readChunk(base::Reader& r, uint8_t* buf, size_t size);

// The line parsers of the prepare action: an object line (the percent-decoded key) and an HTTP
// line (url,key[,size[,crc64]]). No item and no error: the line is skipped.
base::Result<std::shared_ptr<PrepackItem>> parseObjectLine(const std::string& line);
base::Result<std::shared_ptr<PrepackItem>> parseHTTPLine(const std::string& line);

// A counter of outstanding work that one thread can wait on.
class WaitGroup {
 public:
  void Add(int64_t n = 1) {
    std::lock_guard<std::mutex> g(mu_);
    n_ += n;
  }
  void Done() {
    std::lock_guard<std::mutex> g(mu_);
    if (--n_ <= 0) cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [&] { return n_ <= 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t n_ = 0;
};

// One error shared by the parts of an upload; a later failure replaces the stored one.
class ErrorSlot {
 public:
  void Store(base::Error err) {
    std::lock_guard<std::mutex> g(mu_);
    err_ = std::move(err);
  }
  base::Error Load() const {
    std::lock_guard<std::mutex> g(mu_);
    return err_;
  }

 private:
  mutable std::mutex mu_;
  base::Error err_;
};

}  // namespace migrator
