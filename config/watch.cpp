/*
 * Runs a handler on a separate thread when the configuration file changes. Watch subscribes to the
 * parent directory and hands the watcher to WatchLoop, which filters events by path and by the
 * resolved link target. Stop closes the watcher to end the loop, then joins.
 */
#include "config/watch.h"

#include <limits.h>
#include <stdlib.h>

#include "common/named_task.h"
#include "lib/base/path.h"
#include "lib/trace/log/logger.h"

namespace config {

namespace {

// The file at path with every symbolic link resolved; "" when it cannot be.
std::string EvalSymlinks(const std::string& path) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf) == nullptr) return {};
  return buf;
}

void WatchLoop(sys::fswatch::Watcher* watcher, const std::string& configFile,
               const std::function<void()>& handle) {
  std::string realConfigFile = EvalSymlinks(configFile);
  for (;;) {
    std::vector<sys::fswatch::Event> events;
    base::Error err = watcher->Next(&events);
    if (err) {
      if (err != sys::fswatch::ErrClosed) trace::log::Errorf("watch config file failed, %s", err.Message());
      return;
    }
    for (const sys::fswatch::Event& ev : events) {
      std::string currentConfigFile = EvalSymlinks(configFile);
      bool atPath = base::path::Clean(ev.Name) == configFile;
      constexpr uint32_t kWriteOrCreate = sys::fswatch::CloseWrite | sys::fswatch::Create;
      // The second condition catches a link that now resolves elsewhere, whichever name the event
      // carries. An empty result means the path cannot be resolved now, so it is not a change.
      if ((atPath && (ev.Op & kWriteOrCreate)) ||
          (!currentConfigFile.empty() && currentConfigFile != realConfigFile)) {
        realConfigFile = currentConfigFile;
        common::Recovery(common::RunCatching(handle));
      } else if (atPath && (ev.Op & sys::fswatch::Remove)) {
        return;
      }
    }
  }
}

}  // namespace

ConfigWatch::~ConfigWatch() { Stop(); }

void ConfigWatch::Stop() {
  // Closing comes first, because the thread may be waiting in Next and the join would not return.
  if (watcher_) watcher_->Close();
  thread_.Join();
}

base::Result<std::unique_ptr<ConfigWatch>> Watch(const std::string& file, std::function<void()> handle) {
  const std::string configFile = base::path::Clean(file);
  const std::string dir = base::path::Dir(configFile);
  base::Result<std::unique_ptr<sys::fswatch::Watcher>> w = sys::fswatch::Watcher::New();
  if (!w.ok()) return w.err();
  // Watching the directory also reports a new file renamed over the old one.
  if (base::Error err = (*w)->Add(dir)) return err;
  std::unique_ptr<ConfigWatch> cw(new ConfigWatch());
  cw->watcher_ = std::move(*w);
  sys::fswatch::Watcher* watcher = cw->watcher_.get();
  base::Error err = cw->thread_.Start(
      [watcher, configFile, handle = std::move(handle)] { WatchLoop(watcher, configFile, handle); },
      {.name = "config_watch"});
  if (err) return err;
  return cw;
}

}  // namespace config
