// The S3-compatible source backend: lists (version 1 or 2, flat or one directory level), stats
// and reads the objects of one bucket of another vendor's store through the S3 client. One
// backend per task source; List, Stat, Lstat and Open may be called from many threads at once,
// SetMonitor only once before the backend is shared.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "backend/vfs/vfs.h"
#include "lib/sys/s3/client.h"

namespace backend::s3 {

struct AwsConfig {
  std::string AK;
  std::string SK;
  std::string Region;
  std::string Endpoint;
  int RetryMaxAttempts = 0;  // 0 or less: 3
  std::string RetryMode;     // "adaptive", anything else: "standard"
  bool DisableRetry = false;
  bool UseListObjectsV1 = false;
  bool DisableEncodingTypeUrl = false;
};

// The S3 client's log hook: "WARN" lines at warning level, "DEBUG" at debug level, the rest at
// info level.
class Logger final : public sys::s3::Logger {
 public:
  void Logf(std::string_view classification, const std::string& message) override;
};

class S3 final : public vfs::FsReader, public vfs::LatencyMonitorAware {
 public:
  base::Result<vfs::ListResult> List(const base::Context& ctx, const std::string& dir,
                                     const std::string& marker,
                                     const vfs::ListOption* option) override;
  base::Result<vfs::ObjectInfoPtr> Stat(const base::Context& ctx,
                                        const std::string& path) override;
  base::Result<vfs::ObjectInfoPtr> Lstat(const base::Context& ctx,
                                         const std::string& path) override {
    return Stat(ctx, path);
  }
  base::Result<vfs::OpenResult> Open(const base::Context& ctx, const std::string& path,
                                     const vfs::OpenOption* option) override;
  // "S3Directory" when Delimiter is exactly "/", else "S3".
  std::string Type() const override;
  void SetMonitor(std::shared_ptr<vfs::LatencyMonitor> monitor) override { monitor_ = monitor; }

  std::shared_ptr<sys::s3::Client> Client;
  std::string Bucket;
  std::optional<std::string> Delimiter;
  bool UseListObjectsV1 = false;
  bool DisableEncodingTypeUrl = false;

 private:
  base::Result<vfs::ListResult> listV1(const base::Context& ctx, const std::string& dir,
                                       const std::string& marker, int32_t maxKeys) const;
  base::Result<vfs::ListResult> listV2(const base::Context& ctx, const std::string& dir,
                                       const std::string& marker, int32_t maxKeys) const;
  void Record(vfs::OperationType op, int64_t bytes, base::Duration elapsed,
              const base::Error& err) const;

  std::shared_ptr<vfs::LatencyMonitor> monitor_;
};

// Builds the client and the backend; null (after the warning "s3 load config failed, err: %s")
// when the client cannot be configured.
std::shared_ptr<S3> NewS3(const std::string& bucket, const std::optional<std::string>& delimiter,
                          const AwsConfig& awsConfig);

// The HTTP settings of the backend's client: the S3 client's defaults with the connection
// limits of the task's kov_transfer_config (each when above 0).
sys::http::ClientOptions newHTTPClientOptions();

// NoSuchKey or NotFound anywhere in err's causes.
bool isNotFound(const base::Error& err);

// The listed value decoded when the answer's encoding type is "url"; unchanged otherwise.
base::Result<std::optional<std::string>> decodeString(const std::optional<std::string>& encodingType,
                                                      const std::optional<std::string>& value,
                                                      const std::string& logPrefix,
                                                      const std::string& field);

}  // namespace backend::s3
