// The task checkout loop: reports the running engines, reconciles the task map with the
// service's reply, sets the shared limiters and builds or updates one engine per task.
#include <cmath>

#include "common/helpers.h"
#include "config/config.h"
#include "lib/base/fmt.h"
#include "lib/trace/log/logger.h"
#include "migrator/agent/agent.h"
#include "migrator/pack/kov_pack_store.h"

namespace migrator::agent {

namespace log = trace::log;

namespace {

// The engine's view of the management service: the agent's client, through its operation
// checkout; every call is kept in the agent's request log.
class clientCheckpointStore final : public migrator::CheckpointStore {
 public:
  clientCheckpointStore(std::shared_ptr<ZELMClient> c, std::shared_ptr<RequestLog> requests)
      : client_(std::move(c)), requests_(std::move(requests)) {}
  // The engine gets the client's answer unchanged, whether it succeeded or not. The log entry
  // carries an empty error on success and the call's own error otherwise.
  base::Result<std::shared_ptr<manage_api::CheckoutOperationResp>> CheckoutOperation(
      const base::Context& ctx, const manage_api::CheckoutOperationReq& req) override {
    const base::Time start = base::Now();
    auto resp = client_->CheckoutOperation(ctx, req);
    requests_->AddRequest("zelm.CheckoutOperation", start, base::Since(start), resp.ok() ? base::Error() : resp.err());
    return resp;
  }

 private:
  std::shared_ptr<ZELMClient> client_;
  std::shared_ptr<RequestLog> requests_;
};

// Whether a reply's entry ends the task here.
bool dropTask(const manage_api::CheckoutTaskInfo& info) {
  // Both flags are optional: an absent flag and one set to false alike keep the task.
  if (info.NotExists && *info.NotExists) return true;
  if (info.NotAssigned && *info.NotAssigned) return true;
  // An absent status keeps the task too; a status that is present ends it unless it equals
  // kTransferringStatus.
  return info.TaskStatus && *info.TaskStatus != kTransferringStatus;
}

// Turns the service's seconds into a duration with a floor: anything below kMinServiceInterval is
// raised to it, so a small, zero or negative reply cannot make the loop call more often than that.
base::Duration serviceInterval(int64_t seconds) {
  base::Duration d(seconds * base::Second.Nanoseconds());
  return d < kMinServiceInterval ? kMinServiceInterval : d;
}

}  // namespace

// Without a configuration, or with a value of zero or less, the default number applies. A value
// above kMaxScannerNumber is cut to it and logged, so the result fits an int.
int scannerNumber(const std::shared_ptr<const config::Config>& conf) {
  const int64_t n = conf ? conf->Task.ScannerWorkNum : 0;
  if (n <= 0) return static_cast<int>(DefaultScannerNumber);
  if (n > kMaxScannerNumber) {
    log::Warnf("task.scanner_work_num %d is above %d: %d scanners run", n, kMaxScannerNumber, kMaxScannerNumber);
    return static_cast<int>(kMaxScannerNumber);
  }
  return static_cast<int>(n);
}

// Returns true only when the agent's context ended. False means either that the agent is running
// or that one checkout interval passed without it, so the caller has to look at the status again.
bool Agent::awaitFirstHeartbeat() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(checkoutTaskInterval.load());
  while (status.load() != StatusRunning && std::chrono::steady_clock::now() < until) {
    if (ctx.WaitFor(kFirstHeartbeatRecheck)) return true;
  }
  return false;
}

// Runs until the context ends, which is the only way out, and so returns a non-empty error every
// time. A failed round is just logged. The interval is read anew on each pass, so the value a
// reply stored governs the very next wait.
base::Error Agent::CheckoutTask() {
  for (;;) {
    if (ctx.WaitFor(std::chrono::nanoseconds(checkoutTaskInterval.load()))) {
      return base::New("agent stopped during task checkout");
    }
    // Both loops start with the same interval, so the first checkout falls due while the first
    // heartbeat is still in flight: rather than skip a whole interval, it follows that
    // heartbeat as soon as it succeeds.
    if (status.load() != StatusRunning && !heartbeatSucceeded_.load() && awaitFirstHeartbeat()) {
      return base::New("agent stopped during task checkout");
    }
    // Reached without StatusRunning when the wait above ran out, or when an earlier heartbeat had
    // succeeded and the agent has since left that state. Nothing is sent then, and the next
    // interval tries again.
    if (status.load() != StatusRunning) continue;
    if (auto err = fetchAndProcessTask()) log::Errorf("failed to fetch and process task: %s", err.Message());
  }
}

// One checkout round. An absent client, a failed call or an empty reply returns an error before
// the interval, the limiters or the task map are touched. Trouble with a single engine is logged
// further down and does not fail the round.
base::Error Agent::fetchAndProcessTask() {
  // 1. What every running engine is doing.
  std::vector<manage_api::ExecutingStatus> statuses;
  taskMap.Range([&](const int64_t& id, const std::shared_ptr<Task>& t) {
    auto m = t->migrator.load();
    // A record without an engine or without task info has nothing to report. Returning true goes
    // on to the next record.
    if (!m || !t->CheckoutTaskInfo.load()) return true;
    manage_api::ExecutingStatus& st = statuses.emplace_back();
    st.TaskId = id;
    // Timestamp and bandwidth come from one call, so the time belongs to the value it is sent
    // with.
    auto bw = m->GetBandwidthBoth();
    st.RealTimeBandwidth = std::make_shared<manage_api::RealTimeBandwidth>();
    st.RealTimeBandwidth->Timestamp = bw.time.UnixMilli();
    st.RealTimeBandwidth->Bandwidth = bw.smoothed;
    // Rounds to the nearest whole number: 12.6 is reported as 13, where a plain cast would give
    // 12.
    st.RealTimeQps = static_cast<int64_t>(std::llround(m->PeekMetrics().QPS));
    auto packs = m->GetExecutingFilePacks();
    // With no pack in work the field stays unset instead of carrying an empty list.
    if (!packs.empty()) st.ExecutingFilePacks = std::move(packs);
    log::Debugf("task %d bandwidth: %d B/s, %s MB/s", id, bw.smoothed,
                base::Sprintf("%.2f", static_cast<double>(bw.smoothed) / 1048576.0));
    return true;
  });
  if (!client) return base::New("zelm client is nil");

  // 2. The exchange.
  manage_api::CheckoutTaskReq req;
  req.AgentId = agentId;
  req.LeaseId = leaseId;
  req.ExecutingStatuses = std::move(statuses);
  req.ServerStartTime = common::GetServerStartTime();
  const base::Time began = base::Now();
  // Read before the request goes out: a cancellation at any moment of the exchange then shows as a
  // changed counter when the answer is in. Read later, it would miss one that came in between.
  const uint64_t cancelRound = cancelRounds_.load();
  auto got = client->CheckoutTask(ctx, req);
  requestLog_->AddRequest("zelm.CheckoutTask", began, base::Since(began), got.ok() ? base::Error() : got.err());
  if (!got.ok()) return got.err();
  std::shared_ptr<manage_api::CheckoutTaskResp> resp = *got;
  if (!resp) return base::New("checkout task response is nil");
  // The heartbeat was lost (or the agent stopped) while the answer was in flight: its tasks were
  // assigned under a lease this agent no longer holds, so no engine may start from it.
  if (cancelRounds_.load() != cancelRound) {
    log::Warnf("task checkout answered after the engines were cancelled: the answer is not applied");
    // Returns before any state changes, and with an empty error, so CheckoutTask logs no failure
    // for this round.
    return {};
  }

  checkoutTaskInterval.store(serviceInterval(resp->CheckoutTaskIntervalS).Nanoseconds());
  // Gives the reference below something lasting to bind to when the reply has no configs. No copy
  // of the list is made, and that matters: pointers to its elements are stored further down and
  // stay valid only because resp owns them.
  static const std::vector<manage_api::RunningConfig> none;
  const auto& runningConfigs = resp->RunningConfigs ? *resp->RunningConfigs : none;
  updateSharedLimiters(runningConfigs);

  // 3. Reconcile the task map, in reply order.
  if (resp->TaskInfos) {
    // Tasks that the reply does not name stay in the map; only an entry that dropTask accepts
    // removes one. If an id appears twice, the later entry has the last word.
    for (const auto& entry : *resp->TaskInfos) {
      // Shares the answer's ownership: the record stays where it was decoded.
      std::shared_ptr<const manage_api::CheckoutTaskInfo> info(resp, &entry);
      const int64_t id = info->TaskId;
      if (dropTask(*info)) {
        std::shared_ptr<Task> old;
        if (taskMap.Load(id, &old)) {
          // The record leaves the map before the engines step takes its snapshot, so a dropped
          // task is neither updated nor built again in this round.
          taskMap.Delete(id);
          if (auto m = old->migrator.load()) m->Cancel();
          if (adaptiveCoord_) adaptiveCoord_->UnregisterMigrator(id);
          requestLog_->AddEvent(base::Sprintf("task %d dropped by the service", id));
        }
        continue;
      }
      std::shared_ptr<Task> rec;
      if (taskMap.Load(id, &rec)) {
        // The record itself stays, and its engine with it, so the engines step updates that engine
        // instead of building a second one.
        rec->CheckoutTaskInfo.store(info);
      } else {
        rec = std::make_shared<Task>();
        rec->CheckoutTaskInfo.store(info);
        taskMap.Store(id, rec);
      }
    }
  }
  if (resp->ServerStartTime && *resp->ServerStartTime != common::GetServerStartTime()) {
    common::SetServerStartTime(*resp->ServerStartTime);
  }
  for (const auto& rc : runningConfigs) {
    std::shared_ptr<Task> rec;
    // A config whose task has no record, for instance one dropped just above, is ignored.
    if (taskMap.Load(rc.TaskId, &rec)) {
      // The stored pointer aims at one config but shares ownership of the whole reply, which
      // therefore lives as long as any record holds a part of it.
      rec->RunningConfig.store(std::shared_ptr<const manage_api::RunningConfig>(resp, &rc));
    }
  }

  // 4. Engines.
  for (const auto& t : snapshotTasks()) createOrUpdateEngine(t);
  return {};
}

// All engines share one pair of limiters, so the smallest positive quota of any task counts:
// bandwidths of 0, 500 and 200 give 200. Zero, negative or absent quotas take no part.
void Agent::updateSharedLimiters(const std::vector<manage_api::RunningConfig>& configs) {
  int64_t bw = 0;
  int64_t qps = 0;
  for (const auto& rc : configs) {
    if (rc.BandwidthQuota > 0 && (bw == 0 || rc.BandwidthQuota < bw)) bw = rc.BandwidthQuota;
    if (rc.QpsQuota && *rc.QpsQuota > 0 && (qps == 0 || *rc.QpsQuota < qps)) qps = *rc.QpsQuota;
  }
  // A round without a positive bandwidth quota leaves the last limit in force, while the qps value
  // below is also passed on when it falls to 0.
  if (bw > 0 && bw != bandwidthQuota.load()) {
    bandwidthLimiter->Update(bw);
    bandwidthQuota.store(bw);
    log::Debugf("update shared bandwidth limit: %d", bw);
  }
  if (qps != qpsQuota.load()) {
    qpsLimiter->Update(qps);
    qpsQuota.store(qps);
    log::Debugf("update shared qps limit: %d", qps);
  }
  // Takes the stored values and not the local ones, so a bandwidth limit that was kept reaches the
  // coordinator as well.
  if (adaptiveCoord_) adaptiveCoord_->UpdateQuota(bandwidthQuota.load(), qpsQuota.load());
}

void Agent::createOrUpdateEngine(const std::shared_ptr<Task>& task) {
  auto info = task->CheckoutTaskInfo.load();
  auto rc = task->RunningConfig.load();
  // A task can have its info before its running config arrives. No engine is built then, and the
  // next round looks again.
  if (!info || !rc) {
    log::Errorf("task checkout task info or running config is nil");
    return;
  }
  if (auto m = task->migrator.load()) {
    // The three updates are independent: one that fails is logged and the others are still tried,
    // and the engine stays in place.
    if (auto err = m->UpdateRunningConfig(rc)) log::Errorf("update running config fail: %s", err.Message());
    if (auto err = m->UpdateTaskConfig(info->TaskConfig)) log::Errorf("update task config fail: %s", err.Message());
    if (auto err = m->UpdatePackStoreConfig(rc->PackStorageConfig)) {
      log::Errorf("update pack store config fail: %s", err.Message());
    }
    return;
  }
  buildEngine(task, *info, rc);
}

// Each early return leaves the record without an engine, so the next checkout round tries the
// build again.
void Agent::buildEngine(const std::shared_ptr<Task>& task, const manage_api::CheckoutTaskInfo& info,
                        const std::shared_ptr<const manage_api::RunningConfig>& rc) {
  auto packStore = pack::NewKovPackStore(ctx, rc->PackStorageConfig);
  if (!packStore.ok()) {
    log::Errorf("new kov pack store fail: %s", packStore.err().Message());
    requestLog_->AddEvent(base::Sprintf("task %d: new kov pack store fail: %s", info.TaskId, packStore.err().Message()), true);
    return;
  }
  auto source = buildSourceFs(info.TaskSource.get());
  if (!source.ok()) {
    log::Errorf("build source fs fail: %s", source.err().Message());
    requestLog_->AddEvent(base::Sprintf("task %d: build source fs fail: %s", info.TaskId, source.err().Message()), true);
    return;
  }
  auto target = buildTargetFs(info.TaskDestination.get());
  if (!target.ok()) {
    log::Errorf("build target fs fail: %s", target.err().Message());
    requestLog_->AddEvent(base::Sprintf("task %d: build target fs fail: %s", info.TaskId, target.err().Message()), true);
    return;
  }
  const int scanners = scannerNumber(config::GetConfig());

  MigratorParam p;
  p.SourceFs = *source;
  p.TargetFs = *target;
  p.ScannerNumWorkers = scanners;
  p.AgentId = agentId;
  p.LeaseId = leaseId;
  p.TaskId = info.TaskId;
  p.PackStore = *packStore;
  p.CheckpointStore = std::make_shared<clientCheckpointStore>(client, requestLog_);
  p.TaskConfig = info.TaskConfig;
  p.RunningConfig = rc;
  p.SourceAddress = info.TaskSource;
  // Every engine gets the same two limiter objects, so a change made by updateSharedLimiters acts
  // on engines that already run.
  p.BandwidthLimiter = bandwidthLimiter;
  p.QpsLimiter = qpsLimiter;
  // Registration takes two steps because each side needs the other: the engine is constructed with
  // the coordinator's cap provider, and the coordinator needs answers that only a constructed
  // engine can give.
  if (adaptiveCoord_) p.TaskCapProvider = adaptiveCoord_->PreRegister(info.TaskId);
  auto m = NewMigrator(std::move(p));
  if (adaptiveCoord_) adaptiveCoord_->CompleteRegister(info.TaskId, m->AdaptiveAnswers());
  // The hook sees the engine before the record does, so nothing that goes through the task map can
  // reach it yet.
  if (opts_.BeforeEnginePublish) opts_.BeforeEnginePublish(m);
  task->migrator.store(m);
  m->Run();
  requestLog_->AddEvent(base::Sprintf("task %d: engine started", info.TaskId));
  // The heartbeat loss may have emptied the map while this engine was built: an engine whose
  // record is gone would run unseen beside the one the next cycle builds, so it stops here.
  std::shared_ptr<Task> cur;
  // Compares the record and not just the id: the same id may by now belong to a newer record,
  // which gets an engine of its own.
  if (!taskMap.Load(info.TaskId, &cur) || cur != task) {
    log::Warnf("task %d was dropped while its engine was built, cancel the engine", info.TaskId);
    m->Cancel();
    if (adaptiveCoord_) adaptiveCoord_->UnregisterMigrator(info.TaskId);
  }
}

}  // namespace migrator::agent
