/*
 * Turns an emit by name into one value on an SDK metric. The five emit methods differ in the
 * function that builds the value and share one path that finds the metric and emits on its tagged
 * series. A name has to be stored through keep before its emits can succeed. One mutex guards that
 * name table as well as the failure and priority records.
 */
#include "lib/kov-corelib/wrappermetrics/facade_client.h"

#include <type_traits>
#include <variant>

#include "lib/base/fmt.h"

namespace kov_corelib::wrappermetrics {

namespace {

// An integer, a float, or a duration in whole microseconds.
template <class IntFn, class FloatFn>
metrics_core::Value measured(const trace::MetricValue& v, IntFn i, FloatFn f) {
  // The branch is picked at compile time from the type held. Whatever is neither int64_t nor
  // double must offer Nanoseconds(). The division truncates: 1999 ns is reported as 1 and 999 ns
  // as 0.
  return std::visit(
      [&](auto x) -> metrics_core::Value {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, int64_t>) return i(x);
        else if constexpr (std::is_same_v<X, double>) return f(x);
        else return i(x.Nanoseconds() / 1000);
      },
      v);
}

// At namespace scope the lambdas below can use it without a capture, which is what lets them
// convert to the plain function pointer `measure`.
const auto plain = metrics_core::WithSuffix("");

}  // namespace

base::Error facadeClient::emit(const std::string& metric, const trace::MetricValue& v, const Tags& tags, measure m) {
  metrics_core::MetricPtr found;
  {
    // The lock covers the lookup only; the emit runs on the copied pointer, so a slow SDK call
    // does not hold up other threads.
    std::lock_guard<std::mutex> g(mu_);
    if (auto it = metrics_.find(metric); it != metrics_.end()) found = it->second;
  }
  if (!found) return base::Errorf("metric %s is not created", metric);
  return found->WithTags(tags)->Emit1(m(v), {});
}

base::Error facadeClient::emitCounter(const std::string& metric, const trace::MetricValue& v, const Tags& tags) {
  return emit(metric, v, tags, [](const trace::MetricValue& x) {
    return measured(x, [](int64_t n) { return plain.IncrCounter(n); }, [](double n) { return plain.IncrCounterf(n); });
  });
}
base::Error facadeClient::emitMeter(const std::string& metric, const trace::MetricValue& v, const Tags& tags) {
  return emit(metric, v, tags, [](const trace::MetricValue& x) {
    return measured(x, [](int64_t n) { return plain.IncrMeter(n); }, [](double n) { return plain.IncrMeterf(n); });
  });
}
base::Error facadeClient::emitRateCounter(const std::string& metric, const trace::MetricValue& v, const Tags& tags) {
  return emit(metric, v, tags, [](const trace::MetricValue& x) {
    return measured(x, [](int64_t n) { return plain.Incr(n); }, [](double n) { return plain.Incrf(n); });
  });
}
base::Error facadeClient::emitStore(const std::string& metric, const trace::MetricValue& v, const Tags& tags) {
  return emit(metric, v, tags, [](const trace::MetricValue& x) {
    return measured(x, [](int64_t n) { return plain.Store(n); }, [](double n) { return plain.Storef(n); });
  });
}
base::Error facadeClient::emitTimer(const std::string& metric, const trace::MetricValue& v, const Tags& tags) {
  return emit(metric, v, tags, [](const trace::MetricValue& x) {
    return measured(x, [](int64_t n) { return plain.Observe(n); }, [](double n) { return plain.Observef(n); });
  });
}

void facadeClient::record(const std::string& metric, const std::string& reason) {
  std::lock_guard<std::mutex> g(mu_);
  // A later reason for the same name replaces the earlier one.
  recorded_[metric] = reason;
}

void facadeClient::statistics(const std::string& metric, MetricPriority p) {
  std::lock_guard<std::mutex> g(mu_);
  priorities_[metric] = p;
}

std::map<std::string, std::string> facadeClient::recorded() const {
  std::lock_guard<std::mutex> g(mu_);
  return recorded_;
}

std::map<std::string, MetricPriority> facadeClient::priorities() const {
  std::lock_guard<std::mutex> g(mu_);
  return priorities_;
}

void facadeClient::keep(const std::string& name, metrics_core::MetricPtr m) {
  std::lock_guard<std::mutex> g(mu_);
  // Replaces a metric already kept under the name; an emit that has looked up the old one finishes
  // on it.
  metrics_[name] = std::move(m);
}

}  // namespace kov_corelib::wrappermetrics
