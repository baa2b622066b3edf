// Entry: one listed or stat-ed object of an HDFS source, possibly carrying its own listing
// error. Immutable once built; shared between threads as vfs::ObjectInfoPtr.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "backend/hdfs/client.h"
#include "backend/vfs/object_info.h"

namespace backend::hdfs {

class Entry final : public vfs::ObjectInfo {
 public:
  base::Error Error() const override { return err; }
  vfs::FileOption FileOption() const override { return fileOption; }
  bool IgnoreList() const override { return false; }
  bool IsDir() const override { return isDir; }
  bool IsSymlink() const override { return isSymlink; }
  std::pair<bool, std::string> IsUnSupportTransfer() const override { return {false, ""}; }
  std::string Key() const override { return path; }
  const std::string* HeldKey() const override { return &path; }
  base::Time ModTime() const override { return modTime; }
  int64_t Size() const override { return size; }
  std::string StorageClass() const override { return "STANDARD"; }
  bool SyncDir() const override { return true; }
  uint32_t Mode() const { return mode; }

  std::string path;
  vfs::FileOption fileOption;  // only ContentType and ETag are ever set
  base::Error err;
  int64_t size = 0;
  uint32_t mode = 0;
  bool isDir = false;
  bool isSymlink = false;
  base::Time modTime;
};

// "%d-%d": modification time in nanoseconds since the Unix epoch, and size.
std::string GenerateETag(const FileInfo& info);
std::shared_ptr<const Entry> NewEntry(const std::string& path, const FileInfo& info);
// An entry that carries only its error.
std::shared_ptr<const Entry> NewErrorEntry(const std::string& path, bool isSymlink, base::Error err);

}  // namespace backend::hdfs
