// An open file as a request body: reads, seeks and closes through its descriptor, so the length
// probe of request building can send it with a Content-Length. One OsFile belongs to one thread.
#pragma once

#include <memory>
#include <string>

#include "lib/base/io.h"
#include "lib/base/result.h"

namespace kov {

class OsFile final : public base::ReadSeekCloser {
 public:
  // Follows links; a FIFO, a device or a directory is refused without blocking on it.
  static base::Result<std::unique_ptr<OsFile>> Open(const std::string& path);
  ~OsFile() override;
  base::IoResult Read(uint8_t* p, size_t n) override;
  base::Result<int64_t> Seek(int64_t offset, int whence) override;
  base::Error Close() override;
  int fd() const { return fd_; }

 private:
  explicit OsFile(int fd) : fd_(fd) {}
  int fd_;
};

// The bytes left to read: the file's size minus its current offset.
base::Result<int64_t> fileUnreadLength(const OsFile& file);

}  // namespace kov
