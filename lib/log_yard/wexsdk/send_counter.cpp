/*
 * Tallies records by task name and reason in a process-wide map and passes each count on to a
 * metrics client when one is set. emitSendCounter updates the map first, so SendCount works with
 * or without a client. The map has a mutex, while the client pointer is an atomic that can be
 * swapped between calls.
 */
#include "lib/log_yard/wexsdk/send_counter.h"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

#include "lib/metrics/client.h"

namespace log_yard::wexsdk {

namespace {

struct Counts {
  std::mutex mu;
  std::map<std::pair<std::string, std::string>, uint64_t> byOutcome;
};

Counts& counts() {
  static Counts* c = new Counts;  // lives until exit: senders may count while others end
  return *c;
}

std::atomic<metrics::MetricsClient*> client{nullptr};  // clients live as long as the process

}  // namespace

void initSendCounter() {
  setSendCounterClient(metrics::NewDefaultMetricsClient(std::string(kMetricsNamespace), true));
}

void setSendCounterClient(metrics::MetricsClient* c) { client.store(c); }

void emitSendCounter(const std::string& taskName, uint64_t n, const OutcomeTag& tag) {
  {
    Counts& c = counts();
    std::lock_guard lk(c.mu);
    c.byOutcome[{taskName, std::string(tag.reason)}] += n;
  }
  // The map's lock is already released here, so a slow client holds up neither other counts nor
  // SendCount.
  metrics::MetricsClient* m = client.load();
  if (m == nullptr) return;
  metrics::TagMap tags{{"status", std::string(tag.status)}};
  if (!tag.reason.empty()) tags.emplace("reason", std::string(tag.reason));
  (void)m->EmitCounter(taskName + ".send", static_cast<unsigned long long>(n), "", tags);
}

uint64_t SendCount(const std::string& taskName, std::string_view reason) {
  Counts& c = counts();
  std::lock_guard lk(c.mu);
  auto it = c.byOutcome.find({taskName, std::string(reason)});
  return it == c.byOutcome.end() ? 0 : it->second;
}

}  // namespace log_yard::wexsdk
