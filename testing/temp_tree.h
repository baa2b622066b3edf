// Test helper: a fresh directory tree under /tmp with a root directory inside it (so that
// tests can place files above the root), removed at the end. One thread at a time.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace testing_util {

// A fresh directory tree under /tmp, removed at the end.
class TempTree {
 public:
  TempTree() {
    char tmpl[] = "/tmp/localfs_test.XXXXXX";
    char* d = mkdtemp(tmpl);
    EXPECT_NE(d, nullptr);
    base_ = d;
    chmod(base_.c_str(), 0755);
    root_ = base_ + "/root";
    Mkdir("");
  }
  ~TempTree() {
    std::string cmd = "chmod -R u+rwx '" + base_ + "' 2>/dev/null; rm -rf '" + base_ + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << base_;
  }
  // Paths relative to the root; "../x" reaches above it.
  std::string Path(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }
  const std::string& root() const { return root_; }
  const std::string& base() const { return base_; }

  void Mkdir(const std::string& rel, mode_t mode = 0755) {
    ASSERT_EQ(mkdir(Path(rel).c_str(), mode), 0) << rel << ": " << strerror(errno);
    chmod(Path(rel).c_str(), mode);
  }
  void File(const std::string& rel, const std::string& content = "", mode_t mode = 0644) {
    std::ofstream(Path(rel), std::ios::binary) << content;
    chmod(Path(rel).c_str(), mode);
  }
  void Link(const std::string& target, const std::string& rel) {
    ASSERT_EQ(symlink(target.c_str(), Path(rel).c_str()), 0) << rel << ": " << strerror(errno);
  }

 private:
  std::string base_;
  std::string root_;
};

}  // namespace testing_util
