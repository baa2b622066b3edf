// The operation sets through which the migration engine reads every source (FsReader) and
// writes the target (FsWriter, ChunkWriter). Every operation of a store may be called from many
// worker threads at once; one ChunkWriter receives concurrent WriteChunk calls, but Close runs
// only after every WriteChunk has returned.
#pragma once

#include <memory>
#include <string>

#include "backend/vfs/object_info.h"
#include "backend/vfs/options.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/io.h"
#include "lib/base/result.h"

namespace backend::vfs {

// A readable store. Optional options are passed as pointers (null = absent).
class FsReader {
 public:
  virtual ~FsReader() = default;
  // One page of the entries under dir, starting after marker (empty for the first page).
  virtual base::Result<ListResult> List(const base::Context& ctx, const std::string& dir,
                                        const std::string& marker, const ListOption* option) = 0;
  // Describes one key without following a final symbolic link.
  virtual base::Result<ObjectInfoPtr> Lstat(const base::Context& ctx, const std::string& path) = 0;
  // Opens the object for reading; the caller closes the body.
  virtual base::Result<OpenResult> Open(const base::Context& ctx, const std::string& path,
                                        const OpenOption* option) = 0;
  // Describes one key, following links.
  virtual base::Result<ObjectInfoPtr> Stat(const base::Context& ctx, const std::string& path) = 0;
  // The backend's name: "LocalFs", "Hdfs", "Http", "S3", "S3Directory" or "Kov".
  virtual std::string Type() const = 0;
};

// One multipart upload in progress. Part numbers start at 1.
class ChunkWriter {
 public:
  virtual ~ChunkWriter() = default;
  // Cancels the upload.
  virtual base::Error Abort(const base::Context& ctx) = 0;
  // Completes the upload and returns the CRC-64 the store reported.
  virtual base::Result<::backend::vfs::Result> Close(const base::Context& ctx) = 0;
  // Uploads one part from reader (read to its end).
  virtual base::Error WriteChunk(const base::Context& ctx, int chunkNumber,
                                 base::Reader& reader) = 0;
};

using ChunkWriterPtr = std::shared_ptr<ChunkWriter>;

// A writable store.
class FsWriter {
 public:
  virtual ~FsWriter() = default;
  virtual base::Result<ObjectInfoPtr> Lstat(const base::Context& ctx, const std::string& path) = 0;
  // Starts a multipart upload of key with the metadata of src's FileOption.
  virtual base::Result<ChunkWriterPtr> NewChunkWriter(const base::Context& ctx,
                                                      const std::string& key,
                                                      const ObjectInfo& src,
                                                      const TaskOption* taskOption) = 0;
  virtual base::Result<ObjectInfoPtr> Stat(const base::Context& ctx, const std::string& path) = 0;
  virtual std::string Type() const = 0;
  // Stores r (read to its end) under key in one request; src gives the modification time and
  // size, option the content headers, user metadata and expected CRC-64.
  virtual base::Result<::backend::vfs::Result> Write(const base::Context& ctx,
                                                     const std::string& key,
                                                     const ObjectInfo& src, base::Reader& r,
                                                     const FileOption* option,
                                                     const TaskOption* taskOption) = 0;
};

using FsReaderPtr = std::shared_ptr<FsReader>;

// The object-store sources, listed in pages by prefix: "S3", "S3Directory" and "Kov".
inline bool IsS3Type(const std::string& type) {
  return type == "S3" || type == "S3Directory" || type == "Kov";
}
using FsWriterPtr = std::shared_ptr<FsWriter>;

}  // namespace backend::vfs
