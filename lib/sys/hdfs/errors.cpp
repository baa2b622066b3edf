#include "lib/sys/hdfs/errors.h"

namespace sys::hdfs {

const base::Error ErrNotExist = base::New("file does not exist");
const base::Error ErrPermission = base::New("permission denied");
const base::Error ErrStandby = base::New("namenode is in standby state");
const base::Error ErrBlockToken = base::New("block access token refused");

std::string PathError::Message() const { return Op + " " + Path + ": " + Err.Message(); }

base::Error NewPathError(std::string op, std::string path, base::Error err) {
  return base::MakeError<PathError>(std::move(op), std::move(path), std::move(err));
}

std::string RemoteError::Message() const {
  if (Text.empty()) return ClassName;
  return ClassName + ": " + Text;
}

bool RemoteError::Matches(const base::Error& target) const {
  if (target == ErrNotExist) return ClassName == "java.io.FileNotFoundException";
  if (target == ErrPermission) return ClassName == "org.apache.hadoop.security.AccessControlException";
  if (target == ErrStandby) return ClassName == "org.apache.hadoop.ipc.StandbyException";
  return false;
}

}  // namespace sys::hdfs
