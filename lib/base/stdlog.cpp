/*
 * Assembles the stamped line in memory, then hands it to descriptor 2 unbuffered.
 */
#include "lib/base/stdlog.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "lib/base/time.h"

namespace base {

void StdLogPrint(std::string_view text) {
  std::string line = Now().Format("2006/01/02 15:04:05 ");
  line.append(text);
  // The prefix keeps line non-empty, so back() is valid even for empty text.
  if (line.back() != '\n') line.push_back('\n');
  size_t done = 0;
  while (done < line.size()) {
    // After a short write, resumes at the first unsent byte.
    ssize_t n = ::write(2, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace base
