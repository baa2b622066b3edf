#include "backend/local/entry.h"

#include "backend/local/mode.h"
#include "common/mime.h"
#include "lib/base/fmt.h"

namespace backend::local {

std::pair<bool, std::string> Entry::IsUnSupportTransfer() const {
  if ((mode & ModeUnsupported) == 0) return {false, ""};
  return {true, base::Sprintf("unsupport file mode: %s", ModeString(mode))};
}

std::string localETag(const FileInfo& info) {
  return std::to_string(info.modTimeNs) + "-" + std::to_string(info.size);
}

namespace {

std::shared_ptr<Entry> fromInfo(const std::string& path, const FileInfo& info) {
  auto e = std::make_shared<Entry>();
  e->path = path;
  e->fileOption.ContentType = common::MimeTypeFromName(info.name);
  e->size = info.size;
  e->mode = info.mode;
  e->isDir = info.IsDir();
  e->modSec = info.modSec;
  e->modNsec = info.modNsec;
  e->hasModTime = true;
  return e;
}

}  // namespace

std::shared_ptr<const Entry> NewEntry(const std::string& path, const FileInfo& info) {
  auto e = fromInfo(path, info);
  e->fileOption.ETag = localETag(info);
  e->isSymlink = (info.mode & ModeSymlink) != 0;
  return e;
}

std::shared_ptr<const Entry> NewSymlinkEntry(const std::string& path, const FileInfo& info) {
  auto e = fromInfo(path, info);
  e->isSymlink = true;
  return e;
}

std::shared_ptr<const Entry> NewErrorEntry(const std::string& path, bool isSymlink,
                                           base::Error err) {
  auto e = std::make_shared<Entry>();
  e->path = path;
  e->isSymlink = isSymlink;
  e->err = std::move(err);
  return e;
}

}  // namespace backend::local
