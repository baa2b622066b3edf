// RootDir: the root directory of the local backend, open for one call, through which every
// path below it is resolved without ever leaving it (symbolic links included); paths longer
// than the host allows in one call are walked a piece at a time. One RootDir belongs to one
// call; its methods may run on several threads at once (they only read the descriptor).
#pragma once

#include <memory>
#include <string>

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

  // stat (follow) or lstat of rel, a cleaned path relative to the root ("" for the root).
  base::Result<FileInfo> Stat(const std::string& rel, bool follow) const;
  // The directory rel, open for reading its names (following links).
  base::Result<std::unique_ptr<Dir>> OpenDir(const std::string& rel) const;
  // The file rel, open for reading (following links).
  base::Result<std::unique_ptr<File>> OpenFile(const std::string& rel) const;

 private:
  RootDir(std::string root, int fd) : root_(std::move(root)), fd_(fd) {}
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
};

}  // namespace backend::local
