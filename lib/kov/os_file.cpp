#include "lib/kov/os_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/base/errno_text.h"
#include "lib/base/fmt.h"
#include "lib/kov/error.h"

namespace kov {
namespace {
base::Error Errno(const char* op) { return base::New(base::Sprintf("%s: %s", op, base::HostErrnoText(errno))); }
}  // namespace

base::Result<std::unique_ptr<OsFile>> OsFile::Open(const std::string& path) {
  // Opened without blocking on a FIFO or a device, and kept only when it is a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return base::New(base::Sprintf("open %s: %s", path, std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return base::New(base::Sprintf("open %s: not a regular file", path));
  }
  return std::unique_ptr<OsFile>(new OsFile(fd));
}

OsFile::~OsFile() { Close(); }

base::IoResult OsFile::Read(uint8_t* p, size_t n) {
  if (fd_ < 0) return {0, base::ErrClosedPipe};
  if (n == 0) return {0, {}};
  ssize_t got;
  do {
    got = ::read(fd_, p, n);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return {0, Errno("read")};
  if (got == 0) return {0, base::ErrEOF};
  return {static_cast<size_t>(got), {}};
}

base::Result<int64_t> OsFile::Seek(int64_t offset, int whence) {
  off_t r = ::lseek(fd_, offset, whence == base::SeekStart ? SEEK_SET
                                 : whence == base::SeekCurrent ? SEEK_CUR : SEEK_END);
  if (r < 0) return Errno("seek");
  return static_cast<int64_t>(r);
}

base::Error OsFile::Close() {
  if (fd_ < 0) return {};
  int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0 ? base::Error() : Errno("close");
}

base::Result<int64_t> fileUnreadLength(const OsFile& file) {
  off_t offset = ::lseek(file.fd(), 0, SEEK_CUR);
  if (offset < 0) return Errno("seek");
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return Errno("stat");
  if (offset > st.st_size) return newKovClientError("kov: unexpected file size and(or) offset");
  return static_cast<int64_t>(st.st_size - offset);
}

}  // namespace kov
