// The HDFS client: options, file information, and on one connected client the directory read,
// stat and open of a file whose reader reads, seeks, stats and closes. A Client accepts calls
// from many threads at once; one FileReader is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/io.h"
#include "lib/base/result.h"
#include "lib/base/time.h"
#include "lib/sys/hdfs/block_reader.h"
#include "lib/sys/hdfs/namenode.h"
#include "lib/sys/krb5/krb5.h"

namespace sys::hdfs {

// The file-mode bits a FileInfo carries besides the permission bits.
inline constexpr uint32_t ModeDir = 1u << 31;
inline constexpr uint32_t ModeSymlink = 1u << 27;

struct FileInfo {
  std::string Name;  // base name
  int64_t Size = 0;
  uint32_t Mode = 0;  // permission bits, plus ModeDir for a directory
  bool IsDir = false;
  base::Time ModTime;  // the NameNode keeps milliseconds
};

struct ClientOptions {
  std::vector<std::string> Addresses;  // NameNodes, "host:port"
  std::string User;
  // A logged-in Kerberos client for SASL GSSAPI with the NameNode; absent for plain
  // authentication.
  std::shared_ptr<krb5::Client> Kerberos;
  std::string KerberosServicePrincipleName;  // "service/host" of the NameNode
  bool UseDatanodeHostname = false;
  // dfs.data.transfer.protection: "authentication", "integrity", "privacy" or a comma list of
  // them for SASL with every DataNode; empty when DataNode traffic is not protected.
  std::string DataTransferProtection;
  Timeouts Timeout;
};

class Client;

// An opened file: sequential reads over its blocks with failover between the DataNodes of a
// block, seeks, and the information taken when it was opened.
class FileReader final : public base::ReadSeekCloser {
 public:
  base::IoResult Read(uint8_t* p, size_t n) override;
  base::Result<int64_t> Seek(int64_t offset, int whence) override;
  base::Error Close() override;
  const FileInfo& Stat() const { return info_; }

 private:
  friend class Client;
  FileReader(std::shared_ptr<const Client> client, base::Context ctx, std::string path, FileInfo info)
      : client_(std::move(client)), ctx_(std::move(ctx)), path_(std::move(path)), info_(std::move(info)) {}
  base::Error locate(int64_t offset);
  base::Error openBlock();

  std::shared_ptr<const Client> client_;
  base::Context ctx_;
  std::string path_;
  FileInfo info_;
  std::vector<sys_hdfs_proto::LocatedBlockProto> blocks_;  // known blocks, by offset
  int64_t pos_ = 0;
  std::unique_ptr<BlockReader> block_;
  int64_t blockEnd_ = 0;  // end offset in the file of what block_ reads
  size_t blockIndex_ = static_cast<size_t>(-1);
  std::set<std::string> failed_;  // DataNodes that failed the current block
  int64_t refreshedAt_ = -1;      // the position at which block tokens were last fetched again
  std::string current_;           // the DataNode block_ reads from
  base::Error lastErr_;           // why the last DataNode of the current block failed
  bool closed_ = false;
};

class Client : public std::enable_shared_from_this<Client> {
 public:
  // Connects to the first NameNode of the options that answers.
  static base::Result<std::shared_ptr<Client>> New(ClientOptions options);

  // Every entry of the directory, in the NameNode's order (all pages of the listing; each name
  // after the one before in the order of name_order.h, else the listing fails).
  base::Result<std::vector<FileInfo>> ReadDir(const base::Context& ctx, const std::string& dirname) const;
  // Failures are PathErrors with operation "stat".
  base::Result<FileInfo> Stat(const base::Context& ctx, const std::string& name) const;
  // The file's reads give up when ctx is done.
  base::Result<std::unique_ptr<FileReader>> Open(const base::Context& ctx, const std::string& name) const;
  // The same, never cancelled (tools and tests).
  base::Result<std::vector<FileInfo>> ReadDir(const std::string& dirname) const {
    return ReadDir(base::Background(), dirname);
  }
  base::Result<FileInfo> Stat(const std::string& name) const { return Stat(base::Background(), name); }
  base::Result<std::unique_ptr<FileReader>> Open(const std::string& name) const {
    return Open(base::Background(), name);
  }

  // One NameNode call, for the file readers and the tools.
  base::Error Call(const base::Context& ctx, const std::string& method, const google::protobuf::MessageLite& req,
                   google::protobuf::MessageLite* resp) const;
  base::Error Call(const std::string& method, const google::protobuf::MessageLite& req,
                   google::protobuf::MessageLite* resp) const {
    return Call(base::Background(), method, req, resp);
  }
  const ClientOptions& Options() const { return options_; }

 private:
  friend class FileReader;
  Client(ClientOptions options, std::shared_ptr<Namenode> nn, uint8_t protection)
      : options_(std::move(options)), nn_(std::move(nn)), protection_(protection) {}
  ClientOptions options_;
  std::shared_ptr<Namenode> nn_;
  uint8_t protection_;  // the SASL layers DataNodes may agree on (krb5::Qop bits), 0 for none
};

}  // namespace sys::hdfs
