#include "lib/platform/env/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/base/regular_file.h"

namespace platform::env {

namespace {

// The host's files may be links into a configuration directory; what they name must be a
// regular file, and the open never waits.
int openHostFile(const std::string& file) {
  base::Result<int> fd = base::OpenRegularFile(file, O_RDONLY, {.followFinalLink = true});
  return fd.ok() ? *fd : -1;
}

// Reads up to n bytes; 0 at the end, -1 on an error.
ssize_t readSome(int fd, char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::read(fd, buf, n);
    if (got >= 0 || errno != EINTR) return got;
  }
}

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

}  // namespace

bool readHostFile(const std::string& file, size_t maxBytes, std::string* out) {
  const int fd = openHostFile(file);
  if (fd < 0) return false;
  FdCloser closer{fd};
  std::string content;
  char buf[8192];
  for (ssize_t n; (n = readSome(fd, buf, sizeof buf)) != 0;) {
    if (n < 0) return false;
    content.append(buf, static_cast<size_t>(n));
    if (content.size() > maxBytes) return false;
  }
  *out = std::move(content);
  return true;
}

bool forEachHostFileLine(const std::string& file, size_t maxBytes,
                         const std::function<void(std::string_view line)>& onLine) {
  const int fd = openHostFile(file);
  if (fd < 0) return false;
  FdCloser closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > maxBytes) return false;
  std::string pending;  // the start of a line not yet ended
  size_t total = 0;
  char buf[8192];
  for (ssize_t got; (got = readSome(fd, buf, sizeof buf)) != 0;) {
    if (got < 0) return false;
    const size_t n = static_cast<size_t>(got);
    total += n;
    if (total > maxBytes) return false;
    std::string_view chunk(buf, n);
    for (size_t nl; (nl = chunk.find('\n')) != std::string_view::npos; chunk.remove_prefix(nl + 1)) {
      if (pending.empty()) {
        onLine(chunk.substr(0, nl));
      } else {
        pending.append(chunk.substr(0, nl));
        onLine(pending);
        pending.clear();
      }
    }
    pending.append(chunk);
  }
  if (!pending.empty()) onLine(pending);
  return true;
}

}  // namespace platform::env
