// What a store knows of one entry (ObjectInfo) and the metadata that travels with an object
// (FileOption). Entries are immutable once built and shared between threads as
// std::shared_ptr<const ObjectInfo>; every method may be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "lib/base/error.h"
#include "lib/base/time.h"

namespace backend::vfs {

// User metadata of an object: name to value.
using UserMeta = std::map<std::string, std::string>;

// Metadata that travels with an object. Every field is optional: absent and present-but-empty
// are different states.
struct FileOption {
  std::optional<std::string> ContentType;
  std::optional<std::string> ContentDisposition;
  std::optional<std::string> ContentEncoding;
  std::optional<std::string> ContentLanguage;
  std::optional<std::string> CacheControl;
  std::optional<base::Time> Expires;
  std::optional<::backend::vfs::UserMeta> UserMeta;
  // The expected CRC-64/ECMA of the object as unsigned decimal digits.
  std::optional<std::string> Crc64;
  // The source's entity tag.
  std::optional<std::string> ETag;
};

// One entry of a store: a listed or stat-ed object, directory or link, possibly carrying its
// own listing error.
class ObjectInfo {
 public:
  virtual ~ObjectInfo() = default;

  // The entry's own error; no error for a good entry.
  virtual base::Error Error() const = 0;
  // The metadata to carry to the target.
  virtual ::backend::vfs::FileOption FileOption() const = 0;
  // Copied by the migration engine into the pack entry ("ignore_list").
  virtual bool IgnoreList() const = 0;
  virtual bool IsDir() const = 0;
  virtual bool IsSymlink() const = 0;
  // (true, reason) when the entry cannot be transferred; the reason is read only then.
  virtual std::pair<bool, std::string> IsUnSupportTransfer() const = 0;
  virtual std::string Key() const = 0;
  // The key as the entry holds it for its whole life, where it holds one (nullptr: Key makes
  // it): a listing looks at a directory of millions of keys without copying them.
  virtual const std::string* HeldKey() const { return nullptr; }
  // Last modification; the zero time when unknown.
  virtual base::Time ModTime() const = 0;
  virtual int64_t Size() const = 0;
  // The storage-class text of the kov store ("STANDARD", "IA", ...).
  virtual std::string StorageClass() const = 0;
  // True for local and HDFS entries; nothing acts on it.
  virtual bool SyncDir() const = 0;
};

using ObjectInfoPtr = std::shared_ptr<const ObjectInfo>;

}  // namespace backend::vfs
