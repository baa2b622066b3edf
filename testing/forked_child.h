// Test helper: runs a function in a forked child with its own environment changes, so that
// code reading the environment once per process (start-up, configuration) can be checked case
// by case. Returns the text the function produced and what the child wrote on standard output
// and standard error. Call from a test that has no other threads holding locks the child needs.
#pragma once

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_util {

struct ChildResult {
  std::string result;  // what fn returned
  std::string output;  // standard output and standard error of the child
  int status = -1;     // exit status, or -1 when the child did not end in time
};

// env: name -> value; nullopt unsets the variable.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

inline ChildResult RunInChild(const EnvChanges& env, const std::function<std::string()>& fn,
                              std::chrono::seconds timeout = std::chrono::seconds(20)) {
  int res[2], out[2];
  ChildResult r;
  if (::pipe(res) != 0 || ::pipe(out) != 0) return r;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(res[0]);
    ::close(out[0]);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    for (const auto& [k, v] : env) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1); else ::unsetenv(k.c_str());
    }
    const std::string text = fn();
    size_t off = 0;
    while (off < text.size()) {
      const ssize_t n = ::write(res[1], text.data() + off, text.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(res[1]);
  ::close(out[1]);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{res[0], POLLIN, 0}, {out[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.result, &r.output};
  int open = 2;
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    if (::poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int st = 0;
  if (open > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &st, 0);
    return r;
  }
  ::waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

}  // namespace testing_util
