/*
 * Wraps the POSIX calls for stat, directory listing and reading, and reports their failures as
 * PathError values carrying errno. Stat, Lstat, LstatAt and File::Stat fill their results through
 * infoFromStat, while Dir and File own a descriptor until Close or the destructor. File::Read
 * chooses between a plain read and readAhead by comparing pos_ with expectedSize_; both advance
 * pos_, and readAhead may leave a held byte or an end mark that the next Read or Seek must settle.
 */
#include "backend/local/host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "backend/local/mode.h"
#include "lib/base/errno_text.h"
#include "lib/base/path.h"

namespace backend::local {

std::string PathError::Message() const { return base::PathErrorText(Op, Path, Errno); }

base::Error NewPathError(std::string op, std::string path, int err) {
  return base::MakeError<PathError>(std::move(op), std::move(path), err);
}

// Looks only at the error object itself: an ENOENT carried inside an error of another type gives
// false.
bool IsNotExist(const base::Error& err) {
  const auto* p = dynamic_cast<const PathError*>(err.get());
  return p != nullptr && p->Errno == ENOENT;
}

bool IsPermission(const base::Error& err) {
  const auto* p = dynamic_cast<const PathError*>(err.get());
  return p != nullptr && (p->Errno == EACCES || p->Errno == EPERM);
}

bool FileInfo::IsDir() const { return (mode & ModeDir) != 0; }

base::Time FileInfo::ModTime() const { return base::Time::Unix(modSec, modNsec); }

FileInfo infoFromStat(const std::string& name, const struct stat& st) {
  FileInfo fi;
  fi.name = name;
  fi.size = st.st_size;
  fi.mode = ModeFromStat(st.st_mode);
  fi.modSec = st.st_mtim.tv_sec;
  fi.modNsec = st.st_mtim.tv_nsec;
  // Seconds and nanoseconds in one number: 2 s and 5 ns become 2000000005.
  fi.modTimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return fi;
}

base::Result<FileInfo> Stat(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return NewPathError("stat", path, errno);
  return infoFromStat(base::path::Base(path), st);
}

base::Result<FileInfo> Lstat(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return NewPathError("lstat", path, errno);
  return infoFromStat(base::path::Base(path), st);
}

base::Result<FileInfo> LstatAt(int dirFd, const std::string& dirPath, const std::string& name) {
  struct stat st;
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // Saved before Join runs, because building the joined string may change errno.
    int err = errno;
    return NewPathError("lstat", base::path::Join(dirPath, name), err);
  }
  return infoFromStat(name, st);
}

// realpath needs every component to exist, so a dangling link fails here, reported under the
// operation name "lstat".
base::Result<std::string> EvalSymlinks(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return NewPathError("lstat", path, errno);
  return base::path::Clean(buf);
}

// ---- Dir ----

Dir::~Dir() { Close(); }

base::Result<std::unique_ptr<Dir>> Dir::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return NewPathError("open", path, errno);
  return std::unique_ptr<Dir>(new Dir(path, fd));
}

std::unique_ptr<Dir> Dir::FromFd(std::string path, int fd) {
  return std::unique_ptr<Dir>(new Dir(std::move(path), fd));
}

// The stream stays in dir_ and is not rewound, so a second call goes on where the first stopped.
// On a failure the names gathered so far are dropped.
base::Result<std::vector<std::string>> Dir::ReadNames() {
  if (fd_ < 0) return NewPathError("readdirent", path_, EBADF);
  if (dir_ == nullptr) {
    // fdopendir takes over the descriptor it is given, and closedir closes it. Handing it a
    // duplicate keeps fd_ usable through fd() and leaves it for Close to close separately.
    int dup = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return NewPathError("readdirent", path_, errno);
    dir_ = ::fdopendir(dup);
    if (dir_ == nullptr) {
      int e = errno;
      ::close(dup);
      return NewPathError("readdirent", path_, e);
    }
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    struct dirent* d = ::readdir(dir_);
    if (d == nullptr) {
      if (errno != 0) return NewPathError("readdirent", path_, errno);
      break;
    }
    const char* n = d->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    names.emplace_back(n);
  }
  return names;
}

base::Error Dir::Close() {
  if (fd_ < 0) return NewPathError("close", path_, EBADF);
  if (dir_ != nullptr) {
    ::closedir(dir_);
    dir_ = nullptr;
  }
  int rc = ::close(fd_);
  // Cleared even when close failed, so that the destructor cannot close a number the system may
  // since have given to another file.
  fd_ = -1;
  if (rc != 0) return NewPathError("close", path_, errno);
  return {};
}

// ---- File ----

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<std::unique_ptr<File>> File::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return NewPathError("open", path, errno);
  return std::unique_ptr<File>(new File(path, fd));
}

std::unique_ptr<File> File::FromFd(std::string path, int fd) {
  return std::unique_ptr<File>(new File(std::move(path), fd));
}

base::IoResult File::Read(uint8_t* p, size_t n) {
  if (fd_ < 0) return {0, NewPathError("read", path_, EBADF)};
  if (n == 0) return {0, {}};
  // The held byte is handed out alone, without a host call, even when n is larger. The check for n
  // == 0 has to come first, as this writes p[0].
  if (haveAhead_) {
    haveAhead_ = false;
    p[0] = ahead_;
    ++pos_;
    return {1, {}};
  }
  if (atEnd_) {
    // Seen in the read before: the end is given once, and later reads ask the host again.
    atEnd_ = false;
    return {0, base::ErrEOF};
  }
  // Only a read that could reach the stated end looks ahead. With size 10 and reads of 4, those at
  // 0 and 4 are plain (4 and 8 are below 10); the one at 8 gets 2 bytes and sets atEnd_.
  if (expectedSize_ >= 0 && pos_ + static_cast<int64_t>(n) >= expectedSize_) return readAhead(p, n);
  for (;;) {
    ssize_t r = ::read(fd_, p, n);
    if (r > 0) {
      pos_ += r;
      return {static_cast<size_t>(r), {}};
    }
    if (r == 0) return {0, base::ErrEOF};
    if (errno == EINTR) continue;
    return {0, NewPathError("read", path_, errno)};
  }
}

// Fills p and then ahead_ with one readv, so a single call also shows whether the file goes on.
// For a 10-byte file with a stated size of 6 and n = 6, readv returns 7: the caller gets 6, pos_
// becomes 6, and the seventh byte waits in ahead_.
base::IoResult File::readAhead(uint8_t* p, size_t n) {
  struct iovec iov[2] = {{p, n}, {&ahead_, 1}};
  for (;;) {
    ssize_t r = ::readv(fd_, iov, 2);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return {0, NewPathError("read", path_, errno)};
    if (r == 0) return {0, base::ErrEOF};
    const size_t got = static_cast<size_t>(r);
    if (got > n) {
      haveAhead_ = true;
      pos_ += static_cast<int64_t>(n);
      return {n, {}};
    }
    pos_ += r;
    // A regular file gives fewer bytes than asked for only at its end. Trusted where the
    // end lies where the stat put it; short of it (the file shrank), the host is asked.
    atEnd_ = pos_ >= expectedSize_;
    return {got, {}};
  }
}

base::Result<int64_t> File::Seek(int64_t offset, int whence) {
  if (fd_ < 0) return NewPathError("seek", path_, EBADF);
  // The host's position is one byte past the caller's while a byte is held.
  if (whence == SEEK_CUR && haveAhead_) offset -= 1;
  // With the host at 7 and pos_ at 6, Seek(0, SEEK_CUR) moves by -1 and returns 6. The flags are
  // cleared only after success, so a failed seek keeps the held byte.
  off_t r = ::lseek(fd_, offset, whence);
  if (r < 0) return NewPathError("seek", path_, errno);
  haveAhead_ = false;
  atEnd_ = false;
  pos_ = r;
  return static_cast<int64_t>(r);
}

base::Error File::Close() {
  if (fd_ < 0) return NewPathError("close", path_, EBADF);
  int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) return NewPathError("close", path_, errno);
  return {};
}

base::Result<FileInfo> File::Stat() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return NewPathError("stat", path_, errno);
  return infoFromStat(base::path::Base(path_), st);
}

}  // namespace backend::local
