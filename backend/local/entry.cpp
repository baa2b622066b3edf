#include "backend/local/entry.h"

#include <charconv>
#include <string_view>

#include "backend/local/mode.h"
#include "common/mime.h"
#include "lib/base/fmt.h"

namespace backend::local {

std::pair<bool, std::string> Entry::IsUnSupportTransfer() const {
  if ((mode & ModeUnsupported) == 0) return {false, ""};
  return {true, base::Sprintf("unsupport file mode: %s", ModeString(mode))};
}

namespace {

// Room for a 64-bit number in decimal with its sign, and for two of them and the "-" between.
constexpr size_t kNumberMax = 20;
constexpr size_t kETagMax = 2 * kNumberMax + 1;

std::string_view formatETag(char (&buf)[kETagMax], int64_t modTimeNs, int64_t size) {
  char* end = std::to_chars(buf, buf + kNumberMax, modTimeNs).ptr;
  *end++ = '-';
  end = std::to_chars(end, buf + kETagMax, size).ptr;
  return std::string_view(buf, static_cast<size_t>(end - buf));
}

std::string eTagOf(int64_t modTimeNs, int64_t size) {
  char buf[kETagMax];
  return std::string(formatETag(buf, modTimeNs, size));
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

// The content type of a stat-ed name, as common::MimeTypeFromName gives it: that depends on
// the extension of the name only (the table is fixed once built), so the thread's last
// extension and its type answer a name with the same extension without a table look-up.
std::string contentTypeOf(const std::string& name) {
  const size_t dot = name.rfind('.');
  // A name with a "/" (none that a stat gives) is left to the table's own parsing.
  if (dot == std::string::npos || name.find('/') != std::string::npos) {
    return common::MimeTypeFromName(name);
  }
  const std::string_view ext(name.data() + dot, name.size() - dot);
  thread_local std::string lastExt;  // never empty once set: an extension starts with "."
  thread_local std::string lastType;
  if (ext == lastExt) return lastType;
  std::string type = common::MimeTypeFromName(name);
  lastExt.assign(ext);
  lastType = type;
  return type;
}

}  // namespace

std::string localETag(const FileInfo& info) { return eTagOf(info.modTimeNs, info.size); }

namespace {

// Reads the decimal number at the front of *text exactly as std::to_chars writes it (a "-" for
// a negative number, no "+", no leading zero but for 0 itself, no "-0") and moves past it.
bool takeCanonical(std::string_view* text, int64_t* out) {
  const char* begin = text->data();
  const char* end = begin + text->size();
  const auto [ptr, ec] = std::from_chars(begin, end, *out);
  if (ec != std::errc()) return false;
  const char* digits = begin + (*begin == '-' ? 1 : 0);
  if (*digits == '0' && (ptr - digits != 1 || digits != begin)) return false;
  text->remove_prefix(static_cast<size_t>(ptr - begin));
  return true;
}

}  // namespace

bool HasLocalETag(const FileInfo& info, std::string_view etag) {
  // Read rather than formatted: the two numbers of the text against the stat's.
  int64_t modTimeNs = 0, size = 0;
  if (!takeCanonical(&etag, &modTimeNs) || etag.empty() || etag.front() != '-') return false;
  etag.remove_prefix(1);
  if (!takeCanonical(&etag, &size) || !etag.empty()) return false;
  return modTimeNs == info.modTimeNs && size == info.size;
}

vfs::FileOption Entry::FileOption() const {
  vfs::FileOption o;
  if (!fromStat) return o;
  o.ContentType = contentTypeOf(name);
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
