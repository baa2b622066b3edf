// Entry: one object or directory prefix of an S3-compatible source, as listed, stat-ed or opened,
// and the map from the store's storage classes to the kov store's. Immutable once built; shared
// between threads as vfs::ObjectInfoPtr.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "backend/vfs/object_info.h"
#include "lib/sys/s3/types.h"

namespace backend::s3 {

// The kov storage class for an S3 storage-class name (compared exactly); "STANDARD" for names
// without an entry and for none.
std::string MapStorageClass(const std::string& s3Class);

class Entry final : public vfs::ObjectInfo {
 public:
  base::Error Error() const override { return err; }
  vfs::FileOption FileOption() const override { return fileOption; }
  bool IgnoreList() const override { return false; }
  bool IsDir() const override { return isDir; }
  bool IsSymlink() const override { return false; }
  std::pair<bool, std::string> IsUnSupportTransfer() const override { return {false, ""}; }
  std::string Key() const override { return key; }
  const std::string* HeldKey() const override { return &key; }
  base::Time ModTime() const override { return modTime; }
  int64_t Size() const override { return size; }
  std::string StorageClass() const override { return MapStorageClass(storageClass); }
  bool SyncDir() const override { return false; }

  std::string key;
  int64_t size = 0;
  base::Time modTime;
  base::Error err;
  vfs::FileOption fileOption;
  bool isDir = false;
  std::string storageClass;
};

// The header values newEntry copies from a head or get result.
struct newEntryParams {
  std::optional<int64_t> contentLength;
  std::optional<base::Time> lastModified;
  std::map<std::string, std::string> metadata;
  std::optional<std::string> contentType;
  std::optional<std::string> cacheControl;
  std::optional<std::string> contentEncoding;
  std::optional<std::string> contentDisposition;
  std::optional<std::string> contentLanguage;
  std::optional<base::Time> expires;
  std::optional<std::string> etag;
  std::optional<std::string> crcEcma;
  std::string storageClass;
};

// A directory entry for a common prefix: key = the prefix ("" when absent), nothing else.
vfs::ObjectInfoPtr NewListDirEntry(const std::optional<std::string>& prefix);
// A listed object (its key already decoded): key, size and modification time only.
vfs::ObjectInfoPtr NewListObjectEntry(const sys::s3::Object& object);
// Entries of a head or get result; a missing result gives an empty entry.
vfs::ObjectInfoPtr NewHeadEntry(const std::string& key, const sys::s3::HeadObjectOutput* result,
                                const std::optional<std::string>& crc64);
vfs::ObjectInfoPtr NewGetEntry(const std::string& key, const sys::s3::GetObjectOutput* result,
                               const std::optional<std::string>& crc64);
vfs::ObjectInfoPtr newEntry(const std::string& key, const newEntryParams& params);

}  // namespace backend::s3
