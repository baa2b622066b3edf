// The errors of the HDFS client: PathError (a failed file operation on a path, as Go's
// os.PathError), RemoteError (an exception a NameNode answered with) and the sentinels that
// classify them. Error values are immutable and safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "lib/base/error.h"

namespace sys::hdfs {

// "file does not exist": the path names nothing.
extern const base::Error ErrNotExist;
// "permission denied": the NameNode refused the user access to the path.
extern const base::Error ErrPermission;
// "namenode is in standby state": try another NameNode of the nameservice.
extern const base::Error ErrStandby;
// "block access token refused": a DataNode took the token for expired or wrong; the NameNode
// hands out fresh ones with the block's locations.
extern const base::Error ErrBlockToken;

// A failed operation ("stat", "open", "readdir") on a path: "<op> <path>: <cause>".
class PathError final : public base::ErrorObject {
 public:
  PathError(std::string op, std::string path, base::Error err)
      : Op(std::move(op)), Path(std::move(path)), Err(std::move(err)) {}
  std::string Message() const override;
  std::vector<base::Error> Causes() const override { return {Err}; }
  std::string Op;
  std::string Path;
  base::Error Err;
};

base::Error NewPathError(std::string op, std::string path, base::Error err);

// An exception of the NameNode: its Java class name and message. It matches ErrNotExist,
// ErrPermission or ErrStandby when its class says so.
class RemoteError final : public base::ErrorObject {
 public:
  RemoteError(std::string className, std::string message)
      : ClassName(std::move(className)), Text(std::move(message)) {}
  std::string Message() const override;
  bool Matches(const base::Error& target) const override;
  std::string ClassName;
  std::string Text;
};

}  // namespace sys::hdfs
