// The option and result records of the storage calls: OpenOption, ListOption, TaskOption,
// ListResult, OpenResult and Result. Plain values; one record belongs to one call (an
// OpenResult's body is read by one thread at a time).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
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

struct ListResult {
  std::vector<::backend::vfs::ObjectInfoPtr> ObjectInfo;  // the page's entries
  bool IsTruncated = false;  // more entries follow
  std::string NextMarker;  // marker of the next page
  // NextMarker is a key the store lists after (marker style), not an opaque token: a page whose
  // marker moves on in key order made progress even without entries.
  bool MarkerIsKey = false;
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
