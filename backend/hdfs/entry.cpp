/*
 * Builds the entries that List and Stat hand out. Their ETag comes from modification time and
 * size, and Open recomputes the same string from the opened file to detect a change.
 */
#include "backend/hdfs/entry.h"

#include "common/mime.h"

namespace backend::hdfs {

std::string GenerateETag(const FileInfo& info) {
  return std::to_string(info.ModTime.UnixNano()) + "-" + std::to_string(info.Size);
}

std::shared_ptr<const Entry> NewEntry(const std::string& path, const FileInfo& info) {
  auto e = std::make_shared<Entry>();
  e->path = path;
  e->fileOption.ContentType = common::MimeTypeFromName(info.Name);
  e->fileOption.ETag = GenerateETag(info);
  e->size = info.Size;
  e->mode = info.Mode;
  e->isDir = info.IsDir;
  // The symlink flag is one bit of the mode, so it is masked out, not compared.
  e->isSymlink = (info.Mode & sys::hdfs::ModeSymlink) != 0;
  e->modTime = info.ModTime;
  return e;
}

std::shared_ptr<const Entry> NewErrorEntry(const std::string& path, bool isSymlink, base::Error err) {
  auto e = std::make_shared<Entry>();
  e->path = path;
  e->isSymlink = isSymlink;
  e->err = std::move(err);
  return e;
}

}  // namespace backend::hdfs
