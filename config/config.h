// The agent's configuration record, read from its YAML file and published
// whole: GetConfig hands every reader the current immutable record without a
// lock, and ReadConfig replaces it in one step. Safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/log_setup.h"
#include "lib/base/error.h"
#include "lib/base/result.h"

namespace config {

struct APIConfig {
  std::string Ak;        // ak
  std::string Sk;        // sk
  std::string StsToken;  // sts_token
  std::string Region;    // region
  std::string Endpoint;  // endpoint
  friend bool operator==(const APIConfig&, const APIConfig&) = default;
};

struct PprofConfig {
  bool Enable = false;  // enable
  int64_t Addr = 0;     // port
  friend bool operator==(const PprofConfig&, const PprofConfig&) = default;
};

struct DebugConfig {
  bool Enable = false;  // enable
  int64_t Addr = 0;     // port
  // The address the debug server listens on; empty: 127.0.0.1, this host only.
  std::string Host{};   // host
  friend bool operator==(const DebugConfig&, const DebugConfig&) = default;
};

struct KovTransferConfig {
  int64_t MaxConnsPerHost = 0;      // max_conns_per_host
  int64_t MaxIdleConns = 0;         // max_idle_conns
  int64_t MaxIdleConnsPerHost = 0;  // max_idle_conns_per_host
  int64_t WriteTimeout = 0;         // write_timeout, seconds
  int64_t ReadTimeout = 0;          // read_timeout, seconds
  friend bool operator==(const KovTransferConfig&, const KovTransferConfig&) = default;
};

// The task section; sizes in bytes, intervals in seconds.
struct Task {
  std::string KOVEndpoint;                  // kov_endpoint
  std::string HadoopConfDir;                // hadoop_conf_dir
  int64_t PartPoolSize = 0;                 // part_pool_size
  int64_t WorkPoolSize = 0;                 // work_pool_size
  int64_t ScannerWorkNum = 0;               // scanner_work_num
  int64_t ScannerWorkerCacheSize = 0;       // scanner_worker_cache_size
  int64_t MultipartUploadPartSize = 0;      // multipart_upload_part_size
  int64_t MultiUploadThreshold = 0;         // multi_upload_threshold
  int64_t HttpStreamSingleThreshold = 0;    // http_stream_single_threshold
  bool UseSimpleList = false;               // use_simple_list
  bool UseListObjectsV1 = false;            // use_list_objects_v1
  bool DisableEncodingTypeUrl = false;      // disable_encoding_type_url
  std::optional<::config::KovTransferConfig> KovTransferConfig;  // kov_transfer_config
  bool EnableAdaptive = false;              // enable_adaptive
  bool EnableRateLimiter = false;           // enable_rate_limiter
  int64_t SaveCheckPointIntervalSec = 0;    // save_check_point_interval_sec
  int64_t ScannerStatConcurrency = 0;       // scanner_stat_concurrency
  int64_t SavePackConcurrency = 0;          // save_pack_concurrency
  bool SkipCycleSymlink = false;            // skip_cycle_symlink
  int64_t PackStoreSocketTimeout = 0;       // pack_store_socket_timeout
  int64_t PackStoreDialTimeout = 0;         // pack_store_dial_timeout
  int64_t PackMaxBytes = 0;                 // pack_max_bytes
  int64_t BufferPoolSize = 0;               // buffer_pool_size
  int64_t BufferChunkSize = 0;              // buffer_chunk_size
  std::string InnerBucketEndpoint;          // inner_bucket_endpoint
  friend bool operator==(const Task&, const Task&) = default;
};

// The root of the file. Absent sections held as optional stay absent.
struct Config {
  std::string AgentId;                             // agent_id
  ::config::APIConfig APIConfig;                   // api_config
  std::optional<::common::LogConfig> LogConf;      // log_conf
  std::optional<::config::PprofConfig> Pprof;      // pprof
  std::optional<::config::DebugConfig> Debug;      // debug
  ::config::Task Task;                             // task
  friend bool operator==(const Config& a, const Config& b);
};

inline bool SameLogConfig(const std::optional<::common::LogConfig>& a,
                          const std::optional<::common::LogConfig>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return a->LogPath == b->LogPath && a->RotationTime == b->RotationTime && a->RotationSize == b->RotationSize &&
         a->LogLevel == b->LogLevel && a->AliveTimeHout == b->AliveTimeHout;
}

inline bool operator==(const Config& a, const Config& b) {
  return a.AgentId == b.AgentId && a.APIConfig == b.APIConfig && SameLogConfig(a.LogConf, b.LogConf) &&
         a.Pprof == b.Pprof && a.Debug == b.Debug && a.Task == b.Task;
}

// Placeholders of the template; a configured value equal to its placeholder
// counts as unset.
inline constexpr std::string_view kAgentIdPlaceholder = "*** Provide your agent id ***";
inline constexpr std::string_view kAkPlaceholder = "*** Provide your access key ***";
inline constexpr std::string_view kSkPlaceholder = "*** Provide your secret key ***";
inline constexpr std::string_view kStsTokenPlaceholder = "*** Provide your security token ***";
inline constexpr std::string_view kRegionPlaceholder = "*** Provide your region ***";
inline constexpr std::string_view kEndpointPlaceholder = "https://your-endpoint";
inline constexpr std::string_view kKovEndpointPlaceholder = "https://your-endpoint";

// The value, or "" when it is its template placeholder.
inline std::string UnlessPlaceholder(std::string_view value, std::string_view placeholder) {
  return value == placeholder ? std::string() : std::string(value);
}

inline constexpr int64_t kDefaultWorkerCacheSize = 1000;

// The largest configuration file that is read; a longer one (or an endless one such as
// /dev/zero) is refused.
inline constexpr size_t kMaxConfigBytes = 16 << 20;

// The current record; null before the first successful ReadConfig.
std::shared_ptr<const Config> GetConfig();

// Reads and parses file; on success the new record becomes the current one.
// Errors: "read server config failed: <cause>" and
// "unmarshal server config failed: <cause>"; nothing is published on error.
base::Error ReadConfig(const std::string& file);

// Parses YAML text into a new record (what ReadConfig publishes).
base::Result<Config> ParseConfig(std::string_view text);

// A new record holding the template's values (HOME read at the call).
Config GetDefaultConfig();

// task.scanner_worker_cache_size, but at least 1000 (1000 without a record).
int64_t GetDefaultWorkerCacheSize();

namespace detail {
// Replaces the current record (tests only; null clears it).
void SetConfigForTest(std::shared_ptr<const Config> cfg);
}  // namespace detail

}  // namespace config
