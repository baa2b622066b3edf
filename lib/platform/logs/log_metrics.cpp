#include "lib/platform/logs/log_metrics.h"

#include "lib/platform/logs/ctx_kvs.h"

namespace platform::logs {

std::string CountingMetricsClient::fullName(const std::string& name) const {
  return prefix_.empty() ? name : prefix_ + "." + name;
}

base::Error CountingMetricsClient::EmitCounter(const std::string& name, int64_t value,
                                               const std::vector<T>& tags) {
  std::lock_guard<std::mutex> g(mu_);
  std::string full = fullName(name);
  values_[full] += value;
  lastTags_[full] = tags;
  return nullptr;
}

base::Error CountingMetricsClient::EmitStore(const std::string& name, int64_t value,
                                             const std::vector<T>& tags) {
  std::lock_guard<std::mutex> g(mu_);
  std::string full = fullName(name);
  values_[full] = value;
  lastTags_[full] = tags;
  return nullptr;
}

int64_t CountingMetricsClient::Value(const std::string& fullName) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = values_.find(fullName);
  return it == values_.end() ? 0 : it->second;
}

std::vector<T> CountingMetricsClient::LastTags(const std::string& fullName) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = lastTags_.find(fullName);
  return it == lastTags_.end() ? std::vector<T>{} : it->second;
}

std::shared_ptr<MetricsClient> defaultMetricsClient(const std::string& prefix) {
  static std::mutex mu;
  static auto* clients = new std::map<std::string, std::shared_ptr<MetricsClient>>();
  std::lock_guard<std::mutex> g(mu);
  auto& client = (*clients)[prefix];
  if (!client) client = std::make_shared<CountingMetricsClient>(prefix);
  return client;
}

namespace {
constexpr const char* kVersion = "v1.0.0";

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
  if (extra.empty()) return metricsClient_->EmitCounter(brast + ".throughput", 1, *fixed);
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
  if (!link) return {};
  utils::Values kvs = recursiveAllKVs(link.get());
  std::vector<T> tags;
  for (size_t i = 0; i + 1 < kvs.size(); i += 2) {
    if (!kvs[i].IsText() || !kvs[i + 1].IsText()) break;
    tags.push_back({kvs[i].text(), kvs[i + 1].text()});
  }
  return tags;
}

}  // namespace platform::logs
