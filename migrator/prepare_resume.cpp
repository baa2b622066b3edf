/*
 * Splits key-list text into lines and works out how many leading lines of a window a resumed run
 * must skip. FindResumePoint first walks the keys for an exact match, which needs no ordering.
 * Failing that, it walks them again for the first greater key, which counts only when the whole
 * window proves sorted.
 */
#include "migrator/prepare_resume.h"

#include "lib/base/fmt.h"

namespace migrator {

std::string NextWindowLine(const std::string& window, size_t* pos) {
  size_t end = window.find('\n', *pos);
  if (end == std::string::npos) end = window.size();
  std::string line = window.substr(*pos, end - *pos);
  *pos = end + 1;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

base::Result<ResumePoint> FindResumePoint(const WindowKeys& keys, const std::string& startAfter) {
  constexpr size_t none = static_cast<size_t>(-1);
  size_t lines = 0, exact = none;
  keys([&](const std::optional<std::string>& key) {
    if (exact == none && key && *key == startAfter) exact = lines;
    ++lines;
  });
  if (exact != none) return ResumePoint{exact + 1, true};

  size_t line = 0, firstGreater = none;
  bool sorted = true, havePrevious = false;
  std::string previous;
  keys([&](const std::optional<std::string>& key) {
    const size_t at = line++;
    if (!key || !sorted) return;
    if (havePrevious && *key < previous) sorted = false;
    if (firstGreater == none && *key > startAfter) firstGreater = at;
    previous = *key;
    havePrevious = true;
  });
  if (!sorted) {
    return base::New(base::Sprintf(
        "the resume key %q is no longer in the key list, whose keys are not in order: cannot "
        "tell which lines were packed",
        startAfter));
  }
  if (firstGreater != none) return ResumePoint{firstGreater, true};
  return ResumePoint{lines, false};
}

}  // namespace migrator
