// RootDir: the root directory of the local backend, open for the backend's life, through which
// every path below it is resolved without ever leaving it (symbolic links included); paths
// longer than the host allows in one call are walked a piece at a time. Its methods may run on
// several threads at once (they read the descriptor and share a table of held directories).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "backend/local/dir_handles.h"
#include "backend/local/host.h"
#include "lib/base/error.h"
#include "lib/base/result.h"

namespace backend::local {

// The path resolves (through a symbolic link, or by an absolute key) to a place outside the
// root: "<path> resolves outside the base path <root>".
class OutsideRootError final : public base::ErrorObject {
 public:
  OutsideRootError(std::string path, std::string root)
      : Path(std::move(path)), Root(std::move(root)) {}
  std::string Message() const override;

  std::string Path;
  std::string Root;
};

bool IsOutsideRoot(const base::Error& err);

class RootDir {
 public:
  // Opens root ("" stands for the working directory). Failures are PathErrors.
  static base::Result<std::unique_ptr<RootDir>> Open(const std::string& root);
  ~RootDir();
  RootDir(const RootDir&) = delete;
  RootDir& operator=(const RootDir&) = delete;

  // stat (follow) or lstat of rel, a cleaned path relative to the root ("" for the root). A
  // name of the root or of a directory directly below it that is no link costs one stat (two
  // below a directory: its entry is checked first); anything else is opened below the root.
  base::Result<FileInfo> Stat(const std::string& rel, bool follow) const;
  // The directory rel, open for reading its names (following links).
  base::Result<std::unique_ptr<Dir>> OpenDir(const std::string& rel) const;
  // The file rel, open for reading (following links).
  base::Result<std::unique_ptr<File>> OpenFile(const std::string& rel) const;

  // Tests only: Stat the long way (rel opened below the root, then described), which the
  // short way must always agree with.
  base::Result<FileInfo> StatOpenedForTest(const std::string& rel, bool follow) const {
    return statOpened(rel, follow);
  }
  // Tests only: the descriptor of rel opened with flags the short way (the caller closes it),
  // or -1 where the long way is taken.
  int OpenShortForTest(const std::string& rel, int flags) const { return openShort(rel, flags); }

 private:
  RootDir(std::string root, int fd) : root_(std::move(root)), fd_(fd), dirs_(fd) {}
  // The stat of rel through the root or a held directory of it, when rel names no link (or
  // is lstat-ed) and lies at most one directory deep; nullopt sends the caller the long way
  // (which also gives every error its exact text).
  std::optional<FileInfo> statShort(const std::string& rel, bool follow) const;
  // rel opened (with flags) the same way, never following its last name; -1 for the long way.
  int openShort(const std::string& rel, int flags) const;
  // Where a name of the root, or of a directory directly below it, is reached without
  // resolving a path: the directory (held while in use) and the name in it.
  struct shortWay {
    std::shared_ptr<const DirHandle> dir;  // none for a name of the root
    int dirFd = -1;
    const char* name = nullptr;  // points into rel
  };
  std::optional<shortWay> shortWayTo(const std::string& rel) const;
  base::Result<FileInfo> statOpened(const std::string& rel, bool follow) const;
  // A descriptor of rel opened with flags, resolved below the root; errors name op.
  base::Result<int> openBelow(const std::string& rel, int flags, bool follow,
                              const char* op) const;
  // The slow way for what the kernel refused to resolve below the root: the path is resolved
  // completely, and opened again without links when it still lies below the root.
  base::Result<int> openResolved(const std::string& rel, int flags, bool follow,
                                 const char* op) const;
  std::string full(const std::string& rel) const;

  std::string root_;  // as given, ends with "/" unless empty
  int fd_;            // the root, or AT_FDCWD
  mutable DirHandles dirs_;  // the directories directly below the root in use
};

}  // namespace backend::local
