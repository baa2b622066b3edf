// FilterEntry: an ObjectInfo that stands for a directory of the migration engine's include-prefix
// tree, and GetMtime, the origin modification time of a target object. Immutable; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "backend/vfs/object_info.h"

namespace backend::vfs {

class FilterEntry final : public ObjectInfo {
 public:
  FilterEntry(std::string dir, bool isEnd) : Dir(std::move(dir)), IsEnd(isEnd) {}

  base::Error Error() const override { return {}; }
  ::backend::vfs::FileOption FileOption() const override { return {}; }
  bool IgnoreList() const override { return !IsEnd; }
  bool IsDir() const override { return true; }
  bool IsSymlink() const override { return false; }
  std::pair<bool, std::string> IsUnSupportTransfer() const override { return {false, ""}; }
  // Dir with exactly one trailing "/" (the empty text stays empty).
  std::string Key() const override;
  // The current time, read at each call.
  base::Time ModTime() const override;
  int64_t Size() const override { return 0; }
  std::string StorageClass() const override { return "STANDARD"; }
  bool SyncDir() const override { return false; }

  std::string Dir;
  bool IsEnd;
};

std::shared_ptr<const FilterEntry> NewFilterEntry(std::string dir, bool isEnd);

// The user-metadata key under which written objects carry the source's modification time.
inline constexpr const char* kOriginLastModifiedKey = "response-origin-last-modified";

// The origin modification time in Unix seconds and true when userMeta holds
// "response-origin-last-modified" in a form this agent reads (a base-10 signed 64-bit integer,
// or the RFC 3339 text that the kov backend writes); otherwise (mtime's Unix seconds, false).
std::pair<int64_t, bool> GetMtime(const base::Time& mtime, const std::optional<UserMeta>& userMeta);
std::pair<int64_t, bool> GetMtime(const base::Time& mtime, const UserMeta& userMeta);

}  // namespace backend::vfs
