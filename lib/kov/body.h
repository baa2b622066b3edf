// The reader wrappers every kov upload and download body passes through: no-close, progress
// events, rate limit, CRC-64 (also the value of the CRC trailer) and a length limit for part
// uploads. Every wrapper passes seeks to the body inside and restarts its own counters on a
// rewind. A wrapper stack belongs to one request or response and is read by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/base/context.h"
#include "lib/base/duration.h"
#include "lib/base/io.h"
#include "lib/base/result.h"
#include "lib/kov/crc.h"

namespace kov {

enum DataTransferType : int {
  DataTransferStarted = 1,
  DataTransferProgress = 2,
  DataTransferSucceeded = 3,
  DataTransferFailed = 4,
};

struct DataTransferStatus {
  int64_t TotalBytes = 0;
  int64_t ConsumedBytes = 0;
  int64_t RWOnceBytes = 0;
  DataTransferType Type = DataTransferStarted;
  int RetryCount = 0;
};

// Caller-supplied; called synchronously inside the reads of the body.
class DataTransferListener {
 public:
  virtual ~DataTransferListener() = default;
  virtual void DataTransferStatusChange(const DataTransferStatus& status) = 0;
};

// Caller-supplied: grants want bytes, or says how long to wait before asking again.
class RateLimiter {
 public:
  virtual ~RateLimiter() = default;
  struct Grant {
    bool ok;
    base::Duration wait;
  };
  virtual Grant Acquire(int64_t want) = 0;
};

inline constexpr int64_t DefaultProgressCallbackSize = 524288;

void postDataTransferStatus(DataTransferListener* listener, const DataTransferStatus& status);

// A value source of a request trailer.
class trailerValue {
 public:
  virtual ~trailerValue() = default;
  virtual int64_t GetLength() const = 0;
  virtual base::Result<std::string> GetValue() const = 0;
};

// A body that can be read, closed and (when the body inside can) sought.
class wrappedBody : public base::ReadSeekCloser {};

// A plain reader as a closable body whose closing does nothing.
class nopCloser final : public wrappedBody {
 public:
  explicit nopCloser(base::Reader* base) : base_(base) {}
  base::IoResult Read(uint8_t* p, size_t n) override { return base_->Read(p, n); }
  base::Result<int64_t> Seek(int64_t offset, int whence) override;
  base::Error Close() override { return {}; }

 private:
  base::Reader* base_;
};

class readCloserWithListener final : public wrappedBody {
 public:
  readCloserWithListener(DataTransferListener* listener, std::unique_ptr<wrappedBody> base,
                         int64_t total)
      : listener_(listener), base_(std::move(base)), total_(total) {}
  base::IoResult Read(uint8_t* p, size_t n) override;
  base::Result<int64_t> Seek(int64_t offset, int whence) override;
  base::Error Close() override { return base_->Close(); }

 private:
  void post(DataTransferType type, int64_t once);
  DataTransferListener* listener_;
  std::unique_ptr<wrappedBody> base_;
  int64_t consumed_ = 0;
  int64_t subtotal_ = 0;
  int64_t total_;
  bool onceEof_ = false;
  int retryCount_ = 0;
};

// Waits for the limiter's allowance before each read; a cancelled context ends the wait with
// the context's error.
class ReadCloserWithLimiter final : public wrappedBody {
 public:
  ReadCloserWithLimiter(RateLimiter* limiter, std::unique_ptr<wrappedBody> base,
                        base::Context ctx = {})
      : limiter_(limiter), base_(std::move(base)), ctx_(std::move(ctx)) {}
  base::IoResult Read(uint8_t* p, size_t n) override;
  base::Result<int64_t> Seek(int64_t offset, int whence) override;
  base::Error Close() override { return base_->Close(); }

 private:
  RateLimiter* limiter_;
  int64_t acquireN_ = 0;
  std::unique_ptr<wrappedBody> base_;
  base::Context ctx_;
};

// Feeds every byte read to the digest; with serverCrc != 0 checks it when the body ends.
class readCloserWithCRC final : public wrappedBody, public trailerValue {
 public:
  readCloserWithCRC(uint64_t serverCrc, std::shared_ptr<Hash64> checker,
                    std::unique_ptr<wrappedBody> base)
      : serverCrc_(serverCrc), checker_(std::move(checker)), base_(std::move(base)) {}
  base::IoResult Read(uint8_t* p, size_t n) override;
  base::Result<int64_t> Seek(int64_t offset, int whence) override;
  base::Error Close() override { return base_->Close(); }
  int64_t GetLength() const override { return 12; }
  base::Result<std::string> GetValue() const override {
    return crc64Base64(checker_->Sum64());
  }

 private:
  uint64_t serverCrc_;
  std::shared_ptr<Hash64> checker_;
  std::unique_ptr<wrappedBody> base_;
};

struct crcChecker {
  std::shared_ptr<Hash64> checker;
  uint64_t serverCrc = 0;
};

// Stacks, innermost first: the body (or a nopCloser), listener, limiter, CRC. The body is not
// owned unless it is handed over with ownBody (then closing the stack closes and frees it).
std::unique_ptr<wrappedBody> wrapReader(base::Reader* body, int64_t totalBytes,
                                        DataTransferListener* listener, RateLimiter* limiter,
                                        const crcChecker* checker,
                                        std::unique_ptr<base::ReadCloser> ownBody = nullptr,
                                        base::Context ctx = {});
std::unique_ptr<wrappedBody> wrapCloser(base::Reader* body);

// At most N bytes of the reader (one part of a file); a seek from the start restores N.
class wrapLimiterReader final : public base::ReadSeeker {
 public:
  wrapLimiterReader(base::Reader* base, int64_t n) : Base(base), rawN(n), N(n) {}
  base::IoResult Read(uint8_t* p, size_t n) override;
  base::Result<int64_t> Seek(int64_t offset, int whence) override;

  base::Reader* Base;
  int64_t rawN;
  int64_t N;
};
std::unique_ptr<wrapLimiterReader> newWrapLimiterReader(base::Reader* base, int64_t n);

}  // namespace kov
