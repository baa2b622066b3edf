// MetricsFsReader: an FsReader that measures another one. It adds the time of every List, Open,
// Stat and Lstat to a LatencyStats record and passes calls and results through unchanged. As
// safe for concurrent calls as the wrapped reader; SetMonitor belongs before the first request.
#pragma once

#include <memory>
#include <string>

#include "backend/metrics/latency_stats.h"
#include "backend/vfs/fs.h"
#include "backend/vfs/monitor.h"

namespace backend::metrics {

class MetricsFsReader final : public vfs::FsReader, public vfs::LatencyMonitorAware {
 public:
  // stats must be present and outlive the wrapper.
  MetricsFsReader(vfs::FsReaderPtr fs, LatencyStats* stats)
      : fs_(std::move(fs)), stats_(stats), tracesRequests_(fs_->Type() != "LocalFs") {}

  base::Result<vfs::ListResult> List(const base::Context& ctx, const std::string& dir,
                                     const std::string& marker,
                                     const vfs::ListOption* option) override;
  base::Result<vfs::ObjectInfoPtr> Lstat(const base::Context& ctx,
                                         const std::string& path) override;
  base::Result<vfs::OpenResult> Open(const base::Context& ctx, const std::string& path,
                                     const vfs::OpenOption* option) override;
  base::Result<vfs::ObjectInfoPtr> Stat(const base::Context& ctx,
                                        const std::string& path) override;
  std::string Type() const override { return fs_->Type(); }
  // Passes the monitor on when the wrapped reader takes one; otherwise does nothing.
  void SetMonitor(std::shared_ptr<vfs::LatencyMonitor> monitor) override;

 private:
  // ctx with the request hooks that feed stats_, or ctx itself for a reader that makes no HTTP
  // requests (the local file system), where hooks would never fire.
  base::Context traced(const base::Context& ctx) const;

  vfs::FsReaderPtr fs_;
  LatencyStats* stats_;
  const bool tracesRequests_;
};

vfs::FsReaderPtr NewMetricsFsReader(vfs::FsReaderPtr fs, LatencyStats* stats);

}  // namespace backend::metrics
