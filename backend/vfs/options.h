// The option and result records of the storage calls: OpenOption, ListOption, TaskOption,
// ListResult, OpenResult and Result. Plain values; one record belongs to one call (an
// OpenResult's body is read by one thread at a time).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/vfs/object_info.h"
#include "lib/base/io.h"

namespace backend::vfs {

struct OpenOption {
  std::optional<int64_t> Offset;  // first byte to read
  std::optional<int64_t> Length;  // number of bytes
  std::optional<std::string> Etag;  // the entity tag the object must still have
};

struct ListOption {
  std::optional<int32_t> MaxKeys;  // the page size
};

struct TaskOption {
  std::optional<std::string> StorageClassDirective;  // storage class of written objects
};

// The order a store lists keys in, where it promises one: whether a comes before b.
using KeyOrder = bool (*)(std::string_view a, std::string_view b);

// Keys ascending by their bytes, unsigned: the order of the object stores' marker listings.
inline bool KeyBytesLess(std::string_view a, std::string_view b) { return a < b; }

struct ListResult {
  std::vector<::backend::vfs::ObjectInfoPtr> ObjectInfo;  // the page's entries
  bool IsTruncated = false;  // more entries follow
  std::string NextMarker;  // marker of the next page
  // NextMarker is a key the store lists after (marker style), not an opaque token: a page whose
  // marker moves on in key order made progress even without entries.
  bool MarkerIsKey = false;
  // The order the backend's listing keeps, where the store promises one (set with MarkerIsKey:
  // markers work only in order); null where it promises none, as token listings of some stores.
  KeyOrder Order = nullptr;
};

struct OpenResult {
  std::unique_ptr<base::ReadCloser> Body;  // the caller closes it
  // The entry as seen by the read; null where the backend builds none (local, HDFS).
  ::backend::vfs::ObjectInfoPtr ObjectInfo;
};

struct Result {
  // The CRC-64/ECMA the target reported for the written object, decimal; empty for none.
  std::string Crc64;
};

}  // namespace backend::vfs
