// The narrow client the HDFS backend reads through (HdfsClient, ReadSeekCloser) and its one
// implementation over the HDFS client of lib/sys/hdfs. Implementations accept calls from many
// threads at once; an opened file is read by one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/io.h"
#include "lib/base/result.h"
#include "lib/sys/hdfs/client.h"

namespace backend::hdfs {

using FileInfo = sys::hdfs::FileInfo;

class ReadSeekCloser : public virtual base::ReadSeekCloser {
 public:
  // The information of the file, taken when it was opened.
  virtual FileInfo Stat() const = 0;
};

class HdfsClient {
 public:
  virtual ~HdfsClient() = default;
  // Each operation gives up when ctx is done (the opened file's reads too).
  virtual base::Result<std::unique_ptr<ReadSeekCloser>> Open(const base::Context& ctx, const std::string& name) = 0;
  virtual base::Result<std::vector<FileInfo>> ReadDir(const base::Context& ctx, const std::string& dirname) = 0;
  virtual base::Result<FileInfo> Stat(const base::Context& ctx, const std::string& name) = 0;
};

// Forwards each operation to one platform client.
class hdfsClientWrapper final : public HdfsClient {
 public:
  explicit hdfsClientWrapper(std::shared_ptr<sys::hdfs::Client> client) : client_(std::move(client)) {}
  base::Result<std::unique_ptr<ReadSeekCloser>> Open(const base::Context& ctx, const std::string& name) override;
  base::Result<std::vector<FileInfo>> ReadDir(const base::Context& ctx, const std::string& dirname) override;
  base::Result<FileInfo> Stat(const base::Context& ctx, const std::string& name) override;

 private:
  std::shared_ptr<sys::hdfs::Client> client_;
};

}  // namespace backend::hdfs
