// The in-house HDFS flavour, disabled in this system: its constructor always fails. Stateless.
#pragma once

#include <string>

#include "backend/vfs/fs.h"
#include "lib/base/result.h"

namespace backend::tessal_hdfs {

// Always the error "hdfs not support".
base::Result<vfs::FsReaderPtr> NewHDFS(const std::string& cluster, const std::string& basePath);

}  // namespace backend::tessal_hdfs
