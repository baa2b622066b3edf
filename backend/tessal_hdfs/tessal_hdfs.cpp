/*
 * Refuses every request for a reader with the same error, whatever the arguments.
 */
#include "backend/tessal_hdfs/tessal_hdfs.h"

namespace backend::tessal_hdfs {

base::Result<vfs::FsReaderPtr> NewHDFS(const std::string& /*cluster*/, const std::string& /*basePath*/) {
  return base::New("hdfs not support");
}

}  // namespace backend::tessal_hdfs
