// The host file system as the local backend uses it: stat with and without following links,
// reading the names of a directory, complete link resolution, and files opened for reading.
// Failures are PathError values (operation, path, errno) with the host's texts. The functions
// keep no state and may be called from any thread; one File belongs to one thread at a time.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/io.h"
#include "lib/base/result.h"
#include "lib/base/time.h"

namespace backend::local {

// The failure of a file-system call: "lstat /a/b: no such file or directory".
class PathError final : public base::ErrorObject {
 public:
  PathError(std::string op, std::string path, int err)
      : Op(std::move(op)), Path(std::move(path)), Errno(err) {}
  std::string Message() const override;

  std::string Op;
  std::string Path;
  int Errno;
};

base::Error NewPathError(std::string op, std::string path, int err);

// The error means that the path does not exist (a PathError with ENOENT).
bool IsNotExist(const base::Error& err);
// The error is a permission error (a PathError with EACCES or EPERM).
bool IsPermission(const base::Error& err);

// What a stat says of one file.
struct FileInfo {
  std::string name;  // base name of the stat-ed path
  int64_t size = 0;
  uint32_t mode = 0;  // the file-mode word (mode.h)
  int64_t modTimeNs = 0;  // nanoseconds since the Unix epoch
  int64_t modSec = 0;     // the modification time as the stat gave it
  int64_t modNsec = 0;

  bool IsDir() const;
  // The modification time in the local zone. Built on demand: the zone look-up takes the C
  // library's zone lock, which a listing would otherwise take once per entry on every thread.
  base::Time ModTime() const;
};

FileInfo infoFromStat(const std::string& name, const struct stat& st);

// stat(2) and lstat(2) of path.
base::Result<FileInfo> Stat(const std::string& path);
base::Result<FileInfo> Lstat(const std::string& path);
// lstat of name in the directory dirPath, open as dirFd; errors name the joined path.
base::Result<FileInfo> LstatAt(int dirFd, const std::string& dirPath, const std::string& name);

// The path with every link on the way followed, cleaned.
base::Result<std::string> EvalSymlinks(const std::string& path);

// An open directory: all names at once (without "." and ".."), then close. Opening a path that
// is not a directory succeeds; reading its names then fails with ENOTDIR.
class Dir {
 public:
  ~Dir();
  static base::Result<std::unique_ptr<Dir>> Open(const std::string& path);
  // Takes over fd, an open descriptor of path.
  static std::unique_ptr<Dir> FromFd(std::string path, int fd);
  base::Result<std::vector<std::string>> ReadNames();
  int fd() const { return fd_; }
  base::Error Close();

 private:
  Dir(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_;
  DIR* dir_ = nullptr;  // after the first read
};

// A file opened for reading; closing the body closes the file.
class File final : public base::ReadSeekCloser {
 public:
  ~File() override;
  static base::Result<std::unique_ptr<File>> Open(const std::string& path);
  // Takes over fd, an open descriptor of path.
  static std::unique_ptr<File> FromFd(std::string path, int fd);
  base::IoResult Read(uint8_t* p, size_t n) override;
  base::Result<int64_t> Seek(int64_t offset, int whence) override;
  base::Error Close() override;
  base::Result<FileInfo> Stat() const;
  // The file is a regular file of size bytes, as its stat said: a read that should reach the
  // end asks the host for one byte more, and when the host has no more to give, the next
  // read answers the end without asking again. A file that grew keeps its extra byte for the
  // next read; one that shrank reads its end the usual way.
  void ExpectSize(int64_t size) { expectedSize_ = size; }

 private:
  File(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  base::IoResult readAhead(uint8_t* p, size_t n);

  std::string path_;
  int fd_;
  int64_t expectedSize_ = -1;  // below 0: unknown, every read asks the host
  int64_t pos_ = 0;            // the next byte the caller reads
  bool atEnd_ = false;         // the last read saw the end: the next one gives EOF
  bool haveAhead_ = false;     // ahead_ is the byte at pos_, read already
  uint8_t ahead_ = 0;
};

}  // namespace backend::local
