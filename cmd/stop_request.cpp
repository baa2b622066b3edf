/*
 * Keeps a stop request as an empty file whose mere existence is the message, so separate processes
 * can share it without talking to each other. An environment mark on a spawned child decides, in
 * TakeStopRequest, whether a request found there ends the start or is removed.
 */
#include "cmd/stop_request.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/helpers.h"
#include "lib/base/errno_text.h"

namespace cmd {
namespace {

// Set by a watcher in the environment of the peer it restarts.
constexpr const char* kRestartEnv = "ZELM_AGENT_RESTART";

bool startedAsRestart() {
  const char* v = std::getenv(kRestartEnv);
  return v != nullptr && std::strcmp(v, "1") == 0;
}

}  // namespace

const std::string& stopRequestPath() {
  static const std::string path = common::HomeDir() + "/.zelm_agent.stop";
  return path;
}

base::Error MarkStopRequested() {
  if (StopRequested()) return nullptr;
  const std::string& path = stopRequestPath();
  // O_EXCL makes creation atomic and does not follow a link at the path. If another process
  // creates the file after the check above, EEXIST counts as success.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno != EEXIST) return base::New(base::HostPathErrorText("open", path, errno));
  if (fd >= 0) ::close(fd);
  return nullptr;
}

bool StopRequested() {
  struct stat st {};
  // lstat looks at the entry itself, so even a dangling symlink counts as a request.
  return ::lstat(stopRequestPath().c_str(), &st) == 0;
}

void MarkAsRestart(sys::process::SpawnOptions& opts) { opts.Env.emplace_back(kRestartEnv, "1"); }

base::Error ClearStopRequest() {
  if (::unlink(stopRequestPath().c_str()) != 0 && errno != ENOENT) {
    return base::New(base::HostPathErrorText("remove", stopRequestPath(), errno));
  }
  return nullptr;
}

base::Error TakeStopRequest() {
  if (startedAsRestart()) {
    if (StopRequested()) return base::New("a stop was asked, not restarting. ");
    return nullptr;
  }
  return ClearStopRequest();
}

}  // namespace cmd
