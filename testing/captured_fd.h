// Test helper: what a process writes to one of its descriptors (standard output or standard
// error) goes to a temporary file while a CapturedFd lives; Text reads it back. One per
// descriptor at a time, in tests that run alone in their process.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace testing_util {

class CapturedFd {
 public:
  explicit CapturedFd(int fd) : fd_(fd) {
    char name[] = "/tmp/captured_fd_XXXXXX";
    file_ = ::mkstemp(name);
    path_ = name;
    saved_ = ::dup(fd_);
    ::dup2(file_, fd_);
  }
  ~CapturedFd() {
    Restore();
    ::close(file_);
    ::unlink(path_.c_str());
  }
  CapturedFd(const CapturedFd&) = delete;
  CapturedFd& operator=(const CapturedFd&) = delete;

  // Puts the descriptor back as it was; later writes are no longer captured.
  void Restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
  }
  // Everything written so far.
  std::string Text() const {
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  int fd_;
  int file_ = -1;
  int saved_ = -1;
  std::string path_;
};

}  // namespace testing_util
