#include "lib/metrics_core/cursor.h"

#include <cmath>
#include <limits>

#include "lib/base/fmt.h"
#include "lib/metrics_core/client.h"
#include "lib/metrics_core/logs/logs.h"
#include "lib/metrics_core/metric.h"
#include "lib/metrics_core/status.h"

namespace metrics_core {

cursor::cursor(metric* m, std::span<const std::string> index)
    : values_(std::make_shared<queue>(m)),
      index_(std::make_shared<const std::vector<std::string>>(index.begin(), index.end())),
      metric_(m),
      gcCount_(std::make_shared<std::atomic<int32_t>>(0)) {}

namespace {

// NaN and the infinities would stay in a cumulative series for ever and turn a timer's bounds
// into infinities: they are refused, as the legacy client refuses them. An integer store
// carries negative infinity as its marker; Storef(-Inf) is refused like any other infinity.
bool finiteValue(const Value& v) {
  if (std::isfinite(v.valuef)) return true;
  return v.mType == StoreType && v.integerStore && v.valuef == -std::numeric_limits<double>::infinity();
}

}  // namespace

base::Error cursor::walkValues(Value v, const std::shared_ptr<client>& c) {
  metric& m = *metric_;
  if (c && c->isTenantInvalid()) {
    return base::Errorf("Client: %s of Tenant: %s is invalid, will drop the data", c->prefix(), c->GetTenant());
  }
  if (m.closed()) return base::Errorf("metric %s already closed", m.name());
  if (!finiteValue(v)) {
    return base::Errorf("metric %s: value %v is not a finite number, it is dropped", m.name(), v.valuef);
  }
  if (c && !c->IsTenantActive()) {
    logs::Debug("Client: %s of Tenant: %s is initializing", c->prefix(), c->GetTenant());
  }
  const metricSettings& ms = m.settings();
  if (ms.forceMultiFields) {
    const mType lookupType = v.mType == MeterType ? CounterType : static_cast<mType>(v.mType);
    if (!ms.fieldSet.contains(v.suffix, lookupType)) {
      const std::string suffix(v.suffix), type(String(static_cast<mType>(v.mType))), set = ms.fieldSet.String();
      logs::Error("NOT found this Field (%s, %s) in the fields: %s", suffix, type, set);
      return base::Errorf("not found this Field (%s, %s) in the fields: %s", suffix, type, set);
    }
  }
  const int64_t interval = c ? c->timeIntervalSec() : 0;
  const bool initial = c && c->settings().reportInitialValue;
  switch (v.mType) {
    case RateCounterType: v.interval = interval; break;
    case CounterType: v.reportInitialValue = initial; break;
    case MeterType: {
      std::string rateSuffix = v.suffix.empty() ? std::string("rate") : std::string(v.suffix) + ".rate";
      Value rate = v;
      rate.mType = RateCounterType;
      rate.suffix = rateSuffix;
      rate.interval = interval;
      if (base::Error err = values_->mergeOrInsert(rate)) return err;
      v.mType = CounterType;
      v.reportInitialValue = initial;
      break;
    }
    case TimerType: v.timerOpts = &ms.timerOps; break;
    case HistogramType: {
      const int at = ms.fieldSet.indexOf(v.suffix, HistogramType);
      if (at < 0) {
        base::Error err = base::Errorf("didn't found the buckets for histogram metric %v. It will ignore this value",
                                       std::string(v.suffix));
        logs::Error("%s", err.Message());
        return err;
      }
      const auto& buckets = ms.fieldSet.fields_[static_cast<size_t>(at)].getBucket();
      if (buckets.empty()) {
        return base::Errorf("empty bucket array of metric: %v. It will ignore this value", std::string(v.suffix));
      }
      v.buckets = &buckets;
      break;
    }
    case DeltaCounterType:
      v.interval = interval;
      v.reportInitialValue = initial;
      break;
    default: break;
  }
  return values_->mergeOrInsert(v);
}

base::Error cursor::emitList(std::span<const Value> values, const std::shared_ptr<client>& c) {
  for (const Value& v : values) {
    if (base::Error err = walkValues(v, c)) return err;
  }
  return nullptr;
}

void cursor::reportEmitMetricStatus(const std::shared_ptr<client>& c, const base::Error& err) {
  if (!c || !c->selfMonitorEnabled() || c->isMonitorClient()) return;
  auto owner = c->owner();
  if (!owner) return;
  const MetricPtr& mon = owner->monitor().emitMetric;
  if (!mon) return;
  const std::string tags[] = {c->GetTenant(), metric_->name()};
  const Value v[] = {WithField(err ? "emit.fail" : "emit.success").Incr(1)};
  emitAndLog(mon->WithTagValues(tags), v);
}

base::Error cursor::Emit(std::span<const Value> values) {
  auto c = metric_->owner();
  base::Error err = emitList(values, c);
  reportEmitMetricStatus(c, err);
  return err;
}

base::Error cursor::Emit1(const Value& v, std::span<const Value> more) {
  auto c = metric_->owner();
  base::Error err = walkValues(v, c);
  if (!err) err = emitList(more, c);
  reportEmitMetricStatus(c, err);
  return err;
}

base::Error cursor::Emit2(const Value& a, const Value& b, std::span<const Value> more) {
  auto c = metric_->owner();
  base::Error err = walkValues(a, c);
  if (!err) err = walkValues(b, c);
  if (!err) err = emitList(more, c);
  reportEmitMetricStatus(c, err);
  return err;
}

void cursor::GC() {
  auto c = metric_->owner();
  if (!c) return;
  const int64_t expiry = base::Now().UnixNano() - c->settings().metricExpireDuration.Nanoseconds();
  qNode* prev = values_->getHead();
  for (auto [n, ok] = prev->getNext(*values_); ok; std::tie(n, ok) = prev->getNext(*values_)) {
    const int64_t last = n->getLastActiveTime();
    if (last > 0 && last < expiry) {
      gcCount_->fetch_add(1);
      (void)values_->remove(n, prev);
    }
    prev = n;
  }
}

bool cursor::IsExpired() {
  if (gcCount_->load() == 0) return false;
  return !values_->getHead()->getNext(*values_).second;
}

}  // namespace metrics_core
