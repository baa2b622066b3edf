// The kov backend: a bucket of the kov store as a source (FsReader), as the system's only
// target (FsWriter), and as a reporter of request samples (LatencyMonitorAware). One Client is
// shared by all scanner, object and part workers of a task; it holds no lock (its fields do not
// change after SetMonitor, which belongs before the first request).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "backend/kov/accounting.h"
#include "backend/kov/client_interface.h"
#include "backend/metrics/latency_stats.h"
#include "backend/vfs/fs.h"
#include "backend/vfs/monitor.h"
#include "lib/kov/transport.h"

namespace backend::kov {

// The user agent suffix of every kov client of the agent.
inline constexpr const char* kUserAgentSuffix = "zelm-agent v1.0.13";

struct Config {
  std::string Endpoint;
  std::string Bucket;
  std::string Region;
  std::string AK;
  std::string SK;
  // "/" lists a directory-style source level by level; absent lists flat.
  std::optional<std::string> Delimiter;
  // Marker listing instead of continuation-token listing.
  bool UseListObjectsV1 = false;
  // The record to feed; null means metrics::KovMetrics. Must outlive the client.
  metrics::LatencyStats* Metrics = nullptr;
};

class Client final : public vfs::FsReader, public vfs::FsWriter, public vfs::LatencyMonitorAware {
 public:
  Client(std::shared_ptr<kovClientInterface> client, const Config& cfg);

  void SetMonitor(std::shared_ptr<vfs::LatencyMonitor> m) override { monitor = std::move(m); }
  std::string Type() const override { return "Kov"; }

  base::Result<vfs::ListResult> List(const base::Context& ctx, const std::string& dir,
                                     const std::string& marker,
                                     const vfs::ListOption* option) override;
  base::Result<vfs::ObjectInfoPtr> Stat(const base::Context& ctx,
                                        const std::string& path) override;
  // The same as Stat: the store has no links.
  base::Result<vfs::ObjectInfoPtr> Lstat(const base::Context& ctx,
                                         const std::string& path) override;
  base::Result<vfs::OpenResult> Open(const base::Context& ctx, const std::string& path,
                                     const vfs::OpenOption* option) override;

  base::Result<vfs::Result> Write(const base::Context& ctx, const std::string& key,
                                  const vfs::ObjectInfo& src, base::Reader& r,
                                  const vfs::FileOption* option,
                                  const vfs::TaskOption* taskOption) override;
  base::Result<vfs::ChunkWriterPtr> NewChunkWriter(const base::Context& ctx,
                                                   const std::string& key,
                                                   const vfs::ObjectInfo& src,
                                                   const vfs::TaskOption* taskOption) override;

 private:
  base::Result<vfs::ListResult> listV1(const base::Context& ctx, const std::string& dir,
                                       const std::string& marker, int64_t maxKeys,
                                       const std::string& delimiter);
  base::Result<vfs::ListResult> listV2(const base::Context& ctx, const std::string& dir,
                                       const std::string& marker, int64_t maxKeys,
                                       const std::string& delimiter);
  void record(vfs::OperationType op, int64_t bytes, base::Duration elapsed,
              const base::Error& err) const;

  std::shared_ptr<kovClientInterface> client;
  std::string bucket;
  std::optional<std::string> delimiter;
  bool UseListObjectsV1;
  latencyRecords records;  // stats and globalStats
  std::shared_ptr<vfs::LatencyMonitor> monitor;
};

// Builds the kov client of cfg with the transport settings of the configuration in force; a
// construction error of the client library is returned unchanged.
base::Result<std::shared_ptr<Client>> NewClient(const Config& kovConfig);

// The transport settings of a new client: the library's defaults with the connection limits and
// time-outs of the configuration's kov_transfer_config, read and write time-outs 90 s otherwise.
::kov::TransportConfig transportConfig();

// The retry decision for an error of the client library (no error gives no error).
base::Error wrapErr(const base::Error& err);
// wrapErr for the calls that write (put, multipart create, part, complete): there a 404 names a
// missing bucket or upload, never a missing object, so it keeps the store's answer (its code and
// message) with the decision Fail and is no not-found error. An abort keeps wrapErr: an upload
// already gone is not found.
base::Error wrapWriteErr(const base::Error& err);

// Compares the CRC-64 the store reported with the one option expects (nothing to compare when
// either is absent or empty); a mismatch is a WrapError with Retry.
base::Error checkCrc64(const std::string& key, const std::string& crc64,
                       const vfs::FileOption* option);

// The user metadata of a written object: the origin modification time of src (when known) and
// then the pairs of userMeta, which replace pairs of the same name.
std::map<std::string, std::string> writeMeta(const vfs::ObjectInfo& src,
                                             const std::optional<vfs::UserMeta>& userMeta);

}  // namespace backend::kov
