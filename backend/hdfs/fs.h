// Fs: an HDFS directory tree read as a migration source, keys relative to a root directory of
// the cluster. Its constructors build the client from a name-node address, an FS URL or a
// task's HdfsConfig. List, Stat, Lstat and Open run concurrently on one Fs; SetMonitor is
// called once before the first request.
#pragma once

#include <memory>
#include <string>

#include "backend/hdfs/client.h"
#include "backend/vfs/fs.h"
#include "backend/vfs/monitor.h"
#include "rellix_gen/open_api/open_api.h"

namespace backend::hdfs {

class Fs final : public vfs::FsReader, public vfs::LatencyMonitorAware {
 public:
  Fs(std::shared_ptr<HdfsClient> client, std::string root);

  base::Result<vfs::ListResult> List(const base::Context& ctx, const std::string& dir, const std::string& marker,
                                     const vfs::ListOption* option) override;
  base::Result<vfs::ObjectInfoPtr> Lstat(const base::Context& ctx, const std::string& path) override;
  base::Result<vfs::OpenResult> Open(const base::Context& ctx, const std::string& path,
                                     const vfs::OpenOption* option) override;
  base::Result<vfs::ObjectInfoPtr> Stat(const base::Context& ctx, const std::string& path) override;
  std::string Type() const override { return "Hdfs"; }
  void SetMonitor(std::shared_ptr<vfs::LatencyMonitor> monitor) override { this->monitor = std::move(monitor); }

  const std::string& Root() const { return root; }

 private:
  base::Result<std::string> pathOf(const std::string& key) const;
  void record(vfs::OperationType op, base::Duration elapsed, const base::Error& err) const;

  std::shared_ptr<HdfsClient> client;
  std::string root;
  std::shared_ptr<vfs::LatencyMonitor> monitor;
};

// Plain authentication against one name-node address ("host:port"), no Hadoop configuration.
base::Result<vfs::FsReaderPtr> NewFs(const std::string& address, const std::string& user, const std::string& root);
// Name node and root from an FS URL ("hdfs://host[:port]/root"), plain authentication.
base::Result<vfs::FsReaderPtr> NewFsFromURL(const std::string& fsURL, const std::string& user);
// The agent's constructor: the name node from NameNodeURI, then NewFsWithConfig.
base::Result<vfs::FsReaderPtr> NewFsFromConfig(const open_api::HdfsConfig& cfg);
// One name-node address, the Hadoop configuration and the authentication cfg names.
base::Result<vfs::FsReaderPtr> NewFsWithConfig(const std::string& address, const open_api::HdfsConfig& cfg);

// Helpers of the constructors, public for their tests.
std::string NormalizeRoot(std::string root);
// The user rule: user, else $HADOOP_USER_NAME, else $USER, else "root".
std::string ResolveUser(const std::string& user);
// The URL's host part, with ":8020" when it names no port.
std::string NamenodeAddress(const std::string& host);
// Whether err says that the path does not exist (by the client's sentinel or by its text).
bool IsNotFoundError(const base::Error& err);

}  // namespace backend::hdfs
