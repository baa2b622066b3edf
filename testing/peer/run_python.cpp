#include "testing/peer/run_python.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "testing/peer/peer.h"

extern char** environ;

namespace testing_util {

std::string RunPython(const std::string& script, const std::vector<std::string>& args,
                      const std::string& input, bool* ok) {
  *ok = false;
  std::vector<std::string> all = {"/usr/bin/python3", script};
  all.insert(all.end(), args.begin(), args.end());
  PipedChild child;
  if (!SpawnPiped(all, &child, nullptr)) return {};
  std::thread writer([fd = child.stdinFd, &input] {
    size_t off = 0;
    while (off < input.size()) {
      ssize_t n = write(fd, input.data() + off, input.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    close(fd);
  });
  std::string out;
  char buf[4096];
  while (true) {
    ssize_t n = read(child.stdoutFd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  writer.join();
  close(child.stdoutFd);
  int status = 0;
  waitpid(child.pid, &status, 0);
  *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return out;
}

}  // namespace testing_util
