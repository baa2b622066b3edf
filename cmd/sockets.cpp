#include "cmd/sockets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/helpers.h"
#include "lib/base/errno_text.h"

namespace cmd {

const std::string& agentSocketPath() {
  static const std::string path = common::HomeDir() + "/.zelm_agent.unix_domain";
  return path;
}

const std::string& daemonSocketPath() {
  static const std::string path = common::HomeDir() + "/.zelm_agent_daemon.unix_domain";
  return path;
}

base::Error prepareSocket(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    // An empty regular file is a placeholder left by an earlier start: the listener replaces
    // only sockets, so it goes. Anything else is left alone (and the listen reports it).
    if (S_ISREG(st.st_mode) && st.st_size == 0) unlink(path.c_str());
    return nullptr;
  }
  if (errno != ENOENT) return base::New(base::HostPathErrorText("stat", path, errno));
  // The probe file proves the directory is writable; it is removed again at once, because the
  // listener removes only a stale socket at this path, never a regular file.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return base::New(base::HostPathErrorText("open", path, errno));
  close(fd);
  unlink(path.c_str());
  return nullptr;
}

}  // namespace cmd
