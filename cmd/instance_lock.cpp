#include "cmd/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/helpers.h"
#include "lib/base/errno_text.h"
#include "lib/base/regular_file.h"

namespace cmd {

const std::string& agentLockPath() {
  static const std::string path = common::HomeDir() + "/.zelm_agent.lock";
  return path;
}

const std::string& daemonLockPath() {
  static const std::string path = common::HomeDir() + "/.zelm_agent_daemon.lock";
  return path;
}

InstanceLock& InstanceLock::operator=(InstanceLock&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) close(fd_);
}

namespace {

base::Error sysError(const char* op, const std::string& path) {
  const int no = errno;  // by value: building the text may touch errno
  return base::New(std::string(op) + " " + path + ": " + base::HostErrnoText(no));
}

// Whether fd is still the file path names (device and inode).
bool namesFile(int fd, const std::string& path) {
  struct stat mine, named;
  if (fstat(fd, &mine) != 0 || lstat(path.c_str(), &named) != 0) return false;
  return mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

// The exclusive lock on fd without waiting for a holder, 0 or -1 with errno. IsInstanceRunning
// takes the lock shared for an instant: a lock refused while such a probe looks is tried again
// for a moment (a holder for life holds it past that), so a start beside a `stop` or a start
// that probes is not taken for a second instance.
int lockExclusive(int fd) {
  constexpr auto kProbeGrace = std::chrono::milliseconds(200);
  const auto deadline = std::chrono::steady_clock::now() + kProbeGrace;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

}  // namespace

base::Result<InstanceLock> AcquireInstanceLock(const std::string& path, const std::string& busyText) {
  // A lock file removed or replaced between the open and the lock would leave this process
  // holding a lock nobody else can see: the name is opened again until the locked file is its.
  constexpr int kAttempts = 8;
  for (int attempt = 0; attempt < kAttempts; attempt++) {
    base::Result<int> opened =
        base::OpenRegularFile(path, O_RDWR | O_CREAT, {.mode = 0600, .errnoText = base::HostErrnoText});
    if (!opened.ok()) return opened.err();
    const int fd = *opened;
    InstanceLock lock(fd);
    if (lockExclusive(fd) != 0) {
      if (errno == EWOULDBLOCK) return base::New(busyText);
      return sysError("lock", path);
    }
    if (!namesFile(fd, path)) continue;
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
      return sysError("write", path);
    }
    return lock;
  }
  return base::New("lock " + path + ": the file was replaced each time it was locked");
}

bool IsInstanceRunning(const std::string& path) {
  base::Result<int> opened = base::OpenRegularFile(path, O_RDONLY);
  if (!opened.ok()) return false;
  const int fd = *opened;
  bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

std::string InstanceHolderPid(const std::string& path) {
  base::Result<int> opened = base::OpenRegularFile(path, O_RDONLY);
  if (!opened.ok()) return "";
  char buf[24];
  const ssize_t n = pread(*opened, buf, sizeof buf, 0);
  close(*opened);
  std::string pid;
  for (ssize_t i = 0; i < n && buf[i] >= '0' && buf[i] <= '9'; i++) pid.push_back(buf[i]);
  return pid;
}

}  // namespace cmd
