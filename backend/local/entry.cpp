#include "backend/local/entry.h"

#include "backend/local/mode.h"
#include "common/mime.h"
#include "lib/base/fmt.h"

namespace backend::local {

std::pair<bool, std::string> Entry::IsUnSupportTransfer() const {
  if ((mode & ModeUnsupported) == 0) return {false, ""};
  return {true, base::Sprintf("unsupport file mode: %s", ModeString(mode))};
}

namespace {

std::string eTagOf(int64_t modTimeNs, int64_t size) {
  return std::to_string(modTimeNs) + "-" + std::to_string(size);
}

std::shared_ptr<Entry> fromInfo(const std::string& path, const FileInfo& info) {
  auto e = std::make_shared<Entry>();
  e->path = path;
  e->name = info.name;
  e->size = info.size;
  e->mode = info.mode;
  e->isDir = info.IsDir();
  e->modSec = info.modSec;
  e->modNsec = info.modNsec;
  e->modTimeNs = info.modTimeNs;
  e->fromStat = true;
  return e;
}

}  // namespace

std::string localETag(const FileInfo& info) { return eTagOf(info.modTimeNs, info.size); }

vfs::FileOption Entry::FileOption() const {
  vfs::FileOption o;
  if (!fromStat) return o;
  o.ContentType = common::MimeTypeFromName(name);
  if (hasETag) o.ETag = eTagOf(modTimeNs, size);
  return o;
}

std::shared_ptr<const Entry> NewEntry(const std::string& path, const FileInfo& info) {
  auto e = fromInfo(path, info);
  e->hasETag = true;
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
