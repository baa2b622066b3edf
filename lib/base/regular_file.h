// Opening the agent's own files at configured or derived paths (log, lock, pid, token and host
// files): a FIFO or device at the path is refused instead of waited on, and so is a symbolic
// link planted as the path's last name, and, for writing, a file with other (hard) links (a log
// file may instead get a new file at its name). Stateless; callable from any thread.
#pragma once

#include <sys/types.h>

#include <string>

#include "lib/base/errno_text.h"
#include "lib/base/result.h"

namespace base {

struct RegularFileOptions {
  mode_t mode = 0644;  // of a file the open creates
  // Files the agent writes never follow a final link; inputs the platform may hand over as a
  // link into a mounted volume (a token file) may.
  bool followFinalLink = false;
  // The errno texts of the errors: the platform's by default, HostErrnoText for callers that
  // print the C library's.
  std::string (*errnoText)(int) = ErrnoText;
  // For a file opened for writing with O_CREAT that has other (hard) links: put a new file at
  // the name, so that the other names keep their bytes, instead of refusing it. For logs, whose
  // file a backup may have linked (`cp -al`); never for a file whose identity matters (a lock).
  bool replaceLinked = false;
};

// Opens path with flags (O_RDONLY, O_WRONLY | O_CREAT | O_APPEND, ...), never waiting in the
// open, and keeps the descriptor only when it is a regular file; the caller closes it. The
// descriptor is close-on-exec and blocking again once open. Opened for writing, a file with
// more than one link is refused (or, with replaceLinked, replaced by a new file at the name, the
// linked file left as it is; writers that find it linked at once replace it once, and each ends
// on the file at the name), and O_TRUNC cuts the file only after these checks. Errors:
// "open <path>: <errno text>", "open <path>: not a regular file" for a link, FIFO, socket,
// device or directory, "open <path>: the file has other names (a hard link)".
Result<int> OpenRegularFile(const std::string& path, int flags, const RegularFileOptions& opts = {});

// For a log file open at fd that was opened at path: whether its writer moves on to the file at
// the name (opened again with replaceLinked): another regular file is there (another writer of
// the log put a new file at the name), or the open file has gained other names (a backup's hard
// link, `cp -al`), which then stop growing. Anything else at the name (nothing, a FIFO, a link)
// is not followed. One fstat and one lstat.
bool MovesOnAtName(int fd, const std::string& path);

}  // namespace base
