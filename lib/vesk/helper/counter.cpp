#include "lib/vesk/helper/counter.h"

#include <atomic>
#include <mutex>

#include "lib/metrics/client_v2.h"
#include "lib/trace/log/logger.h"

namespace vesk::helper {
namespace {

// Counts kept in this process: the sums per prefixed name.
struct counterTable {
  std::mutex mu;
  std::map<std::string, int64_t, std::less<>> sums;
};

counterTable& table() {
  static counterTable* t = new counterTable();
  return *t;
}

// The counter client; clients live for the whole process.
std::atomic<metrics::MetricsClientV2*> metricCli{nullptr};

// The one place a counter leaves the helper.
base::Error emitToMetrics(std::string_view name, int64_t value, const std::vector<T>& tags) {
  {
    counterTable& t = table();
    std::lock_guard<std::mutex> g(t.mu);
    t.sums[std::string(kMetricsPrefix) + "." + std::string(name)] += value;
  }
  metrics::MetricsClientV2* cli = metricCli.load();
  if (cli == nullptr) return nullptr;
  return cli->EmitCounter(name, static_cast<long long>(value), tags);
}

}  // namespace

std::vector<T> mapToTags(const std::optional<std::map<std::string, std::string>>& tags) {
  std::map<std::string, std::string> all = tags.value_or(std::map<std::string, std::string>{});
  all["ver"] = "1.0.15";
  all["language"] = "cpp";
  std::vector<T> out;
  out.reserve(all.size());
  for (auto& [k, v] : all) out.push_back(T{k, v});
  return out;
}

void initMetricCli(const std::string& server) {
  (void)table();
  std::string prefix(kMetricsPrefix);
  metricCli = server.empty() ? metrics::NewDefaultMetricsClientV2(prefix, true)
                             : metrics::NewMetricsClientV2(server, prefix, true);
}

void EmitCounter(std::string_view name, const std::optional<std::map<std::string, std::string>>& tags) {
  if (base::Error e = emitToMetrics(name, 1, mapToTags(tags))) {
    trace::log::Warnf("security.vesk.jwt_helper metrics EmitCounter error: %s", e.Message());
  }
}

int64_t CounterTotal(std::string_view name) {
  counterTable& t = table();
  std::lock_guard<std::mutex> g(t.mu);
  auto it = t.sums.find(std::string(kMetricsPrefix) + "." + std::string(name));
  return it == t.sums.end() ? 0 : it->second;
}

}  // namespace vesk::helper
