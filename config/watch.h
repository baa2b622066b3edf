// Watching the configuration file: a thread of its own calls a handler after
// every change of the file (written, created, or re-pointed through symbolic
// links) until the file is removed, the watcher fails or the watch is stopped.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "lib/base/result.h"
#include "lib/base/thread.h"
#include "lib/sys/fswatch/fswatch.h"

namespace config {

// A running watch. Destroying it stops the watching and joins its thread;
// Stop may be called from any thread but the handler's.
class ConfigWatch {
 public:
  ~ConfigWatch();
  void Stop();

 private:
  friend base::Result<std::unique_ptr<ConfigWatch>> Watch(const std::string&, std::function<void()>);
  ConfigWatch() = default;

  std::unique_ptr<sys::fswatch::Watcher> watcher_;
  base::Thread thread_;
};

// Starts watching the directory that holds file and returns once the
// watching is set up; handle runs on the watch thread after each counted
// change (a burst of events for one save runs it once per event).
base::Result<std::unique_ptr<ConfigWatch>> Watch(const std::string& file, std::function<void()> handle);

}  // namespace config
