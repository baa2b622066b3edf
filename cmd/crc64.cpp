// The crc64 tool: prints the CRC-64/ECMA of a local file as a decimal number.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <vector>

#include "cmd/commands.h"
#include "lib/base/errno_text.h"
#include "lib/base/fmt.h"
#include "lib/sys/crc64/crc64.h"

namespace cmd {

namespace {

}  // namespace

base::Error runCrc64(sys::cli::Context& c) {
  const std::string file = c.String("file");
  if (file.empty()) return base::New("file path is required");
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return base::New(base::Sprintf("failed to open file: %v", base::Sprintf("open %s: %s", file, base::ErrnoText(errno))));
  }
  std::vector<uint8_t> buf(1 << 20);
  uint64_t crc = 0;
  for (;;) {
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      close(fd);
      return base::New(
          base::Sprintf("failed to calculate crc64: %v", base::Sprintf("read %s: %s", file, base::ErrnoText(e))));
    }
    if (n == 0) break;
    crc = sys::crc64::Update(crc, buf.data(), static_cast<size_t>(n));
  }
  close(fd);
  c.Out() << base::Sprintf("%d\n", crc);
  return {};
}

}  // namespace cmd
