/*
 * Builds an SDK, hands out clients and connection pools through it, and keeps the process-wide
 * default. NewSDK constructs the object, applies the options in order and only then starts the
 * self-monitor, whose thread periodically emits the version and each live client's status. The
 * client list and the pool map share one lock, while the reporter's stop flag has its own, so that
 * stopping never waits for a report to finish. Init places the first SDK in two slots, and
 * Shutdown empties both.
 */
#include "lib/metrics_core/sdk.h"

#include <unistd.h>

#include <algorithm>

#include "lib/base/atomic_shared_ptr.h"
#include "lib/base/fmt.h"
#include "lib/metrics_core/client.h"
#include "lib/metrics_core/logs/logs.h"
#include "lib/metrics_core/kd_tree.h"
#include "lib/metrics_core/status.h"
#include "lib/metrics_core/utils/utils.h"

namespace metrics_core {

namespace {

// Holds the last id given out; the constructor adds 1 to the old value, so ids start at 1.
std::atomic<int64_t> sdk_id{0};

// A function-local static is constructed on first use, so the slot is ready even when called
// during static initialisation of another source file.
base::AtomicSharedPtr<SDK>& defaultSDK() {
  static base::AtomicSharedPtr<SDK> slot;
  return slot;
}

class validatorImpl final : public TagValidator {
 public:
  explicit validatorImpl(validator f) : f_(std::move(f)) {}
  std::pair<int, base::Error> Validate(std::span<const std::string> index) const override { return f_(index); }

 private:
  validator f_;
};

class preparerImpl final : public MetricPreparer {
 public:
  explicit preparerImpl(std::function<void(metric&)> f) : f_(std::move(f)) {}
  void Prepare(metric& m) const override { f_(m); }

 private:
  std::function<void(metric&)> f_;
};

// Works out where each tag name lands once user tags and global keys are sorted together. With
// user tags {host, a} and global key dc the order is a, dc, host, so sortedUserTagPos is {2, 0}
// and sortedGlobalTagPos is {1}. Both position vectors are written by index and must already have
// the right sizes.
void defaultPrepare(metric& m) {
  const auto& tags = m.tags();
  const auto& globals = m.globalTags();
  std::vector<std::string> sorted(tags.begin(), tags.end());
  for (const auto& g : globals) sorted.push_back(g.Key);
  std::sort(sorted.begin(), sorted.end());
  // The flags start from what the global tags are known to contain, and the loop adds names found
  // in the merged list.
  bool dc = m.foundDCInGlobalTags(), host = m.foundHostInGlobalTags();
  auto& l = m.mutableLayout();
  for (size_t i = 0; i < sorted.size(); ++i) {
    const std::string& t = sorted[i];
    for (size_t j = 0; j < tags.size(); ++j) {
      if (tags[j] == t) {
        l.sortedUserTagPos[j] = static_cast<int>(i);
        break;
      }
    }
    for (size_t j = 0; j < globals.size(); ++j) {
      if (globals[j].Key == t) {
        l.sortedGlobalTagPos[j] = static_cast<int>(i);
        break;
      }
    }
    if (t == "dc") dc = true;
    if (t == "host") host = true;
  }
  // Takes only the user tags' positions, in ascending order: {2, 0} from the example above becomes
  // {0, 2} when the list starts empty.
  l.fnv32aIndices.insert(l.fnv32aIndices.end(), l.sortedUserTagPos.begin(), l.sortedUserTagPos.end());
  std::sort(l.fnv32aIndices.begin(), l.fnv32aIndices.end());
  if (dc && host) l.flags |= 7;
}

// Go's %#v of a map[string]string.
std::string mapLiteral(const std::optional<apm_vendor_interface::TagMap>& m) {
  // An absent map and an empty one print differently: the latter gives map[string]string{}.
  if (!m) return "map[string]string(nil)";
  std::string out = "map[string]string{";
  bool first = true;
  for (const auto& [k, v] : *m) {
    if (!first) out += ", ";
    first = false;
    out += base::Sprintf("%q:%q", k, v);
  }
  return out + "}";
}

// Guards the factory slot, which setters and client creation may reach from different threads.
std::mutex factoryMu;
CollectorFactory& defaultFactory() {
  static CollectorFactory f;
  return f;
}

}  // namespace

void SetDefaultCollectorFactory(CollectorFactory f) {
  std::lock_guard<std::mutex> g(factoryMu);
  defaultFactory() = std::move(f);
}

// Returns a copy, so the caller can run the factory after the lock is released. With nothing
// installed, the sharding k-d tree is used.
CollectorFactory DefaultCollectorFactory() {
  std::lock_guard<std::mutex> g(factoryMu);
  if (!defaultFactory()) return newShardingKDTree;
  return defaultFactory();
}

// Stops at the first bad value and returns its index with the error; when all pass, or the span is
// empty, the result is -1 and a null error. A bad second value gives index 1.
std::pair<int, base::Error> defaultValidate(std::span<const std::string> values) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (!utils::IsValidTagValue(values[i])) {
      return {static_cast<int>(i), base::Errorf("invalid tag value: %q", values[i])};
    }
  }
  return {-1, nullptr};
}

std::shared_ptr<TagValidator> newValidator(validator f) { return std::make_shared<validatorImpl>(std::move(f)); }
std::shared_ptr<MetricPreparer> newPreparer(std::function<void(metric&)> f) {
  return std::make_shared<preparerImpl>(std::move(f));
}
std::shared_ptr<MetricPreparer> newDefaultPreparer() { return newPreparer(defaultPrepare); }

// Builds a new object for each call and echoes the tenant, so callers share no state through it.
std::pair<std::shared_ptr<const apm_vendor_interface::MetricsConfig>, base::Error>
NoopMetricConfigProvider::GetConfig(const std::string& tenant) {
  auto c = std::make_shared<apm_vendor_interface::MetricsConfig>();
  c->Tenant = apm_vendor_interface::StringReference(tenant);
  c->IsTenantActive = apm_vendor_interface::BoolReference(true);
  c->MinIntervalInSecond = apm_vendor_interface::IntReference(1);
  return {c, nullptr};
}

// The body runs after the member initialisers, so logging is set up from an sdkConfig_ that is
// already filled, before NewSDK applies any option.
sdk::sdk()
    : sdkID_(sdk_id.fetch_add(1) + 1), tagValidator_(newValidator(defaultValidate)),
      metricPreparer_(newDefaultPreparer()), vendorTagsProvider_(std::make_shared<NoopVendorTagProvider>()),
      sdkConfig_(config::NewSDKConfig()) {
  logs::Setup(sdkConfig_.Logging.LogLevel, sdkConfig_.Logging.PolishStyle, sdkConfig_.Logging.FilePath);
  manager_ = config::NewMetricsConfigProviderManager();
}

sdk::~sdk() {
  {
    // The flag is changed under the mutex the reporter waits with. Without it, the change and the
    // notify could fall between the reporter's check and its sleep, and the destructor would wait
    // out the 15 s.
    std::lock_guard<std::mutex> g(reporterMu_);
    stopping_ = true;
  }
  reporterCv_.notify_all();
  // The reporter uses this object and the monitor's metrics through a raw pointer, so it must have
  // ended before the client is closed and the members are destroyed.
  reporter_.Join();
  if (!sdkMonitor_.err && sdkMonitor_.monitorClient) sdkMonitor_.monitorClient->Close();
  sdkMonitor_.monitorClient.reset();
  logs::Debug("sdk with id: %d is cleaned", sdkID_);
}

std::shared_ptr<config::MetricsConfigService> sdk::GetConfigService() { return manager_->GetConfigService(); }

// shared_from_this needs an SDK already owned by a shared_ptr, so no client can be made from the
// constructor; this is why the monitor starts later, from NewSDK.
std::pair<std::shared_ptr<client>, base::Error> sdk::makeClient(const std::string& prefix, bool monitor,
                                                                 std::vector<ClientOption> opts) {
  return client::newClient(shared_from_this(), prefix, monitor, std::move(opts));
}

std::pair<ClientPtr, base::Error> sdk::NewClient(const std::string& prefix, std::vector<ClientOption> opts) {
  // The client is built before the lock is taken: a failure leaves the list untouched, and the
  // lock covers just the append. The list holds weak pointers, so it does not keep a client alive.
  auto [c, err] = makeClient(prefix, false, std::move(opts));
  if (err) return {nullptr, err};
  std::lock_guard<std::mutex> g(lock_);
  clients_.push_back(c);
  return {c, nullptr};
}

// The monitor's client is not added to clients_, so it is left out of the client count and of the
// status reports it carries.
std::pair<std::shared_ptr<client>, base::Error> sdk::newMonitorClient(const std::string& prefix,
                                                                      std::vector<ClientOption> opts) {
  return makeClient(prefix, true, std::move(opts));
}

void sdk::RemoveClient(const Client* c) {
  // With the setting off, entries stay in the list after their clients are gone; reportOnce skips
  // those, but clientCount still counts them.
  if (!sdkConfig_.RemoveClosedClients) return;
  std::lock_guard<std::mutex> g(lock_);
  for (size_t i = 0; i < clients_.size(); ++i) {
    auto p = clients_[i].lock();
    if (p.get() != c) continue;
    // The last entry fills the gap, so removal moves one element but does not keep order: removing
    // A from A, B, C leaves C, B.
    clients_[i] = std::move(clients_.back());
    clients_.pop_back();
    return;
  }
}

size_t sdk::clientCount() {
  std::lock_guard<std::mutex> g(lock_);
  return clients_.size();
}

std::shared_ptr<writers::ConnPoolManager> sdk::getOrCreateConnPoolManager(const std::string& tenant,
                                                                         int64_t timeIntervalSec) {
  // Held across both lookup and creation, so two threads asking for the same new tenant get one
  // manager.
  std::lock_guard<std::mutex> g(lock_);
  // The first call for a tenant fixes its pool settings; a different timeIntervalSec in a later
  // call has no effect.
  if (auto it = tenantConnPools_.find(tenant); it != tenantConnPools_.end()) return it->second;
  const auto& p = sdkConfig_.Exporting.DefaultTransport.ConnPooling;
  // A positive configured interval wins, otherwise the caller's is used: 0 configured with 30
  // passed gives 30 s.
  const int64_t secs = p.Adjust.IntervalSec > 0 ? p.Adjust.IntervalSec : timeIntervalSec;
  auto mgr = writers::NewConnPoolManager(static_cast<int>(p.MaxCap), static_cast<int>(p.MaxIdle),
                                         static_cast<int>(p.InitialCap), secs * base::Second,
                                         static_cast<int>(p.Adjust.Threshold), p.Adjust.Step);
  tenantConnPools_[tenant] = mgr;
  return mgr;
}

base::Error sdk::PrintStatus() {
  std::lock_guard<std::mutex> g(lock_);
  logs::Info("sdk has %d clients. vendor tags: %s", clients_.size(), mapLiteral(vendorTagsProvider_->GetTags()));
  return nullptr;
}

void sdk::newMonitor() {
  std::vector<T> tags = {{"component", "skorrin"},
                         {"language", "cpp"},
                         {"client_id", std::to_string(sdkID_)},
                         {"pid", std::to_string(::getpid())}};
  // Configured global tags are appended after the four built-in ones.
  for (const auto& [k, v] : sdkConfig_.SelfMonitor.GlobalTags) tags.push_back({k, v});
  auto [c, err] = newMonitorClient(
      "inf.apm.ingress",
      {SetTenant(internalTenant), SetTimeInterval(selfMonitorFlushInterval), SetAllowDuplicateMetricNames(),
       SetDiscardInvalidTag(), SetMetricsExpireDuration(base::Duration(0)), SetGlobalTags(std::move(tags)),
       SetIgnoreUnchangedCounter(), SetReportInitialCounter()});
  // Error and client are stored before any metric is defined, because the define lambda reads them
  // from sdkMonitor_.
  sdkMonitor_.err = err;
  sdkMonitor_.monitorClient = c;
  auto define = [&](const std::string& name, std::vector<std::string> tagNames,
                    std::vector<MetricOption> opts) -> MetricPtr {
    // With no client, each metric becomes a no-op, so emitting code needs no check of its own.
    // When a single metric fails, only a warning is logged and the others are still defined.
    if (sdkMonitor_.err) return NoopMetric();
    auto [m, merr] = sdkMonitor_.monitorClient->NewMetricWithOps(name, std::move(tagNames), std::move(opts));
    if (merr) logs::Warn("new sdk monitor metric %s failed: %s", name, merr);
    return m;
  };
  sdkMonitor_.versionMetric = define("version", {"sdk_version"}, {});
  sdkMonitor_.emitMetric = define(
      "metric", {"tenant", "metric_name"},
      {SetMultiFields({NewRateCounterField("emit.success"), NewRateCounterField("emit.fail"),
                       NewStoreField("cache.series"), NewStoreField("cache.mem")})});
  sdkMonitor_.senderMetric =
      define("sender", {"tenant", "cause"},
             {SetMultiFields({NewRateCounterField("bytes"), NewRateCounterField("metrics"),
                              NewRateCounterField("series")})});
  sdkMonitor_.senderLatencyMetric = define("sender.latency", {"tenant", "name"}, {SetMultiFieldTimer()});
  sdkMonitor_.senderFailMetric = define("sender.fail", {"tenant", "status"}, {});
}

void sdk::startMonitor() {
  newMonitor();
  if (sdkMonitor_.err) logs::Error("failed to create self-monitor metrics client");
  if (sdkMonitor_.err) return;  // the reporter would end at once
  (void)reporter_.Start([this] { reportStatus(); }, {.name = "metrics_status"});
}

void sdk::reportOnce() {
  const std::string values[] = {sdkVersion_};
  // The information is in the tag: the value is a constant 1, and the version string is the tag
  // value.
  const Value one[] = {WithSuffix("").Store(1)};
  emitAndLog(sdkMonitor_.versionMetric->WithTagValues(values), one);
  // The lock is held while the clients are visited, so none is added or removed during the pass;
  // this follows the lock order of the SDK before a client.
  std::lock_guard<std::mutex> g(lock_);
  for (const auto& w : clients_) {
    // lock() gives null for a client that is gone, and the cast keeps null, so it is skipped.
    // Otherwise c keeps the client alive during the call.
    if (auto c = std::dynamic_pointer_cast<client>(w.lock())) c->reportMetricStatus(sdkMonitor_.emitMetric);
  }
}

// Every 15 s, until the SDK is released.
void sdk::reportStatus() {
  std::unique_lock<std::mutex> lk(reporterMu_);
  for (;;) {
    // The wait returns the predicate's value: true means stop, false means the 15 s passed and a
    // report is due. Spurious wake-ups just continue the wait, and the first report comes 15 s
    // after the start.
    if (reporterCv_.wait_for(lk, std::chrono::seconds(15), [this] { return stopping_; })) return;
    // Released during the report so that the destructor can set the stop flag meanwhile; the next
    // wait needs it locked again.
    lk.unlock();
    reportOnce();
    lk.lock();
  }
}

SDKPtr NewSDK(std::vector<SDKOption> opts) {
  auto s = std::make_shared<sdk>();
  for (const auto& o : opts) o(*s);
  // Read after the options have run, because SetStaticConfig may change the switch, and the
  // monitor's client should see the final configuration.
  if (s->sdkConfig().SelfMonitor.Enabled) s->startMonitor();
  return s;
}

void SetDefaultSDK(const SDKPtr& newSDK) {
  // A null argument leaves the current default in place; Shutdown is what clears it.
  if (!newSDK) return;
  auto& slot = defaultSDK();
  if (slot.load() == newSDK) return;
  slot.store(newSDK);
}

SDKPtr GetDefaultSDK() { return defaultSDK().load(); }

// The first SDK stays in use after the facade replaces it as the default (its refresh task and,
// with the self-monitor on, its reporter keep running) until Shutdown.
base::AtomicSharedPtr<SDK>& firstSDK() {
  static base::AtomicSharedPtr<SDK> slot;
  return slot;
}

void Init() {
  static std::once_flag once;
  // Concurrent callers wait until the first has filled both slots. The flag stays spent after
  // Shutdown, so another Init does not bring a default back.
  std::call_once(once, [] {
    std::vector<std::shared_ptr<apm_vendor_interface::MetricsConfigProvider>> providers = {
        std::make_shared<NoopMetricConfigProvider>()};
    SDKPtr first = NewSDK({SetMetricsConfigProvider(std::move(providers))});
    firstSDK().store(first);
    defaultSDK().store(first);
  });
}

// Each store drops one reference. The SDK's destructor, which joins the reporter, runs here only
// if nobody else still holds the SDK.
void Shutdown() {
  defaultSDK().store(nullptr);
  firstSDK().store(nullptr);
}

SDKOption SetVendorTagsProvider(std::shared_ptr<apm_vendor_interface::VendorTagsProvider> p) {
  // The captured pointer is copied, not moved, on each call, so one option can be applied to
  // several SDKs, which then share the provider.
  return [p = std::move(p)](sdk& s) { s.setVendorTagsProvider(p); };
}

SDKOption SetMetricsConfigProvider(
    std::vector<std::shared_ptr<apm_vendor_interface::MetricsConfigProvider>> providers) {
  return [providers = std::move(providers)](sdk& s) {
    // Providers are registered in the order of the list.
    for (const auto& p : providers) s.configManager()->RegisterConfigServiceProvider(p);
  };
}

SDKOption SetStaticConfig(std::vector<config::GlobalConfigOption> opts) {
  return [opts = std::move(opts)](sdk& s) { s.mutableConfig().UpdateSDKConfig(opts); };
}

SDKOption SetVersion(std::string version) {
  return [version = std::move(version)](sdk& s) { s.setVersion(version); };
}

}  // namespace metrics_core
