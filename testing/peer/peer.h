// A test peer: a child process started by the test that needs it, told to stop by the close of
// its standard input and reaped when the handle goes. One handle per test; not shared.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testing_util {

// A child process. Its standard input is a pipe that closes with the handle (peers stop on
// that); the handle then waits 1.5 s, sends SIGTERM and, after 3 s more, SIGKILL, and reaps
// the child.
class Peer {
 public:
  // Starts argv[0] (a full path). With portLine, waits up to 20 s for a "PORT <n>" line on the
  // child's standard output. nullptr with *why set when it cannot start.
  static std::unique_ptr<Peer> Start(const std::vector<std::string>& argv, bool portLine,
                                     std::string* why);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Writes line and a newline to the child's standard input (a peer's command channel).
  bool WriteLine(const std::string& line);

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  void set_port(int p) { port_ = p; }
  // A directory removed (with its contents) once the child is gone.
  void set_cleanup_dir(std::string dir) { cleanup_dir_ = std::move(dir); }

 private:
  Peer() = default;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int port_ = 0;
  std::string cleanup_dir_;
};

// A started child whose standard input and output are pipes held by the caller.
struct PipedChild {
  pid_t pid = -1;
  int stdinFd = -1;
  int stdoutFd = -1;
};
// Starts argv[0] (a full path); false with *why set when it cannot.
bool SpawnPiped(const std::vector<std::string>& argv, PipedChild* out, std::string* why);

// argv for execve and posix_spawn: pointers into args, ended by nullptr; valid while args is.
std::vector<char*> Argv(const std::vector<std::string>& args);

}  // namespace testing_util
