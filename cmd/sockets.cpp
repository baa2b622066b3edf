#include "cmd/sockets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/helpers.h"
#include "lib/trace/log/logger.h"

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
  if (lstat(path.c_str(), &st) == 0) return nullptr;
  if (errno != ENOENT) return base::New("stat " + path + ": " + std::strerror(errno));
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    base::Error err = base::New("open " + path + ": " + std::strerror(errno));
    trace::log::Errorf("create agent socket failed, %s", err.Message());
    return err;
  }
  close(fd);
  return nullptr;
}

}  // namespace cmd
