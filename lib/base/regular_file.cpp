#include "lib/base/regular_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "lib/base/errno_text.h"

namespace base {

namespace {

Error notRegular(const std::string& path) { return New("open " + path + ": not a regular file"); }

// Whether a failed open met something other than a regular file: the final link refused by
// O_NOFOLLOW, or a FIFO without a reader refused by O_NONBLOCK.
bool metNonRegular(const std::string& path, int err, bool follow) {
  if (err != ELOOP && err != ENXIO) return false;
  struct stat st {};
  return (follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0 && !S_ISREG(st.st_mode);
}

Error linked(const std::string& path) { return New("open " + path + ": the file has other names (a hard link)"); }

// Puts a new empty file at path in one step (created beside it under a hidden name, then renamed
// over it): whatever else names the old file keeps it unchanged.
Error replaceAtName(const std::string& path, mode_t mode, std::string (*errnoText)(int)) {
  static std::atomic<unsigned> serial{0};
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  for (int attempt = 0; attempt < 100; attempt++) {
    const std::string tmp = dir + "." + base + ".new." + std::to_string(::getpid()) + "." +
                            std::to_string(serial.fetch_add(1, std::memory_order_relaxed));
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return New("open " + tmp + ": " + errnoText(errno));
    ::close(fd);
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
      const int err = errno;
      ::unlink(tmp.c_str());
      return New("rename " + tmp + ": " + errnoText(err));
    }
    return {};
  }
  return New("open " + path + ": no free name beside it for a new file");
}

// The replacement of one linked file by one writer at a time: several writers of a log (the
// agent and its watchdog) may find its file linked at the same instant, and a rename over the
// name by the second would take the name from the new file the first has opened, whose lines
// would then go to a file no name holds. Each replaces only under an exclusive lock on the
// linked file, and only while the name still names that file. A lock held by someone else
// longer than a moment is not waited for.
Error replaceLinkedAtName(int linkedFd, const std::string& path, mode_t mode, std::string (*errnoText)(int)) {
  constexpr auto kLockWait = std::chrono::milliseconds(200);
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  while (::flock(linkedFd, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  struct stat mine {}, named {};
  if (::fstat(linkedFd, &mine) == 0 && ::lstat(path.c_str(), &named) == 0 &&
      (mine.st_dev != named.st_dev || mine.st_ino != named.st_ino)) {
    return {};  // another writer put a new file at the name: the next open takes it
  }
  return replaceAtName(path, mode, errnoText);
}

// Whether the file open at fd is still the one at path: another writer of the log may have put
// a new file at the name between the open and its checks (the file opened then has one name, the
// backup's, and lines written to it would miss the log).
bool stillAtName(int fd, const std::string& path) {
  struct stat mine {}, named {};
  return ::fstat(fd, &mine) == 0 && ::lstat(path.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
         mine.st_ino == named.st_ino;
}

// One open with every check; *isLinked tells a refusal for other names, and with linkedFd the
// linked file stays open there (the caller closes it) instead of being closed.
Result<int> openOnce(const std::string& path, int flags, const RegularFileOptions& opts, bool* isLinked,
                     int* linkedFd = nullptr) {
  const int always = O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (opts.followFinalLink ? 0 : O_NOFOLLOW);
  // A file is cut only once it is known to be one the agent may write: O_TRUNC waits for the
  // checks below.
  const bool truncate = (flags & O_TRUNC) != 0;
  int fd = ::open(path.c_str(), (flags & ~O_TRUNC) | always, opts.mode);
  if (fd < 0) {
    const int err = errno;
    if (metNonRegular(path, err, opts.followFinalLink)) return notRegular(path);
    return New("open " + path + ": " + opts.errnoText(err));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return New("stat " + path + ": " + opts.errnoText(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return notRegular(path);
  }
  // A file with other names (a hard link planted at the path) would be written under those
  // names too.
  if ((flags & O_ACCMODE) != O_RDONLY && st.st_nlink > 1) {
    if (linkedFd != nullptr) {
      *linkedFd = fd;
    } else {
      ::close(fd);
    }
    *isLinked = true;
    return linked(path);
  }
  if (truncate && ::ftruncate(fd, 0) != 0) {
    const int err = errno;
    ::close(fd);
    return New("truncate " + path + ": " + opts.errnoText(err));
  }
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

}  // namespace

Result<int> OpenRegularFile(const std::string& path, int flags, const RegularFileOptions& opts) {
  const bool mayReplace = opts.replaceLinked && (flags & O_CREAT) != 0 && (flags & O_ACCMODE) != O_RDONLY;
  // A few rounds: another writer of the same log may replace the name between the rename and
  // the open; its new file has one name too.
  for (int round = 0;; round++) {
    bool isLinked = false;
    int linkedFd = -1;
    Result<int> fd = openOnce(path, flags, opts, &isLinked, mayReplace && round < 3 ? &linkedFd : nullptr);
    if (fd.ok() && mayReplace && round < 3 && !stillAtName(*fd, path)) {
      ::close(*fd);  // replaced between the open and its checks: the next round opens the new file
      continue;
    }
    if (!isLinked || linkedFd < 0) return fd;
    Error err = replaceLinkedAtName(linkedFd, path, opts.mode, opts.errnoText);
    ::close(linkedFd);  // and its lock
    if (err) return err;
  }
}

bool MovesOnAtName(int fd, const std::string& path) {
  struct stat mine {}, named {};
  if (::fstat(fd, &mine) != 0 || ::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return false;
  return mine.st_dev != named.st_dev || mine.st_ino != named.st_ino || mine.st_nlink > 1;
}

}  // namespace base
