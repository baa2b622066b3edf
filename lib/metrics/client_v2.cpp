/*
 * Runs the client from creation to delivery. Emits are checked, converted and put straight into
 * the batches of c_, while registered counters and timers keep their own values and add to those
 * batches when Flush runs. The registry lock guards the creation of clients; each client's mu_
 * guards its definitions, its registered metrics and the flush loop flag. Flushing comes from
 * outside or from the client's own loop, and a full batch goes out without waiting for either.
 */
#include "lib/metrics/client_v2.h"

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "lib/base/strconv.h"
#include "lib/metrics/errors.h"

namespace metrics {

namespace {

constexpr int64_t minFlushInterval = 1000000;  // 1 ms

bool sameKey(const metricEntity& a, const metricEntity& b) { return a.Key() == b.Key(); }

}  // namespace

// conf_ reads the member server_ because the parameter has been moved from. s_ keeps a pointer to
// conf_ and c_ one to s_, so the declaration order in the class matters.
MetricsClientV2::MetricsClientV2(std::string server, std::string prefix, bool nocheck, bool useUDP)
    : server_(std::move(server)),
      prefix_(std::move(prefix)),
      nocheck_(nocheck),
      conf_{server_, useUDP},
      s_(std::make_unique<sender>(&conf_)),
      c_(s_.get()) {}

MetricsClientV2* NewMetricsClientV2(const std::string& server, const std::string& prefix,
                                    bool nocheck, const std::vector<clientOption>& options) {
  clientRegistry& reg = clients();
  std::string key = clientKey(server, prefix, nocheck);
  std::unique_lock lk(reg.mu);
  if (auto it = reg.v2Clients.find(key); it != reg.v2Clients.end()) return it->second;
  bool useUDP = !isUDSPath(server) && server != DefaultMetricsServer() &&
                server != LocalHostMetricsServer;
  auto* c = new MetricsClientV2(server, prefix, nocheck, useUDP);  // kept for the process
  // Options run with reg.mu held and before the client is in the map, so an option must not call
  // NewMetricsClientV2 itself.
  for (const clientOption& opt : options) opt(*c);
  reg.v2Clients.emplace(std::move(key), c);
  return c;
}

MetricsClientV2* NewDefaultMetricsClientV2(const std::string& prefix, bool nocheck,
                                           const std::vector<clientOption>& options) {
  return NewMetricsClientV2(DefaultMetricsServer(), prefix, nocheck, options);
}

base::Error MetricsClientV2::defineMetrics(const std::string& name, metricsType mt) {
  if (nocheck_) return nullptr;
  std::unique_lock lk(mu_);
  auto [it, inserted] = metrictypes_.emplace(name, mt);
  if (inserted || it->second == mt) return nullptr;
  return errDuplicatedMetrics();
}

base::Error MetricsClientV2::emit(metricsType mt, std::string_view name, const Value& v,
                                  int64_t ts, const std::vector<T>& tags) {
  if (!nocheck_) {
    std::shared_lock lk(mu_);
    auto it = metrictypes_.find(name);
    if (it == metrictypes_.end()) return errEmitUndefinedMetrics();
    // No Define method yields metricsTypeTsStore, so timestamped emits are matched against a plain
    // store definition.
    bool storeAsTs = it->second == metricsTypeStore && mt == metricsTypeTsStore;
    if (it->second != mt && !storeAsTs) return errEmitBadMetricsType();
  }
  auto [f, err] = toFloat64(v);
  if (err) return err;
  if (!isValidString(name)) return errMetricsName();
  return c_.Send(t_.MakeMetricEntity(mt, prefix_, name, f, ts, tags));
}

base::Error MetricsClientV2::EmitStoreWithTime(std::string_view name, const Value& v,
                                               const base::Time& t, const std::vector<T>& tags) {
  int64_t ts = t.IsZero() ? 0 : t.Unix();
  return emit(metricsTypeTsStore, name, v, ts, tags);
}

void MetricsClientV2::SetFlushInterval(base::Duration d) {
  if (d.Nanoseconds() < minFlushInterval) return;
  std::unique_lock lk(mu_);
  // Test and set happen under one exclusive lock, so concurrent calls start a single loop; later
  // intervals are ignored.
  if (flushLoopRunning_) return;
  flushLoopRunning_ = true;
  // The loop runs for the life of the process, as the client does.
  (void)base::Go([this, d] { flushloop(d); }, {.name = "metrics-flush"});
}

bool MetricsClientV2::isFlushLoopRunning() const {
  std::shared_lock lk(mu_);
  return flushLoopRunning_;
}

// Keeps to a fixed schedule instead of sleeping d after each flush. With d = 10 ms and a flush
// from 10 to 13, next is max(13, 20) = 20. If that flush ends at 35, next is max(35, 20) = 35: one
// flush follows at once and the schedule continues from there.
void MetricsClientV2::flushloop(base::Duration d) {
  auto next = std::chrono::steady_clock::now() + d.chrono();
  for (;;) {
    std::this_thread::sleep_until(next);
    Flush();
    // At most one tick waits: a slow flush skips the ticks it overran.
    next = std::max(std::chrono::steady_clock::now(), next + d.chrono());
  }
}

void MetricsClientV2::Flush() {
  // Must come first: registered metrics write into c_, and the flush of c_ below then sends them
  // in the same pass.
  flushCountersAndTimers();
  c_.Flush();
}

// Returns the first fault found, name before tags. It is stricter than emit, which accepts empty
// tag values and repeated tag names.
base::Error verifyNameAndTags(std::string_view name, const std::vector<T>& tags) {
  if (!isValidString(name)) return errMetricsName();
  std::set<std::string_view> seen;
  for (const T& t : tags) {
    if (!isValidString(t.Name)) return errTagName();
    if (!isValidString(t.Value)) return errTagValue();
    if (!seen.insert(t.Name).second) return errDuplicatedTag();
  }
  return nullptr;
}

namespace {

metricEntity entityOf(const entityParts& p) {
  metricEntity e;
  p.assignTo(e);
  return e;
}

}  // namespace

std::pair<std::shared_ptr<counterImpl>, base::Error> MetricsClientV2::registerCounter(
    metricsType mt, const std::string& name, const std::vector<T>& tags) {
  if (base::Error err = verifyNameAndTags(name, tags)) return {nullptr, err};
  // Built before locking, since the duplicate check compares finished keys; a refused counter is
  // simply dropped. The raw pointer to c_ stays valid because the client is kept for the process.
  // Neither a prior definition nor nocheck_ plays a part in registration.
  auto c = std::make_shared<counterImpl>(entityOf(t_.MakeMetricEntity(mt, prefix_, name, 0, 0, tags)), &c_);
  std::unique_lock lk(mu_);
  for (const auto& have : counters_) {
    if (sameKey(have->entity(), c->entity())) return {nullptr, errDuplicatedMetrics()};
  }
  counters_.push_back(c);
  return {c, nullptr};
}

std::pair<std::shared_ptr<Counter>, base::Error> MetricsClientV2::RegisterCounter(
    const std::string& name, const std::vector<T>& tags) {
  return registerCounter(metricsTypeCounter, name, tags);
}

std::pair<std::shared_ptr<Counter>, base::Error> MetricsClientV2::RegisterRateCounter(
    const std::string& name, const std::vector<T>& tags) {
  return registerCounter(metricsTypeRateCounter, name, tags);
}

std::pair<std::shared_ptr<Timer>, base::Error> MetricsClientV2::RegisterTimer(
    const std::string& name, const std::vector<T>& tags) {
  if (base::Error err = verifyNameAndTags(name, tags)) return {nullptr, err};
  auto t = std::make_shared<timerImpl>(
      entityOf(t_.MakeMetricEntity(metricsTypeTimer, prefix_, name, 0, 0, tags)), &c_);
  std::unique_lock lk(mu_);
  // Scanning timers alone is enough: the key includes the type, so a counter of the same name does
  // not clash.
  for (const auto& have : timers_) {
    if (sameKey(have->entity(), t->entity())) return {nullptr, errDuplicatedMetrics()};
  }
  timers_.push_back(t);
  return {t, nullptr};
}

void MetricsClientV2::flushCountersAndTimers() {
  std::vector<std::shared_ptr<counterImpl>> counters;
  std::vector<std::shared_ptr<timerImpl>> timers;
  {
    std::shared_lock lk(mu_);
    if (counters_.empty() && timers_.empty()) return;
    // Copies the shared pointers, not the counters, so flushing runs without mu_ and does not hold
    // up definitions or registrations. A metric registered after this point waits for the next
    // flush.
    counters = counters_;
    timers = timers_;
  }
  for (const auto& c : counters) {
    // A failure is logged and the loop goes on, so one metric's error does not keep the others
    // from being flushed.
    if (base::Error err = c->Flush()) {
      logfunc("[WARN] Flush %q err: %s", c->entity().name, err.Message());
    }
  }
  for (const auto& t : timers) {
    if (base::Error err = t->Flush()) {
      logfunc("[WARN] Flush %q err: %s", t->entity().name, err.Message());
    }
  }
}

}  // namespace metrics
