// One agent and one watchdog per home directory: each process holds an exclusive lock on a
// file in the home directory for its whole life, with its process id written into the file.
// An InstanceLock is owned by one thread; IsInstanceRunning may be called from any thread.
#pragma once

#include <string>

#include "lib/base/error.h"
#include "lib/base/result.h"

namespace cmd {

// The refusal of a second agent of the same home.
inline constexpr const char* kAgentRunningText = "agent already running, please stop it first. ";

// HomeDir() + "/.zelm_agent.lock" and HomeDir() + "/.zelm_agent_daemon.lock".
const std::string& agentLockPath();
const std::string& daemonLockPath();

// A held lock; released when the object goes (or the process ends, however it ends).
class InstanceLock {
 public:
  InstanceLock() = default;
  explicit InstanceLock(int fd) : fd_(fd) {}
  InstanceLock(InstanceLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  InstanceLock& operator=(InstanceLock&& o) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  // Keeps the lock until the process ends, however it ends: the descriptor is never closed, so
  // the kernel lets go of it only as the process exits, after its last code ran. `stop` waits
  // for the lock to go, so a process that held it through its return from main would look
  // ended while it still ran its exit.
  void HoldUntilExit() && { fd_ = -1; }

 private:
  int fd_ = -1;
};

// Takes the lock at path without waiting for a holder (a probe of IsInstanceRunning, which
// holds it for an instant, is waited out for up to 200 ms) and writes this process's id into
// the file. When another process holds it: `busyText` as the error. Other failures name the path and errno.
// The descriptor is close-on-exec, so spawned children never inherit the lock.
base::Result<InstanceLock> AcquireInstanceLock(const std::string& path, const std::string& busyText);

// True while some process holds the lock at path.
bool IsInstanceRunning(const std::string& path);

// The process id the lock's holder wrote into the file at path; empty when there is none.
std::string InstanceHolderPid(const std::string& path);

}  // namespace cmd
