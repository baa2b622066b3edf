// The engine's counters, metrics, debug status, bandwidth and file-pack reports, and the wait
// on the shared request-rate limiter.
#include <atomic>

#include "lib/trace/log/logger.h"
#include "migrator/migrator.h"

namespace migrator {
namespace {

// Every name, or the first 20 and "..." unless showAll.
std::pair<int, std::optional<std::vector<std::string>>> detail(const SyncSet& set, bool showAll) {
  std::vector<std::string> names = set.Names();
  const int total = static_cast<int>(names.size());
  if (!showAll && total > 20) {
    names.resize(20);
    names.emplace_back("...");
  }
  if (names.empty()) return {total, std::nullopt};
  return {total, std::move(names)};
}

}  // namespace

std::atomic<int64_t>* Migrator::actionCounter(manage_api::ActionType action) {
  switch (action) {
    case manage_api::ActionType::List:
      return &listActionCount;
    case manage_api::ActionType::Transfer:
      return &transferActionCount;
    case manage_api::ActionType::Prepare:
      return &prepareActionCount;
  }
  return nullptr;
}

void Migrator::IncAction(manage_api::ActionType action) {
  if (auto* c = actionCounter(action)) c->fetch_add(1);
}

void Migrator::DecAction(manage_api::ActionType action) {
  if (auto* c = actionCounter(action)) c->fetch_sub(1);
}

Migrator::InflightCounts Migrator::InflightActionCounts() const {
  return {listOps.Count(), transferOps.Count(), prepareOps.Count()};
}

TaskMetrics Migrator::getMetrics(bool restart) {
  const int64_t success = successCount.load();
  const int64_t failure = failureCount.load();
  const int64_t list = listActionCount.load();
  const int64_t transfer = transferActionCount.load();
  const int64_t prepare = prepareActionCount.load();
  const int64_t bytes = successBytes.load();
  const int64_t skipped = skippedCount.load();
  const int64_t duration = totalDuration.load();

  std::lock_guard<std::mutex> lk(metricsMu);
  const base::Time now = clock_->Now();
  const base::Duration elapsed = lastMeasureTime.IsZero() ? base::Duration() : now.Sub(lastMeasureTime);
  TaskMetrics m;
  if (elapsed.Nanoseconds() > 0) {
    const int64_t delta = success - lastSuccessCount;
    m.QPS = static_cast<double>(delta) / (static_cast<double>(elapsed.Nanoseconds()) / 1e9);
    if (delta > 0) {
      m.AvgLatency = static_cast<double>(duration - lastTotalDuration) / static_cast<double>(delta) / 1e6;
    }
  }
  if (restart) {
    lastSuccessCount = success;
    lastTotalDuration = duration;
    lastMeasureTime = now;
  }
  if (objectPool) {
    m.ActiveWorkers = objectPool->Running();
    m.TotalWorkers = objectPool->Cap();
  }
  if (resultPool) {
    m.ActiveResult = resultPool->Running();
    m.TotalResult = resultPool->Cap();
  }
  m.Success = success;
  m.Failure = failure;
  m.List = list;
  m.Transfer = transfer;
  m.Prepare = prepare;
  m.Bytes = bytes;
  m.Skipped = skipped;
  return m;
}

DebugTaskStatus Migrator::GetStatus(bool showAll) {
  DebugTaskStatus st;
  st.TaskMetrics = PeekMetrics();
  std::tie(st.ListOps.Total, st.ListOps.Prefix) = detail(listOps, showAll);
  std::tie(st.PrepareOps.Total, st.PrepareOps.Items) = detail(prepareOps, showAll);
  std::tie(st.TransferOps.Total, st.TransferOps.Items) = detail(transferOps, showAll);
  if (adaptiveController_) {
    const auto& m = adaptiveController_->Observable();
    AdaptiveStatus a;
    a.Concurrency = m->CurrentConcurrency();
    a.MaxConcurrency = m->MaxConcurrency();
    a.PoolRunning = m->PoolRunning();
    a.SmallSharePermille = m->SmallSharePermille();
    if (sizePoolLimiter_) {
      const sizePoolLimiter::SnapshotValues v = sizePoolLimiter_->Snapshot();
      a.SmallLimit = v.smallLimit;
      a.LargeLimit = v.largeLimit;
    }
    a.TotalDecisions = m->TotalDecisions();
    a.ThrottleBackoffs = m->ThrottleBackoffs();
    const adaptive::Decision d = adaptiveController_->LastDecision();
    a.LastAction = adaptive::String(d.Action);
    a.LastReason = d.Reason;
    a.LastSource = d.Source;
    st.Adaptive = a;
  }
  return st;
}

common::reader::BandwidthReaderWrap::BandwidthBoth Migrator::GetBandwidthBoth() const {
  return wrapReader->CurrentBandwidthBoth();
}

common::reader::BandwidthReaderWrap::Bandwidth Migrator::GetBandwidth() const {
  return wrapReader->CurrentBandwidth();
}

manage_api::FilePack FilePackCounters(pack::PackModel& p) {
  manage_api::FilePack fp;
  fp.SucceedCount = pack::Counter(p.TransferOKCount).load();
  fp.SucceedBytes = pack::Counter(p.TransferOKBytes).load();
  fp.FailedCount = pack::Counter(p.TransFailedCount).load();
  fp.FailedBytes = pack::Counter(p.TransFailedBytes).load();
  fp.SkippedCount = pack::Counter(p.TransSkipCount).load();
  fp.SkippedBytes = pack::Counter(p.TransSkipBytes).load();
  fp.NonexistentCount = pack::Counter(p.TransNotExistCount).load();
  fp.NonexistentBytes = pack::Counter(p.TransNotExistBytes).load();
  return fp;
}

std::map<int64_t, std::map<int64_t, manage_api::FilePack>> Migrator::GetExecutingFilePacks() const {
  std::map<int64_t, std::map<int64_t, manage_api::FilePack>> out;
  curPackSyncMap.Range([&out](const std::string&, const std::shared_ptr<pack::PackModel>& p) {
    if (!p) return true;
    out[p->Level][p->Order] = FilePackCounters(*p);
    return true;
  });
  return out;
}

bool Migrator::waitForQps() {
  if (!qpsLimiter) return true;
  for (;;) {
    if (ctx.IsDone()) return false;
    common::reader::AcquireResult r = qpsLimiter->Acquire(1);
    if (r.ok) return true;
    if (r.timeToWait.Nanoseconds() <= 0) continue;
    if (ctx.WaitFor(std::chrono::nanoseconds(r.timeToWait.Nanoseconds()))) return false;
  }
}

bool Migrator::tryQps() { return !qpsLimiter || qpsLimiter->Acquire(1).ok; }

int64_t Migrator::PoolRunning() const { return objectPool ? objectPool->Running() : 0; }

int64_t Migrator::PoolCap() const {
  if (configuredPoolCap > 0) return configuredPoolCap;
  return objectPool ? objectPool->Cap() : 0;
}

void Migrator::Tune(int64_t size) {
  if (objectPool) objectPool->Tune(size);
}

int64_t Migrator::ReadBytes() const { return wrapReader ? wrapReader->CumulativeReadBytes() : 0; }

std::pair<int64_t, int64_t> Migrator::SizePoolInflight() const {
  return sizePoolLimiter_ ? sizePoolLimiter_->SizePoolInflight() : std::pair<int64_t, int64_t>{0, 0};
}

void Migrator::UpdateSizeLimits(int64_t small, int64_t large) {
  if (!sizePoolLimiter_) return;
  sizePoolLimiter_->UpdateLimits(small, large);
  auto s = sizePoolLimiter_->Snapshot();
  trace::log::Infof("adaptive_pool_split: small_limit=%d small_inflight=%d large_limit=%d large_inflight=%d",
                    s.smallLimit, s.smallInflight, s.largeLimit, s.largeInflight);
}

}  // namespace migrator
