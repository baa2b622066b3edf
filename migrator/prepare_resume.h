// Where a resumed prepare action starts packing again inside the window its checkpoint names,
// and the line splitting of a key-list window shared with the reader. Pure functions.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "lib/base/result.h"

namespace migrator {

// The line of window that begins at *pos, without its "\n" and a "\r" just before it; *pos
// moves past the line.
std::string NextWindowLine(const std::string& window, size_t* pos);

struct ResumePoint {
  size_t skipLines = 0;  // lines at the start of the window that were packed before
  bool found = false;    // packing resumes in this window; later windows skip nothing
};

// The decoded keys of a window's lines: calls visit once per line, in order, with the line's key
// or none for a line that is no entry. May be called more than once.
using WindowKeys =
    std::function<void(const std::function<void(const std::optional<std::string>& key)>& visit)>;

// Packing resumes after the line whose key is startAfter. When no line has it (the file
// changed), a window whose keys are in ascending order resumes at its first key greater than
// startAfter, and one whose keys all sort before it is passed over whole (the search goes on
// in the next window); a window in no order cannot tell what was packed: an error. Holds no
// more than two keys at a time.
base::Result<ResumePoint> FindResumePoint(const WindowKeys& keys, const std::string& startAfter);

}  // namespace migrator
