// The configuration set-up of the agent and watchdog processes: the first
// read, the buffer pool built from it, and the watch that re-reads the file
// on every change. Called once per process from its start-up thread.
#pragma once

#include <memory>
#include <string>

#include "config/watch.h"
#include "lib/base/result.h"

namespace cmd {

// The reload handler: re-reads path; a failure is logged as
// "reload config failed, %s" and keeps the current record; a success
// refreshes the buffer pool.
void reloadConfig(const std::string& path);

// Reads path (a failure is logged as at reload and returned), builds the
// buffer pool from it and starts watching the file with reloadConfig. The
// watch lives as long as the returned handle.
base::Result<std::unique_ptr<config::ConfigWatch>> LoadAndWatchConfig(const std::string& path);

}  // namespace cmd
