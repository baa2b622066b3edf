#include "testing/peer/peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace testing_util {
namespace {

// Reads one line from fd within timeoutMs; false on timeout or end of stream.
bool ReadLine(int fd, int timeoutMs, std::string* line) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  line->clear();
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int rc = poll(&p, 1, static_cast<int>(left));
    if (rc <= 0) {
      if (rc < 0 && errno == EINTR) continue;
      return false;
    }
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n <= 0) return false;
    if (c == '\n') return true;
    line->push_back(c);
  }
}

// True once the child has ended (and is reaped) within `limit`.
bool WaitExit(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    // ECHILD: no child of this process holds the pid any more; a signal to it could only reach
    // whatever process holds that number now.
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

bool SpawnPiped(const std::vector<std::string>& argv, PipedChild* out, std::string* why) {
  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0) {
    if (why) *why = "pipe failed";
    return false;
  }
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    close(in_pipe[0]);
    close(in_pipe[1]);
    if (why) *why = "pipe failed";
    return false;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  pid_t pid = -1;
  std::vector<char*> args = Argv(argv);
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    if (why) *why = "cannot start " + argv[0] + ": " + std::strerror(rc);
    return false;
  }
  *out = PipedChild{pid, in_pipe[1], out_pipe[0]};
  return true;
}

std::vector<char*> Argv(const std::vector<std::string>& args) {
  std::vector<char*> out;
  for (const std::string& a : args) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

std::unique_ptr<Peer> Peer::Start(const std::vector<std::string>& argv, bool portLine,
                                  std::string* why) {
  PipedChild child;
  if (!SpawnPiped(argv, &child, why)) return nullptr;
  std::unique_ptr<Peer> p(new Peer());
  p->pid_ = child.pid;
  p->stdin_fd_ = child.stdinFd;
  p->stdout_fd_ = child.stdoutFd;
  if (portLine) {
    std::string line;
    bool found = false;
    while (!found && ReadLine(p->stdout_fd_, 20000, &line)) {
      found = line.rfind("PORT ", 0) == 0;
    }
    // "PORT 0" is the line of a peer that listens on a Unix socket.
    if (found) p->port_ = std::atoi(line.c_str() + 5);
    if (!found || p->port_ < 0) {
      if (why) *why = argv[0] + " printed no port";
      return nullptr;
    }
  }
  return p;
}

bool Peer::WriteLine(const std::string& line) {
  std::string l = line + "\n";
  size_t done = 0;
  while (done < l.size()) {
    ssize_t n = write(stdin_fd_, l.data() + done, l.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

Peer::~Peer() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (pid_ > 0) {
    bool gone = WaitExit(pid_, std::chrono::milliseconds(1500));
    if (!gone) {
      kill(pid_, SIGTERM);
      gone = WaitExit(pid_, std::chrono::seconds(3));
    }
    if (!gone) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  if (stdout_fd_ >= 0) close(stdout_fd_);
  if (!cleanup_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(cleanup_dir_, ec);
  }
}

}  // namespace testing_util
