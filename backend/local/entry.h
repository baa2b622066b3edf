// Entry: one listed or stat-ed object of the local file system, possibly carrying its own
// listing error. Immutable once built; shared between threads as vfs::ObjectInfoPtr.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "backend/local/host.h"
#include "backend/vfs/object_info.h"

namespace backend::local {

class Entry final : public vfs::ObjectInfo {
 public:
  base::Error Error() const override { return err; }
  // Built at each call from what the stat said: the content type by the name's extension and,
  // for an entry that is not a followed link, the local ETag. A listing builds many entries
  // whose options nobody reads before the transfer. Each thread keeps the type of the last
  // extension it looked up (the files read one after another mostly share theirs).
  vfs::FileOption FileOption() const override;
  bool IgnoreList() const override { return false; }
  bool IsDir() const override { return isDir; }
  bool IsSymlink() const override { return isSymlink; }
  // True for named pipes, devices, sockets and irregular files, with
  // "unsupport file mode: <mode text>".
  std::pair<bool, std::string> IsUnSupportTransfer() const override;
  std::string Key() const override { return path; }
  const std::string* HeldKey() const override { return &path; }
  // Built at each call (the zone look-up is not paid by entries nobody asks for a time).
  // An entry that carries only its error has the zero time.
  base::Time ModTime() const override {
    return fromStat ? base::Time::Unix(modSec, modNsec) : base::Time();
  }
  int64_t Size() const override { return size; }
  std::string StorageClass() const override { return "STANDARD"; }
  bool SyncDir() const override { return true; }

  uint32_t Mode() const { return mode; }

  std::string path;
  std::string name;  // the stat-ed base name, which the content type comes from
  base::Error err;
  int64_t size = 0;
  uint32_t mode = 0;
  bool isDir = false;
  bool isSymlink = false;
  int64_t modSec = 0;  // modification time, seconds and nanoseconds since the Unix epoch
  int64_t modNsec = 0;
  int64_t modTimeNs = 0;    // the same in nanoseconds, for the ETag
  bool fromStat = false;  // built from a stat, not an entry of its error only
  bool hasETag = false;   // not a followed link
};

// "%d-%d": modification time in nanoseconds since the Unix epoch, and size.
std::string localETag(const FileInfo& info);
// Whether etag is the local ETag of info (made without building a string).
bool HasLocalETag(const FileInfo& info, std::string_view etag);

// The entry of path from a stat of it.
std::shared_ptr<const Entry> NewEntry(const std::string& path, const FileInfo& info);
// The entry of a symbolic link at path whose target is described by info (no ETag).
std::shared_ptr<const Entry> NewSymlinkEntry(const std::string& path, const FileInfo& info);
// An entry that carries only its error.
std::shared_ptr<const Entry> NewErrorEntry(const std::string& path, bool isSymlink,
                                           base::Error err);

}  // namespace backend::local
