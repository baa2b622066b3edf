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

// A Last-Modified that is the answer's own Date, to the second: the answer may have been stamped.
bool stampedWithDate(const Entry* e) {
  return e != nullptr && e->modTime && e->date && e->modTime->Unix() == e->date->Unix();
}

// What two answers show of each other.
struct comparison {
  bool lengthOrTagDiffer = false;  // where both give them
  bool modifiedMoved = false;      // both give a Last-Modified, and they differ
  bool bothStamped = false;        // each Last-Modified is its own answer's Date
  bool sameTag = false;            // both give an entity tag, and it is the same
};

comparison compare(const vfs::ObjectInfo& read, const vfs::ObjectInfo& now, int64_t readLength) {
  const auto* readEntry = dynamic_cast<const Entry*>(&read);
  const auto* nowEntry = dynamic_cast<const Entry*>(&now);
  comparison c;
  const int64_t readSize = read.Size() >= 0 ? read.Size() : readLength;
  c.lengthOrTagDiffer = readSize >= 0 && now.Size() >= 0 && readSize != now.Size();
  if (readEntry != nullptr && nowEntry != nullptr && !readEntry->etag.empty() && !nowEntry->etag.empty()) {
    c.sameTag = opaqueTag(readEntry->etag) == opaqueTag(nowEntry->etag);
    if (!c.sameTag) c.lengthOrTagDiffer = true;
  }
  const base::Time before = read.ModTime();
  const base::Time after = now.ModTime();
  c.modifiedMoved = !before.IsZero() && !after.IsZero() && before != after;
  c.bothStamped = stampedWithDate(readEntry) && stampedWithDate(nowEntry);
  return c;
}

// Whether proof, an answer after now, shows a server that stamps: its Last-Modified is its own
// Date, which moved on from now's, either way (a server's clock may be set back between two
// answers), and it shows the length and tag the read answer showed. A proof at the time of the
// read answer shows nothing new: it may be that answer again (a cache's copy of it).
bool provesStamping(const vfs::ObjectInfo& read, const vfs::ObjectInfo& now, int64_t readLength,
                    const vfs::ObjectInfo* proof) {
  const auto* readEntry = dynamic_cast<const Entry*>(&read);
  const auto* nowEntry = dynamic_cast<const Entry*>(&now);
  const auto* proofEntry = dynamic_cast<const Entry*>(proof);
  if (proofEntry == nullptr || nowEntry == nullptr || !nowEntry->date || !stampedWithDate(proofEntry)) return false;
  const int64_t at = proofEntry->date->Unix();
  if (at == nowEntry->date->Unix()) return false;
  if (readEntry != nullptr && readEntry->date && at == readEntry->date->Unix()) return false;
  return !compare(read, *proof, readLength).lengthOrTagDiffer;
}

std::string shown(const vfs::ObjectInfo& info, int64_t size) {
  std::string out = base::Sprintf("size %d, modified %v", size, info.ModTime());
  const auto* e = dynamic_cast<const Entry*>(&info);
  if (e != nullptr && !e->etag.empty()) out += base::Sprintf(", ETag %s", e->etag);
  return out;
}

}  // namespace

bool StampUnproven(const vfs::ObjectInfo& read, const vfs::ObjectInfo& now, int64_t readLength) {
  const comparison c = compare(read, now, readLength);
  return !c.lengthOrTagDiffer && c.modifiedMoved && c.bothStamped && !c.sameTag;
}

std::string SourceChange(const vfs::ObjectInfo& read, const vfs::ObjectInfo& now, int64_t readLength,
                         const vfs::ObjectInfo* proof) {
  const comparison c = compare(read, now, readLength);
  bool changed = c.lengthOrTagDiffer;
  std::string why;
  if (!changed && c.modifiedMoved) {
    const bool stamps = c.bothStamped && (c.sameTag || provesStamping(read, now, readLength, proof));
    changed = !stamps;
    if (changed && c.bothStamped) {
      why = proof != nullptr ? "; an answer a second later (" + shown(*proof, proof->Size()) +
                                   ") did not show that the server stamps each answer"
                             : "; the server did not show that it stamps each answer";
    }
  }
  if (!changed) return {};
  const int64_t readSize = read.Size() >= 0 ? read.Size() : readLength;
  return shown(now, now.Size()) + " (read with " + shown(read, readSize) + ")" + why;
}

}  // namespace backend::http
