// Entry: one object or common prefix of a kov bucket, as listed, stat-ed or opened. Immutable
// once built; shared between threads as vfs::ObjectInfoPtr.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "backend/vfs/object_info.h"
#include "lib/kov/meta.h"

namespace backend::kov {

class Entry final : public vfs::ObjectInfo {
 public:
  base::Error Error() const override { return {}; }
  // Every content-header text present (empty when the store gave none), Expires present, the
  // user metadata, no Crc64, and ETag only when the store gave one.
  vfs::FileOption FileOption() const override;
  bool IgnoreList() const override { return false; }
  bool IsDir() const override { return isDir; }
  bool IsSymlink() const override { return false; }
  std::pair<bool, std::string> IsUnSupportTransfer() const override { return {false, ""}; }
  std::string Key() const override { return key; }
  const std::string* HeldKey() const override { return &key; }
  base::Time ModTime() const override { return lastModifyTime; }
  int64_t Size() const override { return size; }
  std::string StorageClass() const override { return storageClass; }
  bool SyncDir() const override { return false; }

  std::string key;
  int64_t size = 0;
  base::Time lastModifyTime;
  std::string contentType;
  std::string contentEncoding;
  std::string contentLanguage;
  std::string cacheControl;
  std::string contentDisposition;
  base::Time expires;
  std::optional<vfs::UserMeta> userMeta;
  std::string etag;
  bool isDir = false;
  std::string storageClass;
};

// The entry of key from the object metadata of a head or get reply.
Entry entryFromMeta(const std::string& key, const ::kov::ObjectMetaV2& meta);

}  // namespace backend::kov
