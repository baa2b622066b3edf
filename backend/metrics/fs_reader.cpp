/*
 * Forwards file-system calls to a wrapped reader and adds the time each took to the shared latency
 * statistics. A forwarded call first passes its context through traced, then reads the clock,
 * calls fs_ and records the elapsed time. Results and errors go back to the caller unchanged.
 */
#include "backend/metrics/fs_reader.h"

#include "backend/metrics/trace.h"
#include "lib/base/time.h"

namespace backend::metrics {

// Without tracesRequests_ the context is passed on as it came; with it, InjectTrace ties the
// context to the same stats_ that the timings go to.
base::Context MetricsFsReader::traced(const base::Context& ctx) const {
  return tracesRequests_ ? InjectTrace(ctx, stats_) : ctx;
}

base::Result<vfs::ListResult> MetricsFsReader::List(const base::Context& ctx,
                                                    const std::string& dir,
                                                    const std::string& marker,
                                                    const vfs::ListOption* option) {
  const base::Context traced = this->traced(ctx);
  base::MonoTime start = base::MonoNow();
  auto r = fs_->List(traced, dir, marker, option);
  // Recorded before anyone looks at r, so failed calls count as well.
  stats_->AddList(base::MonoSince(start));
  return r;
}

// Lstat and Stat both report through AddStat, so their times are counted together.
base::Result<vfs::ObjectInfoPtr> MetricsFsReader::Lstat(const base::Context& ctx,
                                                        const std::string& path) {
  const base::Context traced = this->traced(ctx);
  base::MonoTime start = base::MonoNow();
  auto r = fs_->Lstat(traced, path);
  stats_->AddStat(base::MonoSince(start));
  return r;
}

base::Result<vfs::OpenResult> MetricsFsReader::Open(const base::Context& ctx,
                                                    const std::string& path,
                                                    const vfs::OpenOption* option) {
  // The local variable hides the method of the same name, hence the this-> in the call.
  const base::Context traced = this->traced(ctx);
  base::MonoTime start = base::MonoNow();
  auto r = fs_->Open(traced, path, option);
  // Covers the Open call alone; reading from the opened result later is not part of this time.
  stats_->AddOpen(base::MonoSince(start));
  return r;
}

base::Result<vfs::ObjectInfoPtr> MetricsFsReader::Stat(const base::Context& ctx,
                                                       const std::string& path) {
  const base::Context traced = this->traced(ctx);
  base::MonoTime start = base::MonoNow();
  auto r = fs_->Stat(traced, path);
  stats_->AddStat(base::MonoSince(start));
  return r;
}

// The monitor reaches the wrapped reader only if that reader implements LatencyMonitorAware;
// otherwise the call does nothing and reports nothing.
void MetricsFsReader::SetMonitor(std::shared_ptr<vfs::LatencyMonitor> monitor) {
  if (auto* aware = dynamic_cast<vfs::LatencyMonitorAware*>(fs_.get())) {
    aware->SetMonitor(std::move(monitor));
  }
}

vfs::FsReaderPtr NewMetricsFsReader(vfs::FsReaderPtr fs, LatencyStats* stats) {
  return std::make_shared<MetricsFsReader>(std::move(fs), stats);
}

}  // namespace backend::metrics
