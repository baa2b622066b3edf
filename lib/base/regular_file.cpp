#include "lib/base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace

Result<int> OpenRegularFile(const std::string& path, int flags, const RegularFileOptions& opts) {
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
    ::close(fd);
    return New("open " + path + ": the file has other names (a hard link)");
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

}  // namespace base
