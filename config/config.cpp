#include "config/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/base/errno_text.h"
#include "lib/base/atomic_shared_ptr.h"
#include "lib/base/fmt.h"
#include "lib/base/regular_file.h"

namespace config {

namespace {

base::AtomicSharedPtr<const Config>& AgentConfig() {
  static base::AtomicSharedPtr<const Config> slot;
  return slot;
}

// The whole content of a regular file of at most kMaxConfigBytes, with errors in the
// platform's "<op> <path>: <reason>" form. A FIFO or device at the path is refused, never
// waited on; the path may be a link (a mounted configuration is one).
base::Result<std::string> ReadFile(const std::string& file) {
  base::Result<int> opened = base::OpenRegularFile(file, O_RDONLY, {.followFinalLink = true});
  if (!opened.ok()) return opened.err();
  const int fd = *opened;
  std::string data;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      close(fd);
      return base::New(base::Sprintf("read %s: %s", file, base::ErrnoText(e)));
    }
    if (n == 0) break;
    if (data.size() + static_cast<size_t>(n) > kMaxConfigBytes) {
      close(fd);
      return base::New(base::Sprintf("read %s: the file is larger than %d MiB", file, kMaxConfigBytes >> 20));
    }
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return data;
}

}  // namespace

std::shared_ptr<const Config> GetConfig() { return AgentConfig().load(); }

base::Error ReadConfig(const std::string& file) {
  base::Result<std::string> data = ReadFile(file);
  if (!data.ok()) return base::Wrap(data.err(), "read server config failed");
  base::Result<Config> cfg = ParseConfig(*data);
  if (!cfg.ok()) return base::Wrap(cfg.err(), "unmarshal server config failed");
  AgentConfig().store(std::make_shared<const Config>(std::move(*cfg)));
  return {};
}

Config GetDefaultConfig() {
  const char* home = std::getenv("HOME");
  Config c;
  c.AgentId = std::string(kAgentIdPlaceholder);
  c.APIConfig.Ak = std::string(kAkPlaceholder);
  c.APIConfig.Sk = std::string(kSkPlaceholder);
  c.APIConfig.StsToken = std::string(kStsTokenPlaceholder);
  c.APIConfig.Region = std::string(kRegionPlaceholder);
  c.APIConfig.Endpoint = std::string(kEndpointPlaceholder);
  common::LogConfig log;
  log.LogPath = std::string(home ? home : "") + "/zelm_agent/logs/";
  log.RotationTime = 3600;
  log.RotationSize = 500;
  log.LogLevel = "INFO";
  log.AliveTimeHout = 48;
  c.LogConf = log;
  c.Pprof = PprofConfig{true, 14567};
  c.Debug = DebugConfig{true, 14568, "127.0.0.1"};
  Task& t = c.Task;
  t.KOVEndpoint = std::string(kKovEndpointPlaceholder);
  t.PartPoolSize = 10;
  t.WorkPoolSize = 200;
  t.ScannerWorkNum = 8;
  t.ScannerWorkerCacheSize = 1000;
  t.MultipartUploadPartSize = 52428800;
  t.MultiUploadThreshold = 0;
  t.HttpStreamSingleThreshold = 524288000;
  t.KovTransferConfig = KovTransferConfig{2000, 2000, 2000, 0, 0};
  t.SaveCheckPointIntervalSec = 120;
  t.ScannerStatConcurrency = 50;
  t.SavePackConcurrency = 8;
  t.PackStoreSocketTimeout = 60;
  t.PackStoreDialTimeout = 10;
  t.BufferPoolSize = 100;
  t.BufferChunkSize = 33554432;
  return c;
}

int64_t GetDefaultWorkerCacheSize() {
  std::shared_ptr<const Config> cfg = GetConfig();
  if (!cfg || cfg->Task.ScannerWorkerCacheSize < kDefaultWorkerCacheSize) {
    return kDefaultWorkerCacheSize;
  }
  return cfg->Task.ScannerWorkerCacheSize;
}

void detail::SetConfigForTest(std::shared_ptr<const Config> cfg) { AgentConfig().store(std::move(cfg)); }

}  // namespace config
