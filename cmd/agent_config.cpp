/*
 * Reads the configuration before sizing the buffer pool from it, at start and again on each file
 * change.
 */
#include "cmd/agent_config.h"

#include "config/config.h"
#include "lib/trace/log/logger.h"
#include "migrator/bounded_buffer_pool.h"

namespace cmd {

void reloadConfig(const std::string& path) {
  if (base::Error err = config::ReadConfig(path)) {
    trace::log::Errorf("reload config failed, %s", err.Message());
    return;
  }
  migrator::RefreshBufferPool();
}

base::Result<std::unique_ptr<config::ConfigWatch>> LoadAndWatchConfig(const std::string& path) {
  if (base::Error err = config::ReadConfig(path)) {
    trace::log::Errorf("reload config failed, %s", err.Message());
    return err;
  }
  migrator::InitBufferPoolFromConfig();
  // The lambda holds its own copy of path, since it can run long after this call has returned.
  return config::Watch(path, [path] { reloadConfig(path); });
}

}  // namespace cmd
