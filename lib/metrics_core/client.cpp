/*
 * Runs one metrics client: it registers metrics, packs them at interval boundaries and passes
 * messages to a writer or an exporter. newClient starts the sender at once for an active tenant;
 * otherwise a task fetches the config, and Load starts or stops the sender as the tenant's status
 * changes. mu_ guards the metric table and is held for a whole packing run, outMu_ covers the
 * output pair, and closeMu_ with closeCv_ covers the close flags and the count of running senders.
 * Where both are needed, mu_ is taken before outMu_. Close raises the flag, waits for an active
 * client's sender to make its last send, then closes the output.
 */
#include "lib/metrics_core/client.h"

#include <algorithm>
#include <cmath>

#include "lib/base/fmt.h"
#include "lib/base/strings.h"
#include "lib/metrics_core/logs/logs.h"
#include "lib/metrics_core/packer.h"
#include "lib/metrics_core/status.h"
#include "lib/metrics_core/utils/utils.h"

namespace metrics_core {

namespace {

constexpr int64_t nsPerSec = 1000000000;

// Empty pieces are kept: "a,b" gives two entries, "a," gives "a" and an empty one, and an empty
// input gives a single empty entry.
std::vector<std::string> splitAddrs(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t comma = s.find(',', start);
    out.push_back(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

}  // namespace

// Returns the next multiple of the interval and the wait until then. With an interval of 10, a
// time of 1003.5 s gives 1010 and 6.5 s; a time exactly on a boundary is returned as it is, with
// no wait.
std::pair<base::Time, base::Duration> getSendTime(base::Time now, int64_t intervalSec) {
  const int64_t ns = now.UnixNano();
  const int64_t step = intervalSec * nsPerSec;
  if (ns % step == 0) return {base::Time::Unix(ns / nsPerSec, 0), base::Duration(0)};
  const int64_t next = (now.Unix() / intervalSec + 1) * intervalSec;
  const base::Time at = base::Time::Unix(next, 0);
  return {at, at.Sub(now)};
}

// Windows are aligned to the epoch, not to the client's start: with an interval of 10, 1010 and
// 1019 share a window while 1019 and 1020 do not.
bool inSameWindow(base::Time a, base::Time b, int64_t intervalSec) {
  return a.Unix() / intervalSec == b.Unix() / intervalSec;
}

// Returns -1 when nothing was missed, which includes waking too early. With an interval of 10, a
// send due at 1020 that wakes at 1041 gives 2.
int64_t skippedIntervals(base::Time sendTime, base::Time actual, int64_t intervalSec) {
  if (inSameWindow(sendTime, actual, intervalSec) || !actual.After(sendTime)) return -1;
  return (actual.Unix() - sendTime.Unix()) / intervalSec;
}

client::client(std::shared_ptr<sdk> owner, std::string prefix, bool isMonitorClient)
    : sdk_(owner), manager_(owner->configManager()), sdkConfig_(owner->sdkConfig()),
      sdkVersion_(owner->version()), tagValidator_(owner->tagValidator()),
      metricPreparer_(owner->metricPreparer()), vendorTagsProvider_(owner->vendorTagsProvider()),
      prefix_(std::move(prefix)), isMonitorClient_(isMonitorClient) {
  settings_.tenant = sdkConfig_.DefaultTenant;
  settings_.timeIntervalSec = sdkConfig_.DefaultInterval;
  withCodecV4_ = owner->codec() == CodecV4;
  const int64_t batch = sdkConfig_.ResourcesLimit.MaxBatchSize;
  messageSizeLimit_ = batch < 1 ? defaultMessageSizeLimit : batch;
}

// The tasks hold a bare pointer to this object, so they must be told to stop and joined before any
// member goes away. The flag is set under closeMu_ so that a waiting task cannot miss the wakeup.
client::~client() {
  {
    std::lock_guard<std::mutex> g(closeMu_);
    closeRaised_ = true;
    closed_ = true;
  }
  closeCv_.notify_all();
  activation_.Join();
  sender_.Join();
  gcTask_.Join();
}

// Options are applied first, so the checks and the interval copy see the final settings. An
// invalid prefix, tenant or global tag gives a null client and an error, before any task has
// started.
std::pair<std::shared_ptr<client>, base::Error> client::newClient(const std::shared_ptr<sdk>& owner,
                                                                 const std::string& prefix,
                                                                 bool isMonitorClient,
                                                                 std::vector<ClientOption> opts) {
  // Shared ownership from the start is needed because the listener registration and the metrics'
  // callbacks use weak_from_this.
  auto c = std::make_shared<client>(owner, prefix, isMonitorClient);
  for (const auto& o : opts) o(c->settings_);
  c->timeIntervalSec_ = c->settings_.timeIntervalSec;
  if (!prefix.empty() && !utils::IsValidString(prefix)) {
    return {nullptr, base::Errorf("prefix \"%s\" is not valid", prefix)};
  }
  if (!utils::IsValidString(c->settings_.tenant)) {
    return {nullptr, base::Errorf("tenant \"%s\" is not valid", c->settings_.tenant)};
  }
  for (const auto& t : c->settings_.globalTags) {
    if (!utils::IsValidTagValue(t.Value) || !utils::IsValidString(t.Key)) {
      return {nullptr, base::Errorf("global tag (%s=%s) is not valid", t.Key, t.Value)};
    }
  }
  c->checkConfig();

  const auto& transport = c->sdkConfig_.Exporting.DefaultTransport;
  auto [writer, err] = writers::NewAgentWriter(
      {writers::WithPoolManager(owner->getOrCreateConnPoolManager(c->settings_.tenant, c->timeIntervalSec())),
       writers::WithConnNetwork(transport.Network), writers::WithAddrs(splitAddrs(transport.Addrs))});
  // Not fatal: the client is still returned, and writeOut reports an error until setExporter
  // supplies an output.
  if (err) logs::Warn("metrics new writer error: %s, all metrics would be dropped", err);
  c->writer_ = std::move(writer);
  if (!c->settings_.collectorFactory) c->settings_.collectorFactory = DefaultCollectorFactory();

  std::string primary;
  if (c->vendorTagsProvider_) {
    if (auto tags = c->vendorTagsProvider_->GetTags()) {
      if (auto it = tags->find("_primary_brast"); it != tags->end()) primary = it->second;
    }
  }
  c->messageProperties_ = {"tenant", c->settings_.tenant, "sdk", c->sdkVersion_, "account_id", "",
                           "project_id", primary};

  // The default tenant is activated here without waiting for a fetched config. If it was not
  // active yet, an interval shorter than the default is raised to the default first.
  if (c->settings_.tenant == c->sdkConfig_.DefaultTenant) {
    if (!c->IsTenantActive() && c->timeIntervalSec() < c->sdkConfig_.DefaultInterval) {
      c->timeIntervalSec_ = c->sdkConfig_.DefaultInterval;
    }
    c->updateTenantStatus(true);
  }
  if (c->IsTenantActive()) {
    c->startSender();
  } else {
    // The tasks use the bare record: the destructor joins them, and a task never holds the
    // last reference (it would then join itself).
    client* self = c.get();
    (void)c->activation_.Start([self] { self->checkTenant(); }, {.name = "metrics_tenant"});
  }
  client* self = c.get();
  (void)c->gcTask_.Start([self] { self->gc(); }, {.name = "metrics_gc"});
  return {c, nullptr};
}

// Merges three tag sources, where the first holder of a key wins: immutable vendor tags, then the
// user's global tags, then rewritable vendor tags. With an immutable host=a and a user's host=b
// the result is host=a plus a warning; a rewritable host=c would give way to the user's b. A user
// tag repeated under one key also keeps its first value.
void client::checkConfig() {
  apm_vendor_interface::TagMap immutable, rewritable;
  if (vendorTagsProvider_) {
    if (auto m = vendorTagsProvider_->GetImmutableTags()) immutable = std::move(*m);
    if (auto m = vendorTagsProvider_->GetRewritableTags()) rewritable = std::move(*m);
  }
  std::map<std::string, std::string> seen(immutable.begin(), immutable.end());
  for (const auto& t : settings_.globalTags) {
    auto it = seen.find(t.Key);
    if (it != seen.end()) {
      logs::Warn("Client: %s of Tenant: %s found a user-defined global tag in conflict with the vendor "
                 "tags. It will be overwritten by key: %s, value: %s",
                 prefix_, settings_.tenant, t.Key, it->second);
      continue;
    }
    seen.emplace(t.Key, t.Value);
  }
  for (const auto& [k, v] : rewritable) seen.emplace(k, v);
  settings_.globalTags.clear();
  for (const auto& [k, v] : seen) settings_.globalTags.push_back({k, v});  // std::map: byte order
}

void client::updateTenantStatus(bool active) {
  tenantStatus_.exchange(active ? tenantActive : tenantInactive, std::memory_order_acq_rel);
}

std::shared_ptr<config::MetricsConfigService> client::GetConfigService() {
  return manager_ ? manager_->GetConfigService() : nullptr;
}

// Runs in the activation task. Without a config manager the client stays as it is. A failed fetch
// is only logged, since the listener registered below can still deliver a config later.
void client::checkTenant() {
  if (!manager_) return;
  auto [conf, err] = manager_->GetConfig(settings_.tenant);
  if (err) {
    logs::Warn("Client: %s of Tenant: %s failed to fetch config: %v", prefix_, settings_.tenant, err);
  } else {
    Load(conf);
  }
  manager_->RegisterListener(weak_from_this(), settings_.tenant);
  // Load may already have started the sender; the second call then does nothing, because
  // startSender lets one caller through.
  if (IsTenantActive()) {
    startSender();
  } else {
    logs::Warn("Client: %s of Tenant: %s is not active", prefix_, settings_.tenant);
  }
}

// Applies a config according to the current status: an active client can only be stopped here, an
// inactive one only started. A config without an IsTenantActive value changes neither.
void client::Load(const config::MetricsConfigPtr& conf) {
  if (!conf) return;
  const auto start = base::MonoNow();
  const std::string& tenant = settings_.tenant;
  if (IsTenantActive()) {
    logs::Info("Client: %s of Tenant: %s is already started, loading new config: %v", prefix_, tenant,
               utils::Str(conf.get()));
    // A running client keeps its interval even when it is too short and only logs the error; the
    // reset to the default happens on activation below.
    if (conf->MinIntervalInSecond && timeIntervalSec() < *conf->MinIntervalInSecond) {
      logs::Error("The minimal flush interval of tenant %s is %d second(s). You set an invalid interval: %d second(s).",
                  tenant, *conf->MinIntervalInSecond, timeIntervalSec());
    }
    if (conf->IsTenantActive && !*conf->IsTenantActive) {
      updateTenantStatus(false);
      std::unique_lock<std::mutex> lk(closeMu_);
      // Blocks until the sender has left its loop. No close is raised here, so a sender in the
      // middle of its wait first sits out the rest of the interval.
      closeCv_.wait(lk, [this] { return workers_ == 0; });
      lk.unlock();
      logs::Warn("all metrics of Client: %s of Tenant: %s will be all discarded.", prefix_, tenant);
    }
  } else if (conf->IsTenantActive && *conf->IsTenantActive) {
    {
      std::lock_guard<std::mutex> g(closeMu_);
      if (closed_) return;  // a closed client is never activated
    }
    if (conf->MinIntervalInSecond && timeIntervalSec() < *conf->MinIntervalInSecond) {
      logs::Warn("The minimal flush interval of tenant %s is %d second(s).  You set an invalid interval: "
                 "%d second(s). It will reset to the default interval: %d seconds",
                 tenant, *conf->MinIntervalInSecond, timeIntervalSec(), sdkConfig_.DefaultInterval);
      timeIntervalSec_ = sdkConfig_.DefaultInterval;
    }
    // The status is set before the sender starts, so that the sender does not find the tenant
    // inactive on its first turn.
    updateTenantStatus(true);
    startSender();
  }
  if (sdkConfig_.DebugMode) {
    logs::Info("it takes %v for Client: %s of Tenant: %s to load the conf: %v", base::MonoSince(start),
               prefix_, tenant, utils::Str(conf.get()));
  }
}

void client::startSender() {
  int32_t expected = StatusStop;
  // The exchange from stopped to running admits one caller, so checkTenant and Load cannot start
  // two senders between them.
  if (!senderStatus_.compare_exchange_strong(expected, StatusRunning)) return;
  {
    std::lock_guard<std::mutex> g(closeMu_);
    // The closed check and the increment share one lock: either the close comes first and no
    // sender starts, or the sender is counted before Close looks at workers_.
    if (closed_) {
      senderStatus_ = StatusStop;
      return;
    }
    ++workers_;
  }
  if (sdkConfig_.DebugMode) {
    logs::Info("activate Client: %s of Tenant: %s at the end of newClient", prefix_, settings_.tenant);
  }
  sender_.Join();  // a sender of an earlier activation has ended
  base::Error err = sender_.Start([this] { send(); }, {.name = "metrics_sender"});
  if (err) {
    logs::Error("failed to start the sender of Client: %s of Tenant: %s: %v", prefix_, settings_.tenant, err);
    // Undoes both the status and the count. A leftover count would leave Close and Load waiting
    // forever, and a leftover status would block later starts.
    senderStatus_ = StatusStop;
    std::lock_guard<std::mutex> g(closeMu_);
    --workers_;
    closeCv_.notify_all();
  }
}

// Returns true as soon as a close is raised and false when the time runs out. A zero or negative
// duration makes it a plain check of the flag.
bool client::waitClose(base::Duration d) {
  std::unique_lock<std::mutex> lk(closeMu_);
  return closeCv_.wait_for(lk, std::chrono::nanoseconds(std::max<int64_t>(d.Nanoseconds(), 0)),
                           [this] { return closeRaised_; });
}

std::pair<base::Time, bool> client::waitForSending() {
  auto [sendTime, shift] = getSendTime(clock_->Now(), timeIntervalSec());
  return {sendTime, waitClose(shift)};
}

// The sender loop, traced with an interval of 10 and a start at 1003: the first turn does not
// sleep, finds 1003 outside the window of 1010, waits 7 s and sends for 1010. Later turns sleep a
// full interval and send for 1020, 1030 and so on. A turn that wakes at 1041 when 1020 was due
// logs 2 skipped intervals and realigns to 1050.
void client::send() {
  const std::string& tenant = settings_.tenant;
  if (sdkConfig_.DebugMode) {
    logs::Debug("sender of Client: %s of Tenant: %s is started at %v", prefix_, tenant, clock_->Now());
  }
  base::Time sendTime = getSendTime(clock_->Now(), timeIntervalSec()).first;
  bool first = true;
  for (;;) {
    // Read again on each turn, so a changed interval takes effect without restarting the loop.
    const int64_t interval = timeIntervalSec();
    const bool closing = first ? waitClose(base::Duration(0)) : waitClose(interval * base::Second);
    first = false;
    if (closing) {
      // One last send on close, so values gathered since the previous send still go out.
      sendMetrics(sendTime);
      break;
    }
    const base::Time actual = clock_->Now();
    bool lastSend = false;
    if (!inSameWindow(sendTime, actual, interval)) {
      if (const int64_t skipped = skippedIntervals(sendTime, actual, interval); skipped >= 0) {
        logs::Warn("Client: %s of Tenant: %s skipped %d intervals. send time: %v, actual time: %v",
                   prefix_, tenant, skipped, sendTime, actual);
      }
      // Also reached when the thread wakes slightly early, where it only waits out the remainder.
      // If the close is raised during this wait, lastSend makes the next send the final one.
      std::tie(sendTime, lastSend) = waitForSending();
    }
    sendMetrics(sendTime);
    if (isTenantInvalid()) break;
    sendTime = sendTime.Add(timeIntervalSec() * base::Second);
    if (lastSend) break;
  }
  // The status must be back to stopped before the count drops: whoever waits for workers_ to reach
  // 0 may start a new sender right away, and startSender would refuse it while the status still
  // says running.
  senderStatus_.exchange(StatusStop);
  {
    std::lock_guard<std::mutex> g(closeMu_);
    --workers_;
  }
  closeCv_.notify_all();
  if (sdkConfig_.DebugMode) {
    logs::Debug("sender of Client: %s of Tenant: %s exited at %v", prefix_, tenant, clock_->Now());
  }
}

void client::sendMetrics(base::Time sendTime) {
  const auto start = base::MonoNow();
  {
    // Held for the whole run, so metrics cannot be added or removed while packers walk the table.
    std::lock_guard<std::mutex> g(mu_);
    runPackers(sendTime);
  }
  const base::Duration took = base::MonoSince(start);
  // A run counts as slow from 80% of the interval: 8 s for an interval of 10 s.
  const auto slow = static_cast<int64_t>(static_cast<double>(timeIntervalSec()) * 1e9 * 0.8);
  if (took.Nanoseconds() >= slow) {
    std::shared_ptr<writers::WriterSignalReceiver> w;
    {
      std::lock_guard<std::mutex> g(mu_);
      w = writer_;  // an exporter is not signalled
    }
    if (w) w->Signal(writers::WriteSigSlow);
  }
  // The monitor's own client is left out, so that sending the self-monitoring metrics does not
  // produce more of them.
  if (sdkConfig_.SelfMonitor.Enabled && !isMonitorClient_) {
    if (auto owner = sdk_.lock()) {
      if (const auto& m = owner->monitor().senderLatencyMetric) {
        const std::string values[] = {settings_.tenant, "tenant"};
        // Nanoseconds become whole microseconds: 2,500,000 ns is reported as 2500.
        const Value v[] = {WithSuffix("").Observe(took.Nanoseconds() / 1000)};
        emitAndLog(m->WithTagValues(values), v);
      }
    }
  }
  if (sdkConfig_.DebugMode) {
    logs::Info("Client: %s of Tenant: %s finished sending metrics at %v, duration: %v", prefix_,
               settings_.tenant, clock_->Now(), took);
  }
}

// The caller holds mu_. A single packer runs in the calling thread; with more, each gets its own
// task, and all are joined before returning because they read metrics_ under the caller's lock.
void client::runPackers(base::Time sendTime) {
  // One packer per id, made once: a sender started again after its tenant came back finds
  // them here and adds none.
  for (int64_t id = static_cast<int64_t>(packers_.size()); id < packerParallelism_; ++id) {
    packers_.push_back(std::make_unique<packer>(*this, id));
  }
  if (packers_.size() == 1) {
    packers_.front()->packMetrics(sendTime, metrics_);
    return;
  }
  std::vector<base::Thread> tasks(packers_.size());
  for (size_t i = 0; i < packers_.size(); ++i) {
    packer* p = packers_[i].get();
    if (tasks[i].Start([this, p, sendTime] { p->packMetrics(sendTime, metrics_); }, {.name = "metrics_packer"})) {
      p->packMetrics(sendTime, metrics_);  // no thread to be had: this packer runs here
    }
  }
  for (auto& t : tasks) t.Join();
}

// Allowed only before the first metric or packer exists. Metrics get their packer id modulo this
// number, so a later drop from 4 to 2 would leave ids 2 and 3 without a packer.
base::Error client::setPackerParallelism(int64_t n) {
  if (n < 1) return base::Errorf("invalid packer parallelism: %d", n);
  std::lock_guard<std::mutex> g(mu_);
  if (!metrics_.empty() || !packers_.empty()) return base::Errorf("packers are dealt already");
  packerParallelism_ = n;
  return nullptr;
}

base::Duration client::gcInterval() const {
  const double ns = static_cast<double>(settings_.metricExpireDuration.Nanoseconds()) * metricGCInterval_;
  return base::Duration(std::max(static_cast<int64_t>(ns), minGCInterval.Nanoseconds()));
}

// An expiry below 1 ns turns collection off and ends the task at once. The interval is worked out
// a single time, so a later change of the expiry would not be seen here.
void client::gc() {
  if (settings_.metricExpireDuration.Nanoseconds() < 1) return;
  const base::Duration interval = gcInterval();
  for (;;) {
    if (waitClose(interval)) return;
    std::vector<std::shared_ptr<metric>> all;
    {
      std::lock_guard<std::mutex> g(mu_);
      // The shared pointers are copied so that collection runs without mu_: sends and
      // registrations are not held up, and a metric removed meanwhile stays alive until this round
      // ends.
      for (auto& [name, list] : metrics_) all.insert(all.end(), list.begin(), list.end());
    }
    const auto start = base::MonoNow();
    if (sdkConfig_.DebugMode) logs::Debug("start gc at %s", clock_->Now().Format(base::RFC3339Nano));
    for (auto& m : all) {
      if (Collector* c = m->collector()) c->GC();
    }
    if (sdkConfig_.DebugMode) logs::Debug("end gc, using %s", base::MonoSince(start));
  }
}

std::pair<MetricPtr, base::Error> client::NewMetric(const std::string& name, std::vector<std::string> tagNames) {
  return NewMetricWithOps(name, std::move(tagNames), {});
}

// Builds the metric outside the lock, then checks for duplicates and the limit under it. Failures
// return NoopMetric() next to the error, so the caller still has a metric to call.
std::pair<MetricPtr, base::Error> client::NewMetricWithOps(const std::string& name,
                                                           std::vector<std::string> tagNames,
                                                           std::vector<MetricOption> opts) {
  if (!utils::IsValidString(name)) return {NoopMetric(), base::Errorf("invalid metrics name: %v", name)};
  metricSpec spec;
  spec.name = prefix_.empty() ? name : prefix_ + "." + name;
  spec.tags = std::move(tagNames);
  spec.options = std::move(opts);
  spec.globalTags = &settings_.globalTags;
  spec.foundDCInGlobalTags = settings_.foundDCInGlobalTags;
  spec.foundHostInGlobalTags = settings_.foundHostInGlobalTags;
  // Deals metrics to the packers in turn, which spreads them evenly by number, not by load.
  spec.packerID = (packerIdx_.fetch_add(1) + 1 - 1) % packerParallelism_;
  spec.maxFieldsPerMetric = sdkConfig_.ResourcesLimit.MaxFieldsPerMetric;
  spec.forceDrop = forceDrop_;
  spec.collectorFactory = settings_.collectorFactory;
  if (tagValidator_) {
    spec.tagValidator = [v = tagValidator_](std::span<const std::string> values) { return v->Validate(values); };
  }
  if (metricPreparer_) spec.preparer = [p = metricPreparer_](metric& m) { p->Prepare(m); };
  // Weak, because metrics_ already owns the metric; a strong reference back would keep both alive
  // forever.
  std::weak_ptr<client> self = weak_from_this();
  spec.owner = self;
  spec.selfMonitor = sdkConfig_.SelfMonitor.Enabled;
  spec.ignoreUnchangedCounter = settings_.ignoreUnchangedCounter;
  spec.onClose = [self](metric& m) {
    if (auto c = self.lock()) c->removeMetric(m);
  };
  auto [m, err] = metric::newMetric(std::move(spec));
  if (err) return {NoopMetric(), err};
  std::lock_guard<std::mutex> g(mu_);
  auto it = metrics_.find(m->name());
  if (it != metrics_.end() && !it->second.empty() && !settings_.allowDuplicateMetrics) {
    return {NoopMetric(), base::Errorf("duplicate metric name: %s", m->name())};
  }
  // The limit counts names, not metrics, so with duplicates allowed several metrics under one name
  // use one slot.
  if (static_cast<int64_t>(metrics_.size()) < sdkConfig_.ResourcesLimit.MaxMetricsPerClient) {
    metrics_[m->name()].push_back(m);
    return {m, nullptr};
  }
  base::Error limit = base::Errorf("reached max limit num[%d] of metrics", sdkConfig_.ResourcesLimit.MaxMetricsPerClient);
  logs::Info("%s", limit.Message());
  return {NoopMetric(), limit};
}

// Replaces the writer with an exporter. Null is refused, setting the same exporter again changes
// nothing, and an exporter bound to another tenant is rejected before any state is touched.
base::Error client::setExporter(std::shared_ptr<MetricsExporter> e) {
  if (!e) return base::Errorf("nil_exporter");
  std::lock_guard<std::mutex> g(mu_);
  if (e == exporter_) return nullptr;
  const std::string bound = e->GetTenant();
  if (!bound.empty() && bound != settings_.tenant) {
    return base::Errorf("tenant mismatched. client is bound to %s but the exporter is bound to %s",
                        settings_.tenant, bound);
  }
  {
    // The pair changes only with both mu_ and outMu_ held, so holding either one is enough to read
    // it.
    std::lock_guard<std::mutex> o(outMu_);
    exporter_ = std::move(e);
    writer_.reset();
  }
  const int64_t batch = exporter_->GetBatchSize();
  const int64_t configured = sdkConfig_.ResourcesLimit.MaxBatchSize;
  // The exporter's own batch size comes first, then the configured one, then the default: an
  // exporter returning 0 with a configured 4096 gives 4096.
  messageSizeLimit_ = batch > 0 ? batch : (configured > 0 ? configured : defaultMessageSizeLimit);
  return nullptr;
}

namespace {
int64_t monoNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(base::MonoNow().time_since_epoch()).count();
}
}  // namespace

bool client::writerResting() const { return monoNanos() < writerRestUntil_.load(std::memory_order_relaxed); }

void client::restWriter() {
  // The deadline is on the monotonic clock, so a change of the system time neither shortens nor
  // extends the rest. Relaxed order is enough, as no other data is published with it.
  writerRestUntil_.store(monoNanos() + kWriterRest.Nanoseconds(), std::memory_order_relaxed);
}

// Copies the pointers and writes without a lock, so a slow write does not block setExporter and
// the output stays alive until the write returns. An exporter takes precedence over the writer. It
// uses outMu_ because sendMetrics can hold mu_ for the whole packing run.
base::Result<size_t> client::writeOut(std::span<const uint8_t> message) {
  std::shared_ptr<writers::WriterSignalReceiver> w;
  std::shared_ptr<MetricsExporter> e;
  {
    std::lock_guard<std::mutex> o(outMu_);
    w = writer_;
    e = exporter_;
  }
  if (e) return e->Write(message);
  if (w) return w->Write(message);
  return base::Errorf("no metrics writer");
}

bool client::hasWriter() {
  std::lock_guard<std::mutex> o(outMu_);
  return writer_ || exporter_;
}

// Sends what the collector still holds, stamped with the next send time, before dropping the
// metric; under mu_ this cannot overlap a packing run.
void client::removeMetric(metric& m) {
  std::lock_guard<std::mutex> g(mu_);
  if (Collector* c = m.collector()) c->Send(getSendTime(clock_->Now(), timeIntervalSec()).first);
  auto it = metrics_.find(m.name());
  if (it == metrics_.end()) return;
  auto& list = it->second;
  // Matched by address, since several metrics may share a name.
  auto pos = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == &m; });
  if (pos != list.end()) list.erase(pos);
  // An empty entry must go, or the name would still count against the metric limit.
  if (list.empty()) metrics_.erase(it);
}

// Emits one pair of values per name: metrics sharing a name are summed, so two with 3 and 4 cached
// series report 7.
void client::reportMetricStatus(const MetricPtr& emitMetric) {
  std::lock_guard<std::mutex> g(mu_);
  for (const auto& [name, list] : metrics_) {
    double series = 0, mem = 0;
    for (const auto& m : list) {
      series += m->status().cacheSeries();
      mem += m->status().cacheMem();
    }
    const std::string tags[] = {settings_.tenant, name};
    const Value v[] = {WithField("cache.series").Storef(series), WithField("cache.mem").Storef(mem)};
    emitAndLog(emitMetric->WithTagValues(tags), v);
  }
}

size_t client::metricNames() {
  std::lock_guard<std::mutex> g(mu_);
  return metrics_.size();
}

void client::Close() {
  // Repeated calls do nothing, and a concurrent second caller waits until the first has finished
  // closing.
  std::call_once(once_, [this] {
    const bool active = IsTenantActive();
    {
      std::lock_guard<std::mutex> g(closeMu_);
      closeRaised_ = true;  // raised in every state, so no task outlives the close
      closed_ = true;
    }
    closeCv_.notify_all();
    if (active) {
      std::unique_lock<std::mutex> lk(closeMu_);
      // The output may be closed only after the sender is done, because its final send still
      // writes to it.
      closeCv_.wait(lk, [this] { return workers_ == 0; });
    }
    std::shared_ptr<writers::WriterSignalReceiver> w;
    std::shared_ptr<MetricsExporter> e;
    {
      std::lock_guard<std::mutex> g(mu_);
      w = writer_;
      e = exporter_;
    }
    if (w) (void)w->Close();
    if (e) (void)e->Close();
    if (auto owner = sdk_.lock()) owner->RemoveClient(this);
  });
}

}  // namespace metrics_core
