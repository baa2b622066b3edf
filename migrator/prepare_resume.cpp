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

base::Result<ResumePoint> FindResumePoint(const std::vector<std::optional<std::string>>& keys,
                                          const std::string& startAfter) {
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] && *keys[i] == startAfter) return ResumePoint{i + 1, true};
  }
  const std::string* previous = nullptr;
  for (const auto& key : keys) {
    if (!key) continue;
    if (previous != nullptr && *key < *previous) {
      return base::New(base::Sprintf(
          "the resume key %q is no longer in the key list, whose keys are not in order: cannot "
          "tell which lines were packed",
          startAfter));
    }
    previous = &*key;
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] && *keys[i] > startAfter) return ResumePoint{i, true};
  }
  return ResumePoint{keys.size(), false};
}

}  // namespace migrator
