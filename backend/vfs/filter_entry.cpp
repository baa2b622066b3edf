/*
 * Answers for directory entries that have no stored object data, and picks an object's
 * modification time. GetMtime prefers the time recorded in user metadata; its bool tells callers
 * whether that or the fallback was used.
 */
#include "backend/vfs/filter_entry.h"

#include "common/helpers.h"
#include "lib/base/strconv.h"

namespace backend::vfs {

std::string FilterEntry::Key() const { return common::WrapDir(Dir); }

base::Time FilterEntry::ModTime() const { return base::Now(); }

std::shared_ptr<const FilterEntry> NewFilterEntry(std::string dir, bool isEnd) {
  return std::make_shared<const FilterEntry>(std::move(dir), isEnd);
}

std::pair<int64_t, bool> GetMtime(const base::Time& mtime, const UserMeta& userMeta) {
  auto it = userMeta.find(kOriginLastModifiedKey);
  if (it != userMeta.end()) {
    // The integer form (seconds since the Unix epoch).
    base::Result<int64_t> n = base::ParseInt(it->second, 10, 64);
    if (n.ok()) return {*n, true};
    // The RFC 3339 form that the kov backend writes.
    base::Result<base::Time> t = base::Parse(base::RFC3339, it->second);
    // "1970-01-01T00:01:00Z" fails as an integer, then parses here to 60. Text that fits neither
    // form is treated like a missing key, with no error.
    if (t.ok()) return {t->Unix(), true};
  }
  return {mtime.Unix(), false};
}

std::pair<int64_t, bool> GetMtime(const base::Time& mtime,
                                  const std::optional<UserMeta>& userMeta) {
  if (!userMeta) return {mtime.Unix(), false};
  return GetMtime(mtime, *userMeta);
}

}  // namespace backend::vfs
