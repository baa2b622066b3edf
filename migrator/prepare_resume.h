// Where a resumed prepare action starts packing again inside the window its checkpoint names,
// and the line splitting of a key-list window shared with the reader. Pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/result.h"

namespace migrator {

// The line of window that begins at *pos, without its "\n" and a "\r" just before it; *pos
// moves past the line.
std::string NextWindowLine(const std::string& window, size_t* pos);

struct ResumePoint {
  size_t skipLines = 0;  // lines at the start of the window that were packed before
  bool found = false;    // packing resumes in this window; later windows skip nothing
};

// keys: the decoded key of every line of the window, in order (none for a line that is not an
// entry). Packing resumes after the line whose key is startAfter. When no line has it (the file
// changed), a window whose keys are in ascending order resumes at its first key greater than
// startAfter, and one whose keys all sort before it is passed over whole (the search goes on
// in the next window); a window in no order cannot tell what was packed: an error.
base::Result<ResumePoint> FindResumePoint(const std::vector<std::optional<std::string>>& keys,
                                          const std::string& startAfter);

}  // namespace migrator
