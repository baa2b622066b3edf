#include "backend/local/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "lib/base/path.h"

namespace backend::local {
namespace {

// The longest piece of a path handed to the kernel in one call; paths beyond it are walked
// directory by directory (PATH_MAX bounds a single call).
constexpr size_t kPieceMax = 2048;
constexpr int kOpenRetries = 8;

// Whether the host has openat2(2): kernels before 5.6 do not, and some sandboxes refuse it
// (ENOSYS or EPERM for every call). Probed once.
bool haveOpenat2() {
  static const bool have = [] {
    struct open_how how = {};
    how.flags = O_PATH | O_CLOEXEC;
    long fd = ::syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how);
    if (fd < 0) return false;
    ::close(static_cast<int>(fd));
    return true;
  }();
  return have;
}

// openat2(2). Without it a resolution below the root is answered EXDEV, which sends the caller
// the slow way, and one without links is a plain openat.
int openat2Call(int dirfd, const std::string& path, int flags, uint64_t resolve) {
  if (haveOpenat2()) {
    struct open_how how = {};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.resolve = resolve;
    long fd = -1;
    for (int i = 0; i < kOpenRetries; ++i) {
      fd = ::syscall(SYS_openat2, dirfd, path.c_str(), &how, sizeof how);
      // EAGAIN: a rename raced the resolution.
      if (fd >= 0 || (errno != EINTR && errno != EAGAIN)) break;
    }
    return static_cast<int>(fd);
  }
  if ((resolve & RESOLVE_NO_SYMLINKS) == 0) {
    errno = EXDEV;
    return -1;
  }
  return ::openat(dirfd, path.c_str(), flags | O_CLOEXEC);
}

// rel cut at "/" into pieces of at most kPieceMax bytes (a single longer name stays whole).
std::vector<std::string> pieces(const std::string& rel) {
  std::vector<std::string> out;
  if (rel.size() <= kPieceMax) {
    out.push_back(rel.empty() ? "." : rel);
    return out;
  }
  size_t from = 0;
  while (from < rel.size()) {
    size_t cut = rel.size();
    if (cut - from > kPieceMax) {
      cut = rel.rfind('/', from + kPieceMax);
      if (cut == std::string::npos || cut <= from) cut = rel.find('/', from);
      if (cut == std::string::npos) cut = rel.size();
    }
    out.push_back(rel.substr(from, cut - from));
    from = cut + 1;
  }
  return out;
}

base::Result<std::string> realPath(const std::string& path, const char* op) {
  char* r = ::realpath(path.c_str(), nullptr);
  if (r == nullptr) return NewPathError(op, path, errno);
  std::string out(r);
  std::free(r);
  return out;
}

bool below(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

}  // namespace

std::string OutsideRootError::Message() const {
  return Path + " resolves outside the base path " + (Root.empty() ? "." : Root);
}

bool IsOutsideRoot(const base::Error& err) {
  return base::As<OutsideRootError>(err) != nullptr;
}

base::Result<std::unique_ptr<RootDir>> RootDir::Open(const std::string& root) {
  int fd = AT_FDCWD;
  if (!root.empty()) {
    fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return NewPathError("open", root, errno);
  }
  return std::unique_ptr<RootDir>(new RootDir(root, fd));
}

RootDir::~RootDir() {
  if (fd_ >= 0) ::close(fd_);
}

std::string RootDir::full(const std::string& rel) const {
  if (rel.empty()) return root_.empty() ? "." : root_;
  std::string path;
  path.reserve(root_.size() + rel.size());
  path.append(root_).append(rel);
  return path;
}

base::Result<int> RootDir::openBelow(const std::string& rel, int flags, bool follow,
                                     const char* op) const {
  const uint64_t beneath = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  if (rel.size() <= kPieceMax) {
    // A path of one piece (nearly every path) goes to the kernel as it is.
    static const std::string dot = ".";
    const int fd = openat2Call(fd_, rel.empty() ? dot : rel, flags | (follow ? 0 : O_NOFOLLOW),
                               beneath);
    if (fd >= 0) return fd;
    const int err = errno;
    if (err == EXDEV) return openResolved(rel, flags, follow, op);
    return NewPathError(op, full(rel), err);
  }
  std::vector<std::string> parts = pieces(rel);
  int dir = fd_;
  int owned = -1;
  int fd = -1;
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const int f = last ? flags | (follow ? 0 : O_NOFOLLOW) : O_PATH | O_DIRECTORY;
    fd = openat2Call(dir, parts[i], f, beneath);
    const int err = errno;
    if (owned >= 0) ::close(owned);
    owned = -1;
    if (fd < 0) {
      // EXDEV: a link (or an absolute one) on the way leads above where the kernel checks.
      if (err == EXDEV) return openResolved(rel, flags, follow, op);
      return NewPathError(op, full(rel), err);
    }
    if (!last) dir = owned = fd;
  }
  return fd;
}

base::Result<int> RootDir::openResolved(const std::string& rel, int flags, bool follow,
                                        const char* op) const {
  const std::string path = full(rel);
  auto realRoot = realPath(root_.empty() ? "." : root_, op);
  if (!realRoot.ok()) return realRoot.err();
  std::string name;
  base::Result<std::string> target = std::string();
  if (follow || rel.empty()) {
    target = realPath(path, op);
  } else {
    target = realPath(base::path::Dir(path), op);
    name = base::path::Base(path);
  }
  if (!target.ok()) return target.err();
  if (!below(*target, *realRoot)) return base::MakeError<OutsideRootError>(path, root_);
  size_t from = std::min(target->size(), realRoot->size());
  while (from < target->size() && (*target)[from] == '/') ++from;
  std::string sub = target->substr(from);
  if (!name.empty()) {
    if (!sub.empty()) sub += '/';
    sub += name;
  }
  if (sub.empty()) sub.push_back('.');
  // Resolved already: no link may remain on the way, else the tree changed meanwhile.
  int fd = openat2Call(fd_, sub, flags | (follow ? 0 : O_NOFOLLOW),
                       RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS);
  if (fd < 0) return NewPathError(op, path, errno);
  return fd;
}

std::optional<RootDir::shortWay> RootDir::shortWayTo(const std::string& rel) const {
  if (rel.empty() || rel.size() > kPieceMax) return std::nullopt;
  shortWay way;
  way.dirFd = fd_;
  std::string_view name = rel;
  const size_t slash = rel.find('/');
  if (slash != std::string::npos) {
    if (rel.find('/', slash + 1) != std::string::npos) return std::nullopt;
    const std::string parent = rel.substr(0, slash);
    if (parent == "." || parent == "..") return std::nullopt;
    way.dir = dirs_.Get(parent);
    if (!way.dir) return std::nullopt;
    way.dirFd = way.dir->fd();
    name.remove_prefix(slash + 1);
  }
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  // name ends rel, so its text is terminated.
  way.name = name.data();
  return way;
}

std::optional<FileInfo> RootDir::statShort(const std::string& rel, bool follow) const {
  std::optional<shortWay> way = shortWayTo(rel);
  if (!way) return std::nullopt;
  // The name itself is never followed here: a link takes the long way when it is to be
  // followed, as its target may lie anywhere.
  struct stat st;
  if (::fstatat(way->dirFd, way->name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (follow && S_ISLNK(st.st_mode)) return std::nullopt;
  return infoFromStat(way->name, st);
}

int RootDir::openShort(const std::string& rel, int flags) const {
  std::optional<shortWay> way = shortWayTo(rel);
  if (!way) return -1;
  // A link (ELOOP) takes the long way, like any failure.
  return ::openat(way->dirFd, way->name, flags | O_NOFOLLOW | O_CLOEXEC);
}

base::Result<FileInfo> RootDir::statOpened(const std::string& rel, bool follow) const {
  const char* op = follow ? "stat" : "lstat";
  auto fd = openBelow(rel, O_PATH, follow, op);
  if (!fd.ok()) return fd.err();
  struct stat st;
  const int rc = ::fstat(*fd, &st);
  const int err = errno;
  ::close(*fd);
  if (rc != 0) return NewPathError(op, full(rel), err);
  return infoFromStat(base::path::Base(full(rel)), st);
}

base::Result<FileInfo> RootDir::Stat(const std::string& rel, bool follow) const {
  if (std::optional<FileInfo> info = statShort(rel, follow)) return std::move(*info);
  return statOpened(rel, follow);
}

base::Result<std::unique_ptr<Dir>> RootDir::OpenDir(const std::string& rel) const {
  auto fd = openBelow(rel, O_RDONLY, true, "open");
  if (!fd.ok()) return fd.err();
  return Dir::FromFd(full(rel), *fd);
}

base::Result<std::unique_ptr<File>> RootDir::OpenFile(const std::string& rel) const {
  // Without openat2 the long way resolves the whole path in user space: a name that needs
  // no resolution is opened directly.
  if (!haveOpenat2()) {
    const int fd = openShort(rel, O_RDONLY);
    if (fd >= 0) return File::FromFd(full(rel), fd);
  }
  auto fd = openBelow(rel, O_RDONLY, true, "open");
  if (!fd.ok()) return fd.err();
  return File::FromFd(full(rel), *fd);
}

}  // namespace backend::local
