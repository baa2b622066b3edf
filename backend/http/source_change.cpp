#include "backend/http/source_change.h"

#include <string_view>

#include "backend/http/entry.h"
#include "lib/base/fmt.h"

namespace backend::http {
namespace {

// The opaque part of an entity tag: a weak tag ("W/...") names the same version as its strong
// form for this comparison.
std::string_view opaqueTag(std::string_view tag) {
  if (tag.size() >= 2 && (tag[0] == 'W' || tag[0] == 'w') && tag[1] == '/') tag.remove_prefix(2);
  return tag;
}

// A Last-Modified that is the answer's own Date, to the second: the server stamped the answer.
bool stampedWithDate(const Entry* e) {
  return e != nullptr && e->modTime && e->date && e->modTime->Unix() == e->date->Unix();
}

std::string shown(const vfs::ObjectInfo& info, const Entry* e, int64_t size) {
  std::string out = base::Sprintf("size %d, modified %v", size, info.ModTime());
  if (e != nullptr && !e->etag.empty()) out += base::Sprintf(", ETag %s", e->etag);
  return out;
}

}  // namespace

std::string SourceChange(const vfs::ObjectInfo& read, const vfs::ObjectInfo& now, int64_t readLength) {
  const auto* readEntry = dynamic_cast<const Entry*>(&read);
  const auto* nowEntry = dynamic_cast<const Entry*>(&now);
  const int64_t readSize = read.Size() >= 0 ? read.Size() : readLength;
  bool changed = readSize >= 0 && now.Size() >= 0 && readSize != now.Size();
  if (readEntry != nullptr && nowEntry != nullptr && !readEntry->etag.empty() && !nowEntry->etag.empty() &&
      opaqueTag(readEntry->etag) != opaqueTag(nowEntry->etag)) {
    changed = true;
  }
  const base::Time before = read.ModTime();
  const base::Time after = now.ModTime();
  if (!before.IsZero() && !after.IsZero() && before != after &&
      !(stampedWithDate(readEntry) && stampedWithDate(nowEntry))) {
    changed = true;
  }
  if (!changed) return {};
  return shown(now, nowEntry, now.Size()) + " (read with " + shown(read, readEntry, readSize) + ")";
}

}  // namespace backend::http
