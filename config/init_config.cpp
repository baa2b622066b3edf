/*
 * Writes the default configuration template to a path that must not exist yet. runInitConfig makes
 * the parent folder if needed, creates the file exclusively, writes the rendered text and reports
 * success only after the file has closed without error. A failure after creation removes the file
 * again, so a later run can start afresh.
 */
#include "config/init_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>

#include "lib/base/errno_text.h"
#include "lib/base/fmt.h"
#include "lib/base/path.h"

namespace config {

namespace {

// Files hold credentials once filled in, so only the owner may read them.
constexpr mode_t kConfigFileMode = 0600;
constexpr mode_t kConfigDirMode = 0750;

// Creates dir and its missing ancestors; the text of the first failure.
std::optional<std::string> MkdirAll(const std::string& dir, mode_t mode) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    return base::PathErrorText("mkdir", dir, ENOTDIR);
  }
  // Ancestors are made first: for /a/b/c with only /a present, the calls go up to /a, then create
  // /a/b and /a/b/c on the way back.
  std::string parent = base::path::Dir(dir);
  if (parent != dir && parent != "." && parent != "/") {
    if (auto err = MkdirAll(parent, mode)) return err;
  }
  if (mkdir(dir.c_str(), mode) != 0) {
    int e = errno;
    // Another process may create the directory between the stat above and this mkdir; that counts
    // as success.
    if (e == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
    return base::PathErrorText("mkdir", dir, e);
  }
  return std::nullopt;
}

base::Error WriteAll(int fd, const std::string& path, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    // write may take only part of the data, so off moves by what was accepted and the loop goes on
    // from there.
    ssize_t n = write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::New(base::PathErrorText("write", path, errno));
    }
    off += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

base::Error runInitConfig(const std::string& path, std::ostream& out) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    std::string parent = base::path::Dir(path);
    if (stat(parent.c_str(), &st) != 0) {
      if (auto err = MkdirAll(parent, kConfigDirMode)) {
        return base::New(base::Sprintf("Cannot create parent folder for [%s], %s. ", path, *err));
      }
    }
  } else if (S_ISDIR(st.st_mode)) {
    return base::New(base::Sprintf("The specified config path [%s] is a folder, not a file. ", path));
  }

  // O_EXCL makes the existence check and the creation one step, so a file that appears after the
  // stat above is still not overwritten.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kConfigFileMode);
  if (fd < 0) {
    if (errno == EEXIST) {
      return base::New(base::Sprintf("The specified config file [%s] already exists. ", path));
    }
    return base::New(base::Sprintf("create config file err:%s", base::PathErrorText("open", path, errno)));
  }
  base::Error err = WriteAll(fd, path, RenderTemplate(GetDefaultConfig()));
  if (close(fd) != 0 && !err) err = base::New(base::PathErrorText("close", path, errno));
  if (err) {
    unlink(path.c_str());  // a half-written template would block the next run
    return base::New(base::Sprintf("execute config template err: %s", err.Message()));
  }
  out << "Init config successful, config path: " << path << "\n";
  return {};
}

}  // namespace config
