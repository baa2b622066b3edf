#include "migrator/migrator.h"

#include <algorithm>

#include "common/helpers.h"
#include "common/named_task.h"
#include "config/config.h"
#include "lib/base/fmt.h"
#include "lib/kov-corelib/wrappermetrics/wrap_client.h"
#include "lib/trace/log/logger.h"
#include "migrator/classifier.h"

namespace migrator {

const std::vector<base::Duration>& RetryInterval() {
  static const std::vector<base::Duration> intervals = {
      100 * base::Millisecond, 200 * base::Millisecond, 400 * base::Millisecond,
      800 * base::Millisecond, 1 * base::Second};
  return intervals;
}

const base::Error ErrFileSkipped = base::New("file skipped");

namespace {

config::Task currentTaskSection() {
  auto conf = config::GetConfig();
  return conf ? conf->Task : config::Task{};
}

int64_t orDefault(int64_t v, int64_t def) { return v > 0 ? v : def; }

std::string filterPrefixOf(const std::shared_ptr<const manage_api::RunningConfig>& rc) {
  if (rc && rc->PackStorageConfig && rc->PackStorageConfig->PrefixFilter) return *rc->PackStorageConfig->PrefixFilter;
  return "";
}

}  // namespace

Migrator::Migrator(MigratorParam p) {
  if (p.Clock != nullptr) clock_ = p.Clock;
  // 1. The engine's own context, not a child of the agent's.
  auto [c, cancelFn] = base::WithCancel(base::Background());
  ctx = c;
  cancel = cancelFn;

  const config::Task conf = currentTaskSection();
  // 2. Object and part pools.
  const int64_t workPoolSize = orDefault(conf.WorkPoolSize, DefaultWorkPoolSize);
  partPoolSize = orDefault(conf.PartPoolSize, DefaultPartPoolSize);
  objectPool = *common::NewWorkerPool(workPoolSize);
  // 3. The own bandwidth limit.
  int64_t rateLimit = DefaultProcessRateLimit;
  if (p.TaskConfig && p.TaskConfig->BandwidthQuota) rateLimit = static_cast<int64_t>(*p.TaskConfig->BandwidthQuota);
  // 4. The transfer retrier; its Retry-After waits end with the engine.
  transferRetry = kov_corelib::retrier::New(RetryInterval(), std::make_shared<Classifier>(ctx));
  // Retries of transfers are counted through the core library's metric client.
  transferRetry->WithMetricClient(kov_corelib::wrappermetrics::DefaultClient());
  // 5. The result pool.
  resultPool = *common::NewWorkerPool(orDefault(conf.SavePackConcurrency, DefaultSavePackConcurrency));
  // 6-8. The bandwidth meter: it always counts, and limits only when the configuration says so.
  const bool enableRate = conf.EnableRateLimiter;
  const std::string filterPrefix = filterPrefixOf(p.RunningConfig);
  if (p.BandwidthLimiter) {
    wrapReader = common::reader::NewWrapBandwidthReaderWithLimiter(base::Second, p.BandwidthLimiter, enableRate);
    sharedBandwidthLimiter = true;
  } else {
    ownLimiter = common::reader::NewDefaultRateLimit(rateLimit);
    wrapReader = common::reader::NewWrapBandwidthReaderWithLimiter(base::Second, ownLimiter, enableRate);
    sharedBandwidthLimiter = false;
  }
  // 9. Task queue and signal channel.
  taskQueue = utils::lang::channel::New<std::shared_ptr<Task>>({utils::lang::channel::WithNonBlock()});
  signalChan = utils::lang::channel::New<Signal>({utils::lang::channel::WithNonBlock()});
  // 10. The filter.
  filter = NewFilter(FilterParam{p.TaskConfig ? p.TaskConfig->ListConfig : nullptr, p.PackStore, filterPrefix});
  // 11. The ordered report queue.
  packResultQueue = common::NewOrderedQueue<std::shared_ptr<AsyncSavePackResult>>(kPackResultQueueCapacity);
  // 12-13. The record.
  lastMeasureTime = clock_->Now();
  sourceFs = std::move(p.SourceFs);
  targetFs = std::move(p.TargetFs);
  scannerNumWorkers = p.ScannerNumWorkers > 0 ? p.ScannerNumWorkers : 1;
  agentId = p.AgentId;
  leaseId = std::move(p.LeaseId);
  taskId = p.TaskId;
  packStore = std::move(p.PackStore);
  checkpointStore = std::move(p.CheckpointStore);
  sourceAddress = std::move(p.SourceAddress);
  taskConfig.store(p.TaskConfig);
  runningConfig.store(p.RunningConfig);
  qpsLimiter = std::move(p.QpsLimiter);
  // 14. The size admission: the configuration file wins over the task.
  sizePoolLimiter_ = newSizePoolLimiter(multiUploadThresholdOf(p.TaskConfig.get()), objectPool->Cap(), 1);
  // 15.
  configuredPoolCap = workPoolSize;
  capProvider_ = std::move(p.TaskCapProvider);
}

Migrator::~Migrator() { Cancel(); }

std::shared_ptr<Migrator> NewMigrator(MigratorParam p) {
  auto m = std::make_shared<Migrator>(std::move(p));
  // 16. In adaptive mode the controller sizes the pools (it reads the engine, so it comes last).
  if (currentTaskSection().EnableAdaptive) m->initAdaptive();
  return m;
}

void Migrator::Run() {
  if (adaptiveController_) adaptiveController_->Start(ctx);
  DoListAction();
  DoTransferAction();
}

void Migrator::Cancel() {
  cancel();
  if (wrapReader) wrapReader->Close();
  taskQueue->Close();
  signalChan->Close();
  objectPool->Release();
  resultPool->Release();
}

base::Error Migrator::UpdateTaskConfig(std::shared_ptr<const open_api::TaskConfig> cfg) {
  std::shared_ptr<const open_api::TaskConfig> cur = taskConfig.load();
  if (!cfg || !cur) return base::New("task config is nil");
  if (!sharedBandwidthLimiter && cfg->BandwidthQuota &&
      (!cur->BandwidthQuota || *cur->BandwidthQuota != *cfg->BandwidthQuota)) {
    wrapReader->UpdateRateLimiter(static_cast<int64_t>(*cfg->BandwidthQuota));
  }
  taskConfig.store(std::move(cfg));
  if (adaptiveController_) adaptiveController_->RefreshLimits();
  return {};
}

base::Error Migrator::UpdateRunningConfig(std::shared_ptr<const manage_api::RunningConfig> cfg) {
  if (!cfg) return base::New("running config is nil");
  const config::Task conf = currentTaskSection();
  // In adaptive mode the controller owns the pool's size.
  if (conf.WorkPoolSize > 0 && !adaptiveController_) objectPool->Tune(conf.WorkPoolSize);
  runningConfig.store(std::move(cfg));
  if (adaptiveController_) adaptiveController_->RefreshLimits();
  return {};
}

base::Error Migrator::UpdatePackStoreConfig(std::shared_ptr<const manage_api::PackStorageConfig> cfg) {
  if (!packStore) return base::New("pack store is nil");
  return packStore->UpdateConfig(std::move(cfg));
}

std::string Migrator::SymlinkPolicy() const {
  auto cfg = taskConfig.load();
  if (cfg && cfg->SymlinkPolicy) {
    if (*cfg->SymlinkPolicy == "Follow") return "Follow";
    if (*cfg->SymlinkPolicy == "Link") return "Link";
  }
  return "Skip";
}

base::Result<std::shared_ptr<manage_api::CheckoutOperationResp>> Migrator::checkoutOperation(
    std::optional<std::vector<manage_api::ExecutingAction>> actions) {
  if (!checkpointStore) return base::New("checkpoint store is nil");
  manage_api::CheckoutOperationReq req;
  req.AgentId = agentId;
  req.LeaseId = leaseId;
  req.ServerStartTime = common::GetServerStartTime();
  req.ExecutingActions = std::move(actions);
  return checkpointStore->CheckoutOperation(ctx, req);
}

base::Result<std::shared_ptr<manage_api::CheckoutOperationResp>> Migrator::checkoutUntilAccepted(
    manage_api::CheckoutOperationReq& req, const std::string& what) {
  if (!checkpointStore) return base::New("checkpoint store is nil");
  base::Duration pause = kReportRetryFirstPause;
  for (int attempt = 1;; ++attempt) {
    req.ServerStartTime = common::GetServerStartTime();
    auto resp = checkpointStore->CheckoutOperation(ctx, req);
    if (resp.ok() || ctx.IsDone()) return resp;
    trace::log::Errorf("checkout operation failed, err:%s, %s, attempt %d, next in %v", resp.err().Message(), what,
                       attempt, pause);
    if (!sleepOrDone(pause)) return resp;
    pause = std::min(pause * 2, kReportRetryMaxPause);
  }
}

void Migrator::ReportFailTask(const base::Error& err, manage_api::ActionType action) {
  const std::string text = err ? err.Message() : std::string();
  trace::log::Errorf("now report fail task, err:%s", text);
  manage_api::CheckoutOperationReq req;
  req.AgentId = agentId;
  req.LeaseId = leaseId;
  manage_api::ExecutingAction& failed = req.ExecutingActions.emplace().emplace_back();
  failed.TaskId = taskId;
  failed.Action = action;
  failed.IsFailed = true;
  failed.ErrorMessage = text;
  // A failure the service never hears of would leave the task running half dead: the report
  // goes again until it is accepted or the engine is cancelled from outside.
  auto resp = checkoutUntilAccepted(req, "fail task report");
  if (!resp.ok()) {
    trace::log::Errorf("checkout operation failed, err:%s", resp.err().Message());
    return;
  }
  Cancel();
}

bool Migrator::sleepOrDone(base::Duration d) const {
  return !ctx.WaitFor(std::chrono::nanoseconds(d.Nanoseconds()));
}

}  // namespace migrator
