/*
 * Turns log records into counter and store emits, with tag lists built once in the constructor and
 * then only read. The throughput counter picks a list by level and adds the tags that the record's
 * context carries, which are gathered from its chain of key-value links. Failures of that counter
 * go back to the caller, while the queue-full and liveness emits drop theirs. The emits go through
 * an interface, so a test can put its own client in place of the process's.
 */
#include "lib/platform/logs/log_metrics.h"

#include "lib/metrics/client_v2.h"
#include "lib/platform/logs/ctx_kvs.h"

namespace platform::logs {

namespace {

// The emit operations over the process's legacy metrics client of one prefix.
class LegacyClient : public MetricsClient {
 public:
  // The client is borrowed: this wrapper neither owns nor deletes it, so several wrappers may
  // point at the same one.
  explicit LegacyClient(metrics::MetricsClientV2* client) : client_(client) {}
  base::Error EmitCounter(const std::string& name, int64_t value,
                          const std::vector<T>& tags) override {
    return client_->EmitCounter(name, metrics::Value(static_cast<long>(value)), tags);
  }
  base::Error EmitStore(const std::string& name, int64_t value,
                        const std::vector<T>& tags) override {
    return client_->EmitStore(name, metrics::Value(static_cast<long>(value)), tags);
  }

 private:
  metrics::MetricsClientV2* client_;  // kept by the metrics package for the process's life
};

}  // namespace

std::shared_ptr<MetricsClient> defaultMetricsClient(const std::string& prefix) {
  return std::make_shared<LegacyClient>(metrics::NewDefaultMetricsClientV2(prefix, true));
}

namespace {
constexpr const char* kVersion = "v1.0.0";

// The level text is the metric's own wording, not LevelName: a fatal record is tagged "CRITICAL".
// The order of the four tags is fixed, with the level first.
std::vector<T> levelTags(const char* level, const std::string& cluster, const std::string& env) {
  return {{"level", level}, {"cluster", cluster}, {"env", env}, {"version", kVersion}};
}
}  // namespace

LogMetrics::LogMetrics(const std::string& cluster, const std::string& env,
                       std::shared_ptr<MetricsClient> metricsClient,
                       std::shared_ptr<MetricsClient> metricsClientV2)
    : warn_(levelTags("WARNING", cluster, env)),
      error_(levelTags("ERROR", cluster, env)),
      fatal_(levelTags("CRITICAL", cluster, env)),
      metricsTag_({{"status", "error"}, {"reason", "asyncBuffer"}}),
      clientReport_({{"env", env}, {"version", kVersion}}),
      metricsClient_(std::move(metricsClient)),
      metricsClientV2_(std::move(metricsClientV2)) {}

// Returning no error does not mean that something was emitted: a level below 4 or an empty service
// name ends here quietly. A level above 6, such as 9, passes this first test and ends in the
// default branch of the switch.
base::Error LogMetrics::doMetrics(const base::Context& ctx, Level level,
                                  const std::string& brast) const {
  if (level < metricsLim || brast.empty()) return nullptr;
  const std::vector<T>* fixed = nullptr;
  switch (level) {
    case LevelWarn: fixed = &warn_; break;
    case LevelError: fixed = &error_; break;
    case LevelFatal: fixed = &fatal_; break;
    default: return nullptr;
  }
  std::vector<T> extra = getMetricTags(ctx);
  // Without context tags the fixed list is passed as it is, which spares a copy for each such
  // record.
  if (extra.empty()) return metricsClient_->EmitCounter(brast + ".throughput", 1, *fixed);
  // The fixed list is shared by all calls, so the context's tags are added to a copy. They come
  // last: 4 fixed tags and 1 from the context give 5, with the level still at index 0.
  std::vector<T> tags = *fixed;
  tags.insert(tags.end(), extra.begin(), extra.end());
  return metricsClient_->EmitCounter(brast + ".throughput", 1, tags);
}

void LogMetrics::queueFull(const std::string& brast) const {
  (void)metricsClientV2_->EmitCounter(brast + ".send", 1, metricsTag_);
}

void LogMetrics::liveness() const {
  (void)metricsClient_->EmitStore("client.liveness", 1, clientReport_);
}

std::vector<T> getMetricTags(const base::Context& ctx) {
  auto link = getKVsByKeyName(ctx, kMetricsTagKey);
  // A context without a tag chain gives an empty list, which doMetrics takes as "use the fixed
  // tags".
  if (!link) return {};
  utils::Values kvs = recursiveAllKVs(link.get());
  std::vector<T> tags;
  // The bound i + 1 leaves out a lone last element. For {"a", "x", "b", 2, "c", "y"} the pair at 0
  // is taken and the one at 2 ends the loop, so "c" is not reached.
  for (size_t i = 0; i + 1 < kvs.size(); i += 2) {
    if (!kvs[i].IsText() || !kvs[i + 1].IsText()) break;
    tags.push_back({kvs[i].text(), kvs[i + 1].text()});
  }
  return tags;
}

}  // namespace platform::logs
