/*
 * Pre-creates metrics from their definitions and forwards emits to the wrapped client. Creation
 * goes through a sharded cache to the client's MetricCreator side, and the outcome is reported
 * back to the client as a failure reason or a priority. One definition can lead to several
 * metrics: its own, a renamed one or splits, and a per-second one. Emits do not consult this
 * cache; they add the global tags and leave finding the metric to the client.
 */
#include "lib/kov-corelib/wrappermetrics/wrap_client.h"

#include "lib/base/fmt.h"
#include "lib/kov-corelib/metric/definitions.h"
#include "lib/metrics/client_v2.h"

namespace kov_corelib::wrappermetrics {

namespace {

// The mode must stay the same between building a derived definition and creating it: only the
// variant in force is filled, and the other one stays empty.
const Item& chosen(const MetricItem& m) { return enterpriseMode() ? m.ToBMetric : m.ToDMetric; }
Item& chosen(MetricItem& m) { return enterpriseMode() ? m.ToBMetric : m.ToDMetric; }

// A definition of one derived metric: the info's tags and timer settings, priority P2, and a
// chosen variant of that name and those tags only.
MetricItem derived(const MetricItem& info, const std::string& name, std::vector<std::string> tags) {
  MetricItem d;
  d.FullTags = info.FullTags;
  d.UseMultiFieldTimer = info.UseMultiFieldTimer;
  d.TimerAllowField = info.TimerAllowField;
  Item& v = chosen(d);
  v.Name = name;
  v.Tags = std::move(tags);
  return d;
}

metrics::Value legacyValue(const trace::MetricValue& v) { return metrics::fromMetricValue(v); }

}  // namespace

std::shared_ptr<const metricCache> cacheElement::get(const std::string& name) const {
  std::lock_guard lk(mu_);
  auto it = cache_.find(name);
  // The caller shares ownership of the entry, so it can be read after the lock is released.
  return it == cache_.end() ? nullptr : it->second;
}

std::pair<std::shared_ptr<const metricCache>, base::Error> cacheElement::create(
    WrapperApi* wrapper, const std::string& name, std::shared_ptr<const MetricItem> info) {
  if (!info) {
    std::string msg = base::Sprintf("create %s failed: empty metric item", name);
    wrapper->record(name, "InvalidMetricItem");
    return {nullptr, base::New(msg)};
  }
  auto mc = std::make_shared<metricCache>();
  mc->name = name;
  mc->info = info;
  std::vector<std::string> tagNames;
  const Item& v = chosen(*info);
  for (size_t i = 0; i < v.Tags.size(); i++) {
    // Tags {"a", "b"} map to a = 0 and b = 1, the order in which the names are passed to the
    // creator.
    mc->tagPosMap[v.Tags[i]] = static_cast<int64_t>(i);
    tagNames.push_back(v.Tags[i]);
  }
  // A definition without tags is created with one placeholder name, so the creator always gets a
  // non-empty list.
  if (tagNames.empty()) {
    mc->tagPosMap["EmptyTag"] = 0;
    tagNames.push_back("EmptyTag");
  }
  auto* creator = dynamic_cast<MetricCreator*>(wrapper);
  if (creator == nullptr) {
    std::string msg = base::Sprintf("create %s failed: invalid wrapper type %+v, ", name, "legacyClient{}");
    wrapper->record(name, "InvalidWrapperType");
    return {nullptr, base::New(msg)};
  }
  // Comes after the checks above, so a null definition is refused even for a cached name. A hit
  // returns the existing entry and reports no priority again.
  if (auto have = get(name)) return {have, nullptr};
  // Runs without the shard lock. A failure caches nothing, so a later call for the same name tries
  // again.
  if (base::Error err = creator->newMetric(name, tagNames, info->UseMultiFieldTimer, info->timerFields())) {
    std::string msg = base::Sprintf("new %s failed: %s", name, err.Message());
    wrapper->record(name, "NewMetricFailed");
    return {nullptr, base::New(msg)};
  }
  {
    std::lock_guard lk(mu_);
    cache_[name] = mc;
  }
  wrapper->statistics(name, info->Priority);
  return {mc, nullptr};
}

WrapMetricsClient::WrapMetricsClient(std::shared_ptr<WrapperApi> client, std::string prefix, Tags globalTags)
    : cacheList(metricHash), Client(std::move(client)), Prefix(std::move(prefix)), GlobalTags(std::move(globalTags)) {}

// Global tags follow the caller's; a key present in both lists appears twice.
Tags WrapMetricsClient::withGlobal(const Tags& tags) const {
  if (GlobalTags.empty()) return tags;
  Tags all = tags;
  all.insert(all.end(), GlobalTags.begin(), GlobalTags.end());
  return all;
}

base::Error WrapMetricsClient::EmitCounter(std::string_view name, const trace::MetricValue& v, const Tags& tags) {
  return Client->emitCounter(std::string(name), v, GlobalTags.empty() ? tags : withGlobal(tags));
}
base::Error WrapMetricsClient::EmitStore(std::string_view name, const trace::MetricValue& v, const Tags& tags) {
  return Client->emitStore(std::string(name), v, GlobalTags.empty() ? tags : withGlobal(tags));
}
base::Error WrapMetricsClient::EmitTimer(std::string_view name, const trace::MetricValue& v, const Tags& tags) {
  return Client->emitTimer(std::string(name), v, GlobalTags.empty() ? tags : withGlobal(tags));
}
base::Error WrapMetricsClient::EmitMeter(std::string_view name, const trace::MetricValue& v, const Tags& tags) {
  return Client->emitMeter(std::string(name), v, GlobalTags.empty() ? tags : withGlobal(tags));
}
base::Error WrapMetricsClient::EmitRateCounter(std::string_view name, const trace::MetricValue& v, const Tags& tags) {
  return Client->emitRateCounter(std::string(name), v, GlobalTags.empty() ? tags : withGlobal(tags));
}

base::Error WrapMetricsClient::PreCreateMetricDirectly(const std::string& name, MetricItem info) {
  if (metricsVersion() == "v2") return nullptr;
  // The version alone does not settle this: DefaultClient wraps a legacy client whatever the
  // version is.
  if (dynamic_cast<legacyClient*>(Client.get()) != nullptr) return nullptr;
  return preCreateMetric(name, std::move(info));
}

base::Error WrapMetricsClient::preCreateMetric(const std::string& name, MetricItem info) {
  // The cache entry shares this object as its info. The local name does not hide the namespace in
  // base::Error below, because lookup before :: ignores variables.
  auto base = std::make_shared<const MetricItem>(std::move(info));
  base::Error err = shardFor(name).create(Client.get(), name, base).second;
  const Item& v = chosen(*base);
  auto createDerived = [&](const std::string& n, std::vector<std::string> tags) {
    err = shardFor(n).create(Client.get(), n, std::make_shared<const MetricItem>(derived(*base, n, std::move(tags)))).second;
  };
  // A variant with a name of its own gives one renamed metric, and its splits are then ignored.
  if (!v.Name.empty() && v.Name != name) {
    createDerived(v.Name, v.Tags);
  } else {
    // A split by tag "method" of Tags {"method", "node"} is created with {"node"}; a split by name
    // brings its own list.
    for (const auto& [tag, split] : v.SplitMetricsByTag) createDerived(split, getSplitMetricTags(tag.Name, v.Tags));
    for (const auto& [split, tags] : v.SplitMetricsByName) createDerived(split, tags);
  }
  if (!v.PerSecondMetric.Name.empty()) {
    MetricItem ps = derived(*base, v.PerSecondMetric.Name, v.PerSecondMetric.Tags);
    ps.FullTags.push_back("perSec");
    // create takes the tag names from the chosen variant, not from FullTags, so the extra tag has
    // to be in both: {"node"} becomes {"node", "perSec"}.
    chosen(ps).Tags.push_back("perSec");
    err = shardFor(v.PerSecondMetric.Name)
              .create(Client.get(), v.PerSecondMetric.Name, std::make_shared<const MetricItem>(std::move(ps)))
              .second;
  }
  return err;
}

void WrapMetricsClient::PreRegisterMetrics() { metric::PreRegisterMetrics(*this); }

// The legacy emits look nothing up here: each converts the value and passes the metric name on
// unchanged.
base::Error legacyClient::emitCounter(const std::string& m, const trace::MetricValue& v, const Tags& t) {
  return c_->EmitCounter(m, legacyValue(v), t);
}
base::Error legacyClient::emitMeter(const std::string& m, const trace::MetricValue& v, const Tags& t) {
  return c_->EmitMeter(m, legacyValue(v), t);
}
base::Error legacyClient::emitRateCounter(const std::string& m, const trace::MetricValue& v, const Tags& t) {
  return c_->EmitRateCounter(m, legacyValue(v), t);
}
base::Error legacyClient::emitStore(const std::string& m, const trace::MetricValue& v, const Tags& t) {
  return c_->EmitStore(m, legacyValue(v), t);
}
base::Error legacyClient::emitTimer(const std::string& m, const trace::MetricValue& v, const Tags& t) {
  return c_->EmitTimer(m, legacyValue(v), t);
}
void legacyClient::flush() { c_->Flush(); }

std::shared_ptr<WrapMetricsClient> DefaultClient() {
  // Built on the first call, which C++ makes thread-safe for a local static. The holder is never
  // deleted, so the client outlives static teardown, and callers share ownership of it.
  static auto* c = new std::shared_ptr<WrapMetricsClient>(std::make_shared<WrapMetricsClient>(
      std::make_shared<legacyClient>(metrics::NewDefaultMetricsClientV2("kov.corelib", true)), "kov.corelib"));
  return *c;
}

}  // namespace kov_corelib::wrappermetrics
