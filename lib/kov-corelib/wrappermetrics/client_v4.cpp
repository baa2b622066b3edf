#include "lib/kov-corelib/wrappermetrics/client_v4.h"

#include <type_traits>
#include <variant>

#include "lib/base/fmt.h"
#include "lib/metrics/v4/v4.h"

namespace kov_corelib::wrappermetrics {

namespace {

// An integer, a float, or a duration in whole microseconds.
template <class IntFn, class FloatFn>
metrics_core::Value measured(const trace::MetricValue& v, IntFn i, FloatFn f) {
  return std::visit(
      [&](auto x) -> metrics_core::Value {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, int64_t>) return i(x);
        else if constexpr (std::is_same_v<X, double>) return f(x);
        else return i(x.Nanoseconds() / 1000);
      },
      v);
}

const auto plain = metrics_core::WithSuffix("");

}  // namespace

base::Error ClientV4::emit(const std::string& metric, const trace::MetricValue& v, const Tags& tags, measure m) {
  metrics_core::MetricPtr found;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (auto it = metrics_.find(metric); it != metrics_.end()) found = it->second;
  }
  if (!found) return base::Errorf("metric %s is not created", metric);
  return found->WithTags(tags)->Emit1(m(v), {});
}

base::Error ClientV4::emitCounter(const std::string& metric, const trace::MetricValue& v, const Tags& tags) {
  return emit(metric, v, tags, [](const trace::MetricValue& x) {
    return measured(x, [](int64_t n) { return plain.IncrCounter(n); }, [](double n) { return plain.IncrCounterf(n); });
  });
}
base::Error ClientV4::emitMeter(const std::string& metric, const trace::MetricValue& v, const Tags& tags) {
  return emit(metric, v, tags, [](const trace::MetricValue& x) {
    return measured(x, [](int64_t n) { return plain.IncrMeter(n); }, [](double n) { return plain.IncrMeterf(n); });
  });
}
base::Error ClientV4::emitRateCounter(const std::string& metric, const trace::MetricValue& v, const Tags& tags) {
  return emit(metric, v, tags, [](const trace::MetricValue& x) {
    return measured(x, [](int64_t n) { return plain.Incr(n); }, [](double n) { return plain.Incrf(n); });
  });
}
base::Error ClientV4::emitStore(const std::string& metric, const trace::MetricValue& v, const Tags& tags) {
  return emit(metric, v, tags, [](const trace::MetricValue& x) {
    return measured(x, [](int64_t n) { return plain.Store(n); }, [](double n) { return plain.Storef(n); });
  });
}
base::Error ClientV4::emitTimer(const std::string& metric, const trace::MetricValue& v, const Tags& tags) {
  return emit(metric, v, tags, [](const trace::MetricValue& x) {
    return measured(x, [](int64_t n) { return plain.Observe(n); }, [](double n) { return plain.Observef(n); });
  });
}

void ClientV4::record(const std::string& metric, const std::string& reason) {
  std::lock_guard<std::mutex> g(mu_);
  recorded_[metric] = reason;
}

void ClientV4::statistics(const std::string& metric, MetricPriority p) {
  std::lock_guard<std::mutex> g(mu_);
  priorities_[metric] = p;
}

base::Error ClientV4::newMetric(const std::string& name, const std::vector<std::string>& tagNames,
                                bool multiFieldTimer, const std::vector<std::string>& timerFields) {
  std::vector<metrics_core::MetricOption> opts;
  if (multiFieldTimer) opts.push_back(metrics::v4::SetMultiFieldTimer());
  opts.push_back(metrics::v4::SetTimerFieldFilter(timerFields));
  auto [m, err] = Client->NewMetricWithOps(name, tagNames, std::move(opts));
  if (err) return err;
  std::lock_guard<std::mutex> g(mu_);
  metrics_[name] = std::move(m);
  return nullptr;
}

std::map<std::string, std::string> ClientV4::recorded() const {
  std::lock_guard<std::mutex> g(mu_);
  return recorded_;
}

std::map<std::string, MetricPriority> ClientV4::priorities() const {
  std::lock_guard<std::mutex> g(mu_);
  return priorities_;
}

}  // namespace kov_corelib::wrappermetrics
